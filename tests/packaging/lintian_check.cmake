# The .debs that packaging.build_packages wrote pass lintian -I --pedantic with
# nothing to say, checked together as the packages of one source are, but for the
# info tags that README.md (Install) names as chosen.
set(debs "")
foreach(package deded libvev1 libvev-dev python3-vev)
  file(GLOB deb "${PACKAGE_DIR}/${package}_${VERSION}_*.deb")
  list(LENGTH deb deb_count)
  if(NOT deb_count EQUAL 1)
    message(FATAL_ERROR "expected one ${package}_${VERSION}_<arch>.deb, found: ${deb}")
  endif()
  list(APPEND debs "${deb}")
endforeach()
set(chosen binary-has-unneeded-section extra-license-file no-symbols-control-file)
list(JOIN chosen "," chosen)
execute_process(COMMAND "${LINTIAN}" -I --pedantic --fail-on error,warning,info,pedantic
    --suppress-tags "${chosen}" ${debs}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
string(REGEX REPLACE "running with root privileges is not recommended!\n" "" report "${report}")
if(NOT status EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "lintian finds fault with ${debs} (status ${status}):\n${report}")
endif()
