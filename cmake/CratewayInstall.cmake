# Install rules of the host developer kit, included by the top-level CMakeLists.txt. They apply
# only to builds that make the plug-in: a sanitizer (or fuzz) build has none, since its objects
# cannot be loaded into an ordinary host. `cmake --install <build>` puts in place:
#   <libdir>/libcrateway.so.2.2.11 with its soname and development links,
#   <includedir>/crateway/crateway.h,
#   <libdir>/cmake/crateway/: the package for find_package(crateway), whose imported target
#     crateway::crateway carries the header's folder and the plug-in's location,
#   <libdir>/pkgconfig/crateway.pc.
# The demo flavour (libcrateway-demo.so, which talks to the reference service on loopback and
# trusts the CA of this build's demo state folder) belongs to this build tree only; it is
# installed on request with `--component demo` and is not part of the package.
if(CRATEWAY_SANITIZE OR NOT TARGET crateway)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(crateway_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/crateway")

# Hosts that link the plug-in (or only take its header) get the installed include folder.
target_include_directories(crateway INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS crateway EXPORT crateway-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/crateway/crateway.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/crateway)
install(EXPORT crateway-targets
  NAMESPACE crateway::
  FILE crateway-targets.cmake
  DESTINATION ${crateway_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/crateway-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/crateway-config.cmake
  INSTALL_DESTINATION ${crateway_cmake_dir})
# One soname per major version: a host built against 2.x loads any later 2.x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/crateway-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/crateway-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/crateway-config-version.cmake
  DESTINATION ${crateway_cmake_dir})

# The .pc file finds its prefix from its own place, so a package installed with --prefix or
# DESTDIR, or moved afterwards, still names the right folders. Folders given as absolute paths
# are written as they are (and then the prefix is the configured one).
set(crateway_pc_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH crateway_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" crateway_pc_up "${crateway_pc_up}")
  set(crateway_pc_prefix "\${pcfiledir}/${crateway_pc_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(crateway_pc_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(crateway_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/crateway.pc.in ${CMAKE_CURRENT_BINARY_DIR}/crateway.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crateway.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS crateway-demo
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT demo EXCLUDE_FROM_ALL)
