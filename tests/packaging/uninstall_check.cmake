# make uninstall removes only what an install under the same DESTDIR put there: a
# staged install of the programs is refused without its DESTDIR and with another
# one, a decoy at the real prefix surviving both, then removed with its own.
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE "${WORK_DIR}")
set(stage "${WORK_DIR}/stage")
set(prefix "${WORK_DIR}/prefix")
set(ENV{DESTDIR} "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --component programs
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${stage}${prefix}/bin/deded")
  message(FATAL_ERROR "staged install failed (${status}):\n${log}")
endif()
file(WRITE "${prefix}/bin/deded" "decoy")

function(uninstall destdir expect_removal)
  if(destdir STREQUAL "none")
    unset(ENV{DESTDIR})
  else()
    set(ENV{DESTDIR} "${destdir}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${BUILD_DIR}/install_manifest_programs.txt"
      -P "${SOURCE_DIR}/cmake/uninstall.cmake"
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  # CMake folds a long message over lines.
  string(REGEX REPLACE "[ \n]+" " " flat "${log}")
  if(NOT EXISTS "${prefix}/bin/deded")
    message(FATAL_ERROR "uninstall with DESTDIR ${destdir} removed the decoy at the prefix:\n${log}")
  endif()
  if(expect_removal)
    if(NOT status EQUAL 0 OR EXISTS "${stage}${prefix}/bin/deded" OR EXISTS "${stage}${prefix}/bin/vevtool")
      message(FATAL_ERROR "uninstall with its own DESTDIR left the staged files (${status}):\n${log}")
    endif()
  elseif(status EQUAL 0 OR NOT flat MATCHES "Not uninstalling: the install went to prefix ${prefix} with DESTDIR=${stage},"
         OR NOT EXISTS "${stage}${prefix}/bin/deded")
    message(FATAL_ERROR "uninstall with DESTDIR ${destdir} was not refused plainly (${status}):\n${log}")
  endif()
endfunction()
uninstall(none FALSE)
uninstall("${WORK_DIR}/other" FALSE)
uninstall("${stage}/" TRUE)
file(REMOVE_RECURSE "${WORK_DIR}")
