# What the packages say of the system they are for: a cross build's .deb gets the
# target's architecture, and a Windows build packs a .zip that unpacks into one
# folder. Included just before CPack.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_PACKAGE_FILE_NAME deded-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_STRIP_FILES OFF)   # the MinGW strip is not the one CPack would find
  # Package managers' manifests beside the .zip, with its SHA-256: scoop's and winget's.
  set(DEDED_RELEASE_URL "https://deded.example/releases" CACHE STRING
    "Where the released .zip is downloaded from, for the scoop and winget manifests")
  set(CPACK_DEDED_RELEASE_URL "${DEDED_RELEASE_URL}")
  set(CPACK_DEDED_VERSION "${PROJECT_VERSION}")
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/windows_manifests.cmake")
  # The man pages as plain text with CR LF, for readers without man.
  find_program(GROFF groff)
  if(GROFF)
    set(man_texts "")
    foreach(program deded vevtool)
      add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${program}.txt"
        COMMAND "${GROFF}" -man -Tascii -P-cbou "${CMAKE_BINARY_DIR}/${program}.1" > "${CMAKE_BINARY_DIR}/${program}.lf.txt"
        COMMAND "${CMAKE_COMMAND}" -DIN=${CMAKE_BINARY_DIR}/${program}.lf.txt -DOUT=${CMAKE_BINARY_DIR}/${program}.txt
          -P "${CMAKE_SOURCE_DIR}/cmake/crlf.cmake"
        DEPENDS "${CMAKE_BINARY_DIR}/${program}.1")
      list(APPEND man_texts "${CMAKE_BINARY_DIR}/${program}.txt")
    endforeach()
    add_custom_target(man_text ALL DEPENDS ${man_texts})
    install(FILES ${man_texts} DESTINATION . COMPONENT programs)
  else()
    message(STATUS "No groff: the Windows package gets the man pages in their source form only")
  endif()
elseif(CMAKE_CROSSCOMPILING)
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEDED_DEB_ARCHITECTURE})
  # The cross toolchains link the programs statically: they need no library at all.
  # The host's dpkg-shlibdeps knows nothing of the target's libraries.
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS OFF)
  unset(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS)
  set(CPACK_DPKG_SHLIBDEPS "")
  # Stripped by the target's own strip, which CMake finds beside the cross compiler.
  if(NOT CMAKE_STRIP MATCHES "${DEDED_TARGET_TRIPLE}-strip$")
    set(CPACK_STRIP_FILES OFF)
  endif()
else()
  set(CPACK_SYSTEM_NAME Linux)
endif()
