# Checks that no file of src/ includes a folder above its own layer: run by the build (the
# crateway_layering target, which every layer library waits for) with
#   cmake -DSOURCE_DIR=<repository> -DSTAMP=<file> -P CheckLayering.cmake
# Every offending line is named with its file, its include and the rule it breaks; the build then
# stops. The rules are the table of CratewayLayers.cmake. STAMP is written when all is well.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/CratewayLayers.cmake)

# The layer of a path below src/ (a file or an include): its first folder, or "" when that is
# no layer.
function(layer_of path out)
  set(found "")
  if(path MATCHES "^([^/]+)/")
    set(folder "${CMAKE_MATCH_1}")
    if(folder IN_LIST CRATEWAY_LAYERS)
      set(found "${folder}")
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src"
  "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.c")
list(SORT files)
set(broken "")
foreach(file IN LISTS files)
  layer_of("${file}" layer)
  if(layer STREQUAL "")
    string(APPEND broken "\n  src/${file} lies in no layer of cmake/CratewayLayers.cmake")
    continue()
  endif()
  set(allowed ${CRATEWAY_LAYER_USES_${layer}})
  file(STRINGS "${SOURCE_DIR}/src/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      set(header "${CMAKE_MATCH_1}")
      if(layer IN_LIST CRATEWAY_STANDARD_HEADERS_ONLY AND NOT header MATCHES "^[a-z_0-9]+$")
        string(APPEND broken "\n  src/${file} includes <${header}>: ${layer} may include only "
                             "the public header and the standard library")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header STREQUAL "crateway/crateway.h")
      set(target crateway)
    else()
      layer_of("${header}" target)
    endif()
    if(target STREQUAL "")
      string(APPEND broken "\n  src/${file} includes \"${header}\", which lies in no layer")
    elseif(NOT target STREQUAL layer AND NOT target IN_LIST allowed)
      list(JOIN allowed ", " allowed_text)
      if(allowed_text STREQUAL "")
        set(allowed_text "nothing but itself")
      endif()
      string(APPEND broken "\n  src/${file} includes \"${header}\": ${layer} may include only "
                           "${allowed_text}")
    endif()
  endforeach()
endforeach()

if(NOT broken STREQUAL "")
  message(FATAL_ERROR "Includes against the layering of src/ (cmake/CratewayLayers.cmake):"
                      "${broken}")
endif()
file(WRITE "${STAMP}" "layering checked\n")
