# The .deb that packaging.build_packages wrote passes lintian without errors or warnings.
file(GLOB debs "${PACKAGE_DIR}/deded_${VERSION}_*.deb")
list(LENGTH debs deb_count)
if(NOT deb_count EQUAL 1)
  message(FATAL_ERROR "expected one deded_${VERSION}_<arch>.deb, found: ${debs}")
endif()
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --info "${debs}"
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian finds fault with ${debs} (status ${status}):\n${report}")
endif()
