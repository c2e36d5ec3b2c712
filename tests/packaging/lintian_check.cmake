# The .debs that packaging.build_packages wrote pass lintian, checked together as
# the packages of one source are: with INFOS on, lintian -I --pedantic has nothing
# to say but the info tags that README.md (Install) names as chosen; otherwise
# there are no errors or warnings.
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
if(INFOS)
  execute_process(COMMAND "${LINTIAN}" -I --pedantic --fail-on error,warning,info,pedantic
      --suppress-tags "${chosen}" ${debs}
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
  string(REGEX REPLACE "running with root privileges is not recommended!\n" "" report "${report}")
  set(said "${report}")
else()
  execute_process(COMMAND "${LINTIAN}" --fail-on error,warning ${debs}
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
  set(said "")
endif()
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "lintian finds fault with ${debs} (status ${status}):\n${report}")
endif()
