# Installs into a fresh DESTDIR, checks that exactly the programs, their man pages,
# the completion, the documents and the library's files land there, and runs the
# installed programs on the installed demo archive.
# A cross build's programs run through its emulator.
cmake_policy(VERSION 3.20)
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
include("${CMAKE_CURRENT_LIST_DIR}/install_tree.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/dest" "${WORK_DIR}/run")
set(ENV{DESTDIR} "${WORK_DIR}/dest")
# Component by component, which keeps install_manifest.txt, which make uninstall
# reads, for a real install.
foreach(component programs runtime development)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /opt/deded --component ${component}
    OUTPUT_VARIABLE install_log ERROR_VARIABLE install_log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install of ${component} failed (${status}):\n${install_log}")
  endif()
endforeach()

set(prefix "${WORK_DIR}/dest/opt/deded")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${WORK_DIR}/dest/*")
list(SORT installed)
if(NOT installed STREQUAL INSTALL_TREE)
  message(FATAL_ERROR "installed files differ\n  expected: ${INSTALL_TREE}\n  installed: ${installed}")
endif()
function(check_same installed_file original)
  file(SHA256 "${original}" wanted)
  file(SHA256 "${prefix}/${installed_file}" got)
  if(NOT wanted STREQUAL got)
    message(FATAL_ERROR "installed ${installed_file} differs from ${original}")
  endif()
endfunction()
foreach(document ${FROM_SOURCE})
  check_same("share/doc/deded/${document}" "${SOURCE_DIR}/${document}")
endforeach()
foreach(document ${FROM_BUILD})
  check_same("share/doc/deded/${document}" "${BUILD_DIR}/${document}")
endforeach()
check_same(share/man/man1/deded.1.gz "${BUILD_DIR}/deded.1.gz")
check_same(share/man/man1/vevtool.1.gz "${BUILD_DIR}/vevtool.1.gz")
check_same(share/bash-completion/completions/vevtool "${SOURCE_DIR}/completion/vevtool")
check_same(share/file/magic/vev "${SOURCE_DIR}/desktop/vev.magic")
check_same(share/mime/packages/deded.xml "${SOURCE_DIR}/desktop/vev.xml")
check_same(share/man/man3/vev.3.gz "${BUILD_DIR}/vev.3.gz")
check_same(include/vev.h "${SOURCE_DIR}/include/vev.h")
foreach(document ${FROM_BUILD})
  check_same("share/doc/libvev1/${document}" "${BUILD_DIR}/${document}")
endforeach()
foreach(link ${LINKS})
  string(REPLACE "=" ";" link "${link}")
  list(GET link 0 path)
  list(GET link 1 wanted)
  file(READ_SYMLINK "${prefix}/${path}" target)
  if(NOT target STREQUAL wanted)
    message(FATAL_ERROR "installed ${path} points to ${target}, not ${wanted}")
  endif()
endforeach()

# The installed program, run from an empty folder, extracts the installed demo archive there.
execute_process(COMMAND ${run_prefix} "${prefix}/bin/deded" x "${prefix}/share/doc/deded/examples/demo.vev"
  WORKING_DIRECTORY "${WORK_DIR}/run" OUTPUT_VARIABLE shown RESULT_VARIABLE status)
string(REGEX MATCHALL "CRC OK" verdicts "${shown}")
list(LENGTH verdicts ok_count)
if(NOT status EQUAL 0 OR NOT ok_count EQUAL 5 OR NOT shown MATCHES "\n    5 file\\(s\\)\n$")
  message(FATAL_ERROR "installed deded x on the demo archive (status ${status}):\n${shown}")
endif()
file(GLOB_RECURSE extracted LIST_DIRECTORIES false RELATIVE "${WORK_DIR}/run" "${WORK_DIR}/run/*")
list(SORT extracted)
set(demo_members README.TXT data/pattern.bin data/table.bin docs/guide.txt docs/notes.txt)
if(NOT extracted STREQUAL demo_members)
  message(FATAL_ERROR "extracted files differ\n  expected: ${demo_members}\n  extracted: ${extracted}")
endif()

# The installed vevtool extracts it into a folder of its own, from anywhere.
execute_process(COMMAND ${run_prefix} "${prefix}/bin/vevtool" extract -q -o "${WORK_DIR}/vevtool-out"
    "${prefix}/share/doc/deded/examples/demo.vev"
  OUTPUT_VARIABLE shown ERROR_VARIABLE shown RESULT_VARIABLE status)
file(GLOB_RECURSE extracted LIST_DIRECTORIES false RELATIVE "${WORK_DIR}/vevtool-out" "${WORK_DIR}/vevtool-out/*")
list(SORT extracted)
if(NOT status EQUAL 0 OR NOT shown STREQUAL "" OR NOT extracted STREQUAL demo_members)
  message(FATAL_ERROR "installed vevtool extract on the demo archive (status ${status}):\n${shown}\n"
    "extracted: ${extracted}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
