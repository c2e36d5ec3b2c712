# libvev for other programs: the shared library exports the C API alone.
if(NOT TARGET vev)
  return()
endif()

set(VEV_MAP "${CMAKE_SOURCE_DIR}/cmake/vev.map")
target_link_options(vev PRIVATE "-Wl,--version-script=${VEV_MAP}")
set_property(TARGET vev APPEND PROPERTY LINK_DEPENDS "${VEV_MAP}")
get_target_property(VEV_LIBRARY_VERSION vev VERSION)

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
  PASS_REGULAR_EXPRESSION "exports what vev.h does not[ \n]+declare:[ \n]+_Z")
