# libvev for other programs: the shared library, which exports the C API only, and
# for building against it the static library, vev.h, vev.pc and a CMake package
# (find_package(vev): vev::vev, vev::vev_static). Three install components, one per
# Debian package: programs (deded), runtime (libvev1) and development (libvev-dev).
# Windows builds have no shared library, and their .zip holds the programs only.
if(NOT TARGET vev)
  return()
endif()
include(CMakePackageConfigHelpers)

set(VEV_MAP "${CMAKE_SOURCE_DIR}/cmake/vev.map")
target_link_options(vev PRIVATE "-Wl,--version-script=${VEV_MAP}")
set_property(TARGET vev APPEND PROPERTY LINK_DEPENDS "${VEV_MAP}")
get_target_property(VEV_LIBRARY_VERSION vev VERSION)
get_target_property(VEV_SOVERSION vev SOVERSION)

# Debian's multiarch folder (lib/x86_64-linux-gnu) whatever the prefix, so that an
# install under /usr/local is found as one under /usr is; a libdir given when
# configuring stays as given.
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(VEV_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(VEV_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
set(VEV_CMAKE_DIR "${VEV_INSTALL_LIBDIR}/cmake/vev")
set(VEV_PKGCONFIG_DIR "${VEV_INSTALL_LIBDIR}/pkgconfig")

# Shared libraries are not executables: 0644, as Debian has them.
install(TARGETS vev vev_static EXPORT vevTargets
  LIBRARY DESTINATION "${VEV_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION "${VEV_INSTALL_LIBDIR}" COMPONENT development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# A program in C links the static library with cc: the library names the C++ runtime
# that it needs, as vev.pc's Libs.private does.
target_link_libraries(vev_static INTERFACE "$<INSTALL_INTERFACE:stdc++>" "$<INSTALL_INTERFACE:m>")
install(FILES include/vev.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
install(EXPORT vevTargets NAMESPACE vev:: DESTINATION "${VEV_CMAKE_DIR}" COMPONENT development)

configure_package_config_file(cmake/vevConfig.cmake.in "${CMAKE_BINARY_DIR}/vevConfig.cmake"
  INSTALL_DESTINATION "${VEV_CMAKE_DIR}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/vevConfigVersion.cmake"
  VERSION ${VEV_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/vevConfig.cmake" "${CMAKE_BINARY_DIR}/vevConfigVersion.cmake"
  DESTINATION "${VEV_CMAKE_DIR}" COMPONENT development)

# vev.pc finds the prefix from its own folder, so the one file serves make install,
# the .deb and the .tar.gz unpacked anywhere.
file(RELATIVE_PATH VEV_PC_TO_PREFIX "/prefix/${VEV_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" VEV_PC_TO_PREFIX "${VEV_PC_TO_PREFIX}")
configure_file(cmake/vev.pc.in "${CMAKE_BINARY_DIR}/vev.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/vev.pc" DESTINATION "${VEV_PKGCONFIG_DIR}" COMPONENT development)

if(NOT DEDED_TESTS_ON)
  return()
endif()

# Every symbol the shared library exports is a call of vev.h, with the map's version;
# the same check on the library linked without the map proves that it finds a leak.
add_library(vev_without_map SHARED $<TARGET_OBJECTS:vev_objects>)
add_test(NAME packaging.library_exports_only_the_api
  COMMAND "${CMAKE_COMMAND}" -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vev>
    -DHEADER=${CMAKE_SOURCE_DIR}/include/vev.h -DMAP=${VEV_MAP}
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/library_exports_check.cmake")
add_test(NAME packaging.library_export_check_finds_leaks
  COMMAND "${CMAKE_COMMAND}" -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vev_without_map>
    -DHEADER=${CMAKE_SOURCE_DIR}/include/vev.h -DMAP=${VEV_MAP}
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/library_exports_check.cmake")
set_tests_properties(packaging.library_export_check_finds_leaks PROPERTIES
  PASS_REGULAR_EXPRESSION "exports[ \n]+what[ \n]+vev\\.h[ \n]+does[ \n]+not[ \n]+declare:[ \n]+_Z")

# The README quotes the library's example whole.
add_test(NAME packaging.readme_library_example_is_the_file
  COMMAND "${CMAKE_COMMAND}" -DREADME=${CMAKE_SOURCE_DIR}/README.md
    -DEXAMPLE=${CMAKE_SOURCE_DIR}/examples/list_and_test.c
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/readme_code_check.cmake")

# Programs built against an install, with pkg-config and with find_package (and in
# packaging.cmake against the .debs). They need a C compiler and run here, so not in
# cross builds; nor in sanitizer builds, whose library wants the sanitizers' runtime
# linked into the program too.
include(CheckLanguage)
check_language(C)
find_program(PKG_CONFIG pkg-config)
set(VEV_CONSUMER_TESTS OFF)
if(NOT CMAKE_C_COMPILER OR CMAKE_CROSSCOMPILING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "Programs are not built against the installed library: no C compiler, a cross or a sanitizer build")
else()
  set(VEV_CONSUMER_TESTS ON)
endif()
# consumer_test(NAME METHOD WHERE [ARGS...]): METHOD pkg-config or find_package,
# WHERE install (a cmake --install into a folder of its own) or debs.
function(consumer_test name method where)
  if(NOT VEV_CONSUMER_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" -DMETHOD=${method} -DWHERE=${where}
      -DWORK_DIR=${CMAKE_BINARY_DIR}/consumer-${method}-${where}
      -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DLIBDIR=${VEV_INSTALL_LIBDIR} -DC_COMPILER=${CMAKE_C_COMPILER} -DPKG_CONFIG=${PKG_CONFIG}
      -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DLIBRARY_VERSION=${VEV_LIBRARY_VERSION}
      "-DGENERATOR=${CMAKE_GENERATOR}" ${ARGN}
      -P "${CMAKE_SOURCE_DIR}/tests/packaging/library_consumer_check.cmake")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: ")
endfunction()
consumer_test(packaging.library_pkg_config_from_install pkg-config install)
consumer_test(packaging.library_find_package_from_install find_package install)
