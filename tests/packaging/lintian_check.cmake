# The .debs that packaging.build_packages wrote pass lintian without errors or
# warnings, checked together as the packages of one source are.
set(debs "")
foreach(package deded libvev1 libvev-dev python3-vev)
  file(GLOB deb "${PACKAGE_DIR}/${package}_${VERSION}_*.deb")
  list(LENGTH deb deb_count)
  if(NOT deb_count EQUAL 1)
    message(FATAL_ERROR "expected one ${package}_${VERSION}_<arch>.deb, found: ${deb}")
  endif()
  list(APPEND debs "${deb}")
endforeach()
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --info ${debs}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian finds fault with ${debs} (status ${status}):\n${report}")
endif()
