# Every message the sources print must be named in the man page, so DIAGNOSTICS
# keeps up when a message is added or reworded. The fixed words of each message
# (the parts between its conversions, and before the first text joined on) are
# looked for in the page's text.
#   cmake -DSOURCE_DIR=dir -DSOURCES=folder... [-DEXCLUDE=folder...] [-DCALLS=name|name...]
#         -DMAN_PAGE=page -P man_messages_check.cmake
# SOURCES and EXCLUDE: folders under SOURCE_DIR whose .cpp files are read or left out;
# CALLS: the functions whose first string argument is a message.
if(NOT CALLS)
  set(CALLS "fatal_error|printf|fputs|puts|skip_member|print_archive_text")
endif()
set(sources "")
foreach(folder ${SOURCES})
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.cpp")
  list(APPEND sources ${found})
endforeach()
foreach(folder ${EXCLUDE})
  list(FILTER sources EXCLUDE REGEX "^${SOURCE_DIR}/${folder}/")
endforeach()
set(messages "")
foreach(source ${sources})
  file(READ "${source}" code)
  string(REGEX MATCHALL
    "(${CALLS})\\(([^,\"()]*, )*(std::string\\()?\"([^\"\\\\]|\\\\.)*\"" found "${code}")
  # Messages kept as named constants, for those who tell them apart.
  string(REGEX MATCHALL "MESSAGE_[A-Z_]+ = \"([^\"\\\\]|\\\\.)*\"" constants "${code}")
  list(APPEND found ${constants})
  # A bracket in an element keeps CMake from splitting the list there.
  string(REGEX REPLACE "[][]" " " found "${found}")
  list(APPEND messages ${found})
endforeach()
list(REMOVE_DUPLICATES messages)
if(NOT messages)
  message(FATAL_ERROR "no messages found under ${SOURCES} in ${SOURCE_DIR}")
endif()

file(READ "${MAN_PAGE}" page)
string(REGEX REPLACE [=[\\f(\(..|\[[^]]*\]|.)]=] "" page "${page}")
string(REPLACE [=[\(aq]=] "'" page "${page}")
string(REPLACE [=[\(lq]=] "\"" page "${page}")
string(REPLACE [=[\(rq]=] "\"" page "${page}")
string(REPLACE [=[\-]=] "-" page "${page}")
string(REPLACE [=[\&]=] "" page "${page}")
string(REPLACE [=[\e]=] [=[\]=] page "${page}")
string(REPLACE [=[\ ]=] " " page "${page}")
string(REGEX REPLACE "[ \t\r\n]+" " " page "${page}")

set(missing "")
foreach(call ${messages})
  string(REGEX REPLACE [=[^[^"]*"(.*)"$]=] [=[\1]=] text "${call}")
  string(REGEX REPLACE [=[\\[nbtr]]=] " " text "${text}")
  string(REGEX REPLACE [=[\\(.)]=] [=[\1]=] text "${text}")
  string(REGEX REPLACE "%[-+ 0#]*[0-9]*[hlz]*[sdcuxXi]?" ";" pieces "${text}")
  foreach(piece ${pieces})
    string(REGEX REPLACE "[ \t]+" " " piece "${piece}")
    string(STRIP "${piece}" piece)
    if(piece MATCHES "[A-Za-z][A-Za-z]")
      string(FIND "${page}" "${piece}" at)
      if(at EQUAL -1)
        string(APPEND missing "  \"${piece}\" (from ${call})\n")
      endif()
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "the man page does not name these printed texts:\n${missing}")
endif()
