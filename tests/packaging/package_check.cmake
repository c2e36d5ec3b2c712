# Checks the packages that packaging.build_packages wrote into PACKAGE_DIR: each holds
# exactly the files of an install, the .deb with its fields filled in, and the programs
# unpacked from the .deb run on the demo archive unpacked beside it.
# A cross build's programs run through its emulator.
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
include("${CMAKE_CURRENT_LIST_DIR}/install_tree.cmake")

function(check_listing what listing prefix)
  string(REGEX MATCHALL "[^\n]+" entries "${listing}")
  set(files "")
  foreach(entry ${entries})
    # Directories end in a slash in both listings.
    if(NOT entry MATCHES "/$")
      string(REGEX REPLACE "^.* \\./" "./" entry "${entry}")
      list(APPEND files "${entry}")
    endif()
  endforeach()
  list(SORT files)
  list(TRANSFORM INSTALL_TREE PREPEND "${prefix}" OUTPUT_VARIABLE expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${what} holds\n  ${files}\nexpected\n  ${expected}")
  endif()
endfunction()

# The changelog's newest entry is the release being packed.
file(STRINGS "${BUILD_DIR}/changelog" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^deded \\(${VERSION}\\) ")
  message(FATAL_ERROR "the newest entry of cmake/changelog.in is not version ${VERSION}: ${newest}")
endif()

set(tarball "${PACKAGE_DIR}/deded-${VERSION}-${TARBALL_SYSTEM}.tar.gz")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${tarball}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${tarball}")
endif()
check_listing("${tarball}" "${listing}" "deded-${VERSION}-${TARBALL_SYSTEM}/")

if(DPKG_DEB)
  file(GLOB debs "${PACKAGE_DIR}/deded_${VERSION}_*.deb")
  list(LENGTH debs deb_count)
  if(NOT deb_count EQUAL 1)
    message(FATAL_ERROR "expected one deded_${VERSION}_<arch>.deb, found: ${debs}")
  endif()
  execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed on ${debs}")
  endif()
  check_listing("${debs}" "${listing}" "./usr/")

  # A cross build's programs are static and depend on nothing.
  set(fields Package Version Architecture Maintainer Description)
  if(NOT DEB_ARCHITECTURE)
    list(APPEND fields Depends)
  endif()
  foreach(field ${fields})
    execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" ${field} OUTPUT_VARIABLE value
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(value STREQUAL "")
      message(FATAL_ERROR "the package has no ${field} field")
    endif()
    set(field_${field} "${value}")
  endforeach()
  if(NOT field_Package STREQUAL "deded" OR NOT field_Version STREQUAL "${VERSION}")
    message(FATAL_ERROR "package ${field_Package} ${field_Version}, expected deded ${VERSION}")
  endif()
  # A cross build's package is for the target, not for the machine that built it.
  if(DEB_ARCHITECTURE AND NOT field_Architecture STREQUAL DEB_ARCHITECTURE)
    message(FATAL_ERROR "package for ${field_Architecture}, expected ${DEB_ARCHITECTURE}")
  endif()

  set(root "${PACKAGE_DIR}/root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${root}" RESULT_VARIABLE status)
  # The man page's example, in the installed documentation folder.
  execute_process(COMMAND ${run_prefix} "${root}/usr/bin/deded" t examples/demo.vev
    WORKING_DIRECTORY "${root}/usr/share/doc/deded" OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown MATCHES "\n    5 file\\(s\\)\n$")
    message(FATAL_ERROR "deded from the package, t on the demo archive (status ${status}):\n${shown}")
  endif()
  execute_process(COMMAND ${run_prefix} "${root}/usr/bin/vevtool" test --json examples/demo.vev
    WORKING_DIRECTORY "${root}/usr/share/doc/deded" OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown MATCHES "\n{\"type\":\"end\",\"members\":5,\"errors\":0,")
    message(FATAL_ERROR "vevtool from the package, test --json on the demo archive (status ${status}):\n${shown}")
  endif()
  file(REMOVE_RECURSE "${root}")
endif()
