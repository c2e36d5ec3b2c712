# Builds the .deb and the .tar.gz, checks that each holds exactly the program, its
# man page and its documents, with the package fields filled in, and runs the
# program unpacked from the .deb on the demo archive.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${log}")
endif()

set(documents share/doc/deded/LICENSE share/doc/deded/README.md share/man/man1/deded.1)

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
  set(expected "${prefix}bin/deded")
  foreach(document ${documents})
    list(APPEND expected "${prefix}${document}")
  endforeach()
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${what} holds\n  ${files}\nexpected\n  ${expected}")
  endif()
endfunction()

set(tarball "${WORK_DIR}/deded-${VERSION}-${TARBALL_SYSTEM}.tar.gz")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${tarball}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${tarball}")
endif()
check_listing("${tarball}" "${listing}" "deded-${VERSION}-${TARBALL_SYSTEM}/")

if(DPKG_DEB)
  file(GLOB debs "${WORK_DIR}/deded_${VERSION}_*.deb")
  list(LENGTH debs deb_count)
  if(NOT deb_count EQUAL 1)
    message(FATAL_ERROR "expected one deded_${VERSION}_<arch>.deb, found: ${debs}")
  endif()
  execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed on ${debs}")
  endif()
  check_listing("${debs}" "${listing}" "./usr/")

  # A cross build's program is static and depends on nothing.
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

  execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${WORK_DIR}/root" RESULT_VARIABLE status)
  separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
  execute_process(COMMAND ${run_prefix} "${WORK_DIR}/root/usr/bin/deded" t "${SOURCE_DIR}/examples/demo.vev"
    OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown MATCHES "\n    5 file\\(s\\)\n$")
    message(FATAL_ERROR "deded from the package, t on the demo archive (status ${status}):\n${shown}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
