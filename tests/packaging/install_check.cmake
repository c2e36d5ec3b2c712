# Installs into a fresh DESTDIR, checks that exactly the program, its man page and
# its documents land there, and runs the installed program on the demo archive.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/dest" "${WORK_DIR}/run")
set(ENV{DESTDIR} "${WORK_DIR}/dest")
# Naming the component keeps install_manifest.txt, which make uninstall reads, for a real install.
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /opt/deded --component Unspecified
  OUTPUT_VARIABLE install_log ERROR_VARIABLE install_log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed (${status}):\n${install_log}")
endif()

set(prefix "${WORK_DIR}/dest/opt/deded")
set(expected bin/deded share/doc/deded/LICENSE share/doc/deded/README.md share/man/man1/deded.1)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${WORK_DIR}/dest/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files differ\n  expected: ${expected}\n  installed: ${installed}")
endif()
foreach(document LICENSE README.md)
  file(SHA256 "${SOURCE_DIR}/${document}" wanted)
  file(SHA256 "${prefix}/share/doc/deded/${document}" got)
  if(NOT wanted STREQUAL got)
    message(FATAL_ERROR "installed ${document} differs from the source tree's")
  endif()
endforeach()

# The installed program, run from an empty folder, extracts the demo archive there.
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
execute_process(COMMAND ${run_prefix} "${prefix}/bin/deded" x "${SOURCE_DIR}/examples/demo.vev"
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
file(REMOVE_RECURSE "${WORK_DIR}")
