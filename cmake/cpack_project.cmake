# Read by cpack before each generator. The archives (.tar.gz, .zip) hold every
# component in one; the .debs are a package each, and libvev1's Depends come from
# dpkg-shlibdeps on the built library here, since CPack's own run would add maintainer
# scripts that call ldconfig (the package has the trigger instead). Without
# dpkg-shlibdeps the libraries are named without versions.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  # The module's folder is Debian's (see cmake/packaging.cmake).
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL python)
  if(CPACK_GENERATOR STREQUAL "TGZ")
    list(APPEND CPACK_COMPONENTS_ALL tarball)
  endif()
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  return()
endif()
if(NOT CPACK_VEV_SHARED_LIBRARY)
  return()
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
if(NOT CPACK_DPKG_SHLIBDEPS)
  return()
endif()
# dpkg-shlibdeps wants to run in a source tree: an empty debian/control is enough.
string(RANDOM run)
set(work "${CPACK_VEV_WORK_DIR}/shlibdeps-${run}")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND "${CPACK_DPKG_SHLIBDEPS}" -O "${CPACK_VEV_SHARED_LIBRARY}"
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_VEV_SHARED_LIBRARY} failed (${status}):\n${found}\n${errors}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
