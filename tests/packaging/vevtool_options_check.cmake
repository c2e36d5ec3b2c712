# Every option and command that vevtool --help names must be in the man page and in
# the bash completion, so that neither falls behind when one is added.
#   cmake -DVEVTOOL=path -DMAN_PAGE=page -DCOMPLETION=file -P vevtool_options_check.cmake
# A cross build's programs run through its emulator.
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
execute_process(COMMAND ${run_prefix} "${VEVTOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vevtool --help ended with status ${status}")
endif()
# Brackets would keep CMake from splitting the lists below.
string(REGEX REPLACE "[][]" " " help "${help}")
string(REGEX MATCHALL "(^| )--?[a-z]+(-[a-z]+)*" words "${help}")
list(TRANSFORM words STRIP)
string(REGEX MATCH "Commands:(\n.*)\n\nOptions:" commands "${help}")
string(REGEX MATCHALL "\n  [a-z]+" commands "${CMAKE_MATCH_1}")
list(TRANSFORM commands REPLACE "^\n  " "")
list(APPEND words ${commands})
list(REMOVE_DUPLICATES words)
list(LENGTH words count)
if(count LESS 12)
  message(FATAL_ERROR "too few options and commands found in vevtool --help: ${words}")
endif()

file(READ "${MAN_PAGE}" page)
string(REPLACE [=[\-]=] "-" page "${page}")
string(REGEX REPLACE [=[\\f(\(..|\[[^]]*\]|.)]=] "" page "${page}")
file(READ "${COMPLETION}" completion)

set(missing "")
foreach(word ${words})
  foreach(where page completion)
    if(NOT "${${where}}" MATCHES "(^|[^-a-z])${word}([^-a-z]|$)")
      string(APPEND missing "  ${word} is not in the ${where}\n")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "vevtool --help names what the documents do not:\n${missing}")
endif()
