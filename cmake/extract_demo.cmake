# make run's last step: deded x on the demo archive in a fresh temporary folder,
# the files it wrote, and the folder removed again.
get_filename_component(archive "${ARCHIVE}" ABSOLUTE)
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp -d failed")
endif()
message("Extracting into ${dir}")
execute_process(COMMAND "${DEDED}" x "${archive}" WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status)
file(GLOB_RECURSE extracted LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
list(SORT extracted)
string(REPLACE ";" "\n  " extracted "${extracted}")
message("Extracted into ${dir}:\n  ${extracted}")
file(REMOVE_RECURSE "${dir}")
message("Removed ${dir}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "deded x ended with status ${status}")
endif()
