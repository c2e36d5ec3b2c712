# One file per system for what the platform layer and vevtool's processes do:
# *_windows.cpp beside the Linux files, which a Windows build leaves out. Included
# after CORE_SOURCES is globbed; choose_system_sources(VAR) does the same for
# another list of sources. Also sets DEDED_RUN_PREFIX: the emulator that runs a
# cross build's programs, as one space-separated line ("" for a native build).
set(DEDED_LINUX_ONLY_SOURCES src/platform/platform.cpp src/platform/file_io.cpp
  src/platform/file_map.cpp src/app/standard_output.cpp src/app/process_guards.cpp
  src/vevtool/main.cpp src/vevtool/worker_processes.cpp src/vevtool/helper_processes.cpp
  src/vevtool/system_services.cpp)
function(choose_system_sources sources_var)
  set(sources ${${sources_var}})
  if(WIN32)
    foreach(linux_source ${DEDED_LINUX_ONLY_SOURCES})
      list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${linux_source}")
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
choose_system_sources(CORE_SOURCES)
if(WIN32)
  # The Windows calls take wide characters; windows.h without what is not used.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  # One .exe that needs only the system's DLLs; a release one without its symbols.
  add_link_options(-static $<$<CONFIG:Release,MinSizeRel>:-s>)
  # The .zip unpacks into one folder: the program and its documents side by side.
  set(CMAKE_INSTALL_BINDIR . CACHE PATH "")
  set(CMAKE_INSTALL_DOCDIR . CACHE PATH "")
  set(CMAKE_INSTALL_MANDIR man CACHE PATH "")
endif()

string(REPLACE ";" " " DEDED_RUN_PREFIX "${CMAKE_CROSSCOMPILING_EMULATOR}")
