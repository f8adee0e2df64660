# The layers of src/, lowest first, and the folders each one may include besides its own: the
# one table from which src/CMakeLists.txt links the layer libraries and CheckLayering.cmake
# checks every #include "..." of src/. A folder's layer is the longest entry that its path
# starts with (library/db before library, api/vocabulary before api). "crateway" stands for the
# public header include/crateway/crateway.h.
set(CRATEWAY_LAYERS
  os json api/vocabulary net download library/db store events library client auth catalog api)

set(CRATEWAY_LAYER_USES_os "")
set(CRATEWAY_LAYER_USES_json "")
set(CRATEWAY_LAYER_USES_api/vocabulary crateway)
set(CRATEWAY_LAYER_USES_net os)
set(CRATEWAY_LAYER_USES_download os api/vocabulary net)
set(CRATEWAY_LAYER_USES_library/db os json)
set(CRATEWAY_LAYER_USES_store os json api/vocabulary net download library/db)
set(CRATEWAY_LAYER_USES_events os json api/vocabulary net library/db)
set(CRATEWAY_LAYER_USES_library os json api/vocabulary net download library/db store events)
set(CRATEWAY_LAYER_USES_client
  os json api/vocabulary net download library/db store events library)
set(CRATEWAY_LAYER_USES_auth
  os json api/vocabulary net download library/db store events library client)
set(CRATEWAY_LAYER_USES_catalog
  os json api/vocabulary net download library/db store events library client auth)
set(CRATEWAY_LAYER_USES_api
  crateway os json api/vocabulary net download library/db store events library client auth
  catalog)

# The floor of the host vocabulary includes nothing of the system's own but the public header:
# besides it, only the standard library's <name> headers.
set(CRATEWAY_STANDARD_HEADERS_ONLY api/vocabulary)

# The library target of a layer: crateway_ and the folder, "/" written "_".
function(crateway_layer_target layer out)
  string(REPLACE "/" "_" name "${layer}")
  set(${out} "crateway_${name}" PARENT_SCOPE)
endfunction()
