# The layers of src/, lowest first, and the folders each one may include besides its own: the
# one table from which src/CMakeLists.txt adds the layer folders and links their libraries, and
# CheckLayering.cmake checks every #include "..." of src/. Each layer is one folder directly
# under src/, so a path's layer is its first folder. "crateway" stands for the public header
# include/crateway/crateway.h.
set(CRATEWAY_LAYERS
  os json vocabulary net download db store events library client auth catalog api)

set(CRATEWAY_LAYER_USES_os "")
set(CRATEWAY_LAYER_USES_json "")
set(CRATEWAY_LAYER_USES_vocabulary crateway)
set(CRATEWAY_LAYER_USES_net os)
set(CRATEWAY_LAYER_USES_download os vocabulary net)
set(CRATEWAY_LAYER_USES_db os json)
set(CRATEWAY_LAYER_USES_store os json vocabulary net download db)
set(CRATEWAY_LAYER_USES_events os json vocabulary net db)
set(CRATEWAY_LAYER_USES_library os json vocabulary net download db store events)
set(CRATEWAY_LAYER_USES_client
  os json vocabulary net download db store events library)
set(CRATEWAY_LAYER_USES_auth
  os json vocabulary net download db store events library client)
set(CRATEWAY_LAYER_USES_catalog
  os json vocabulary net download db store events library client auth)
set(CRATEWAY_LAYER_USES_api
  crateway os json vocabulary net download db store events library client auth
  catalog)

# The floor of the host vocabulary includes nothing of the system's own but the public header:
# besides it, only the standard library's <name> headers.
set(CRATEWAY_STANDARD_HEADERS_ONLY vocabulary)

# The library target of a layer: crateway_ and the folder.
function(crateway_layer_target layer out)
  set(${out} "crateway_${layer}" PARENT_SCOPE)
endfunction()
