# Install, man pages and packages. The install tree is the same for make install, the
# .tar.gz and the .debs of deded, libvev1 and libvev-dev together. The programs (component programs, package
# deded): bin/deded and bin/vevtool, their man pages gzipped as Debian wants them,
# vevtool's bash completion where bash-completion looks, and in share/doc/deded/ the
# README, LICENSE, its machine-readable copy (copyright), the changelog and the demo
# archive that the man page's examples use. The library (cmake/library.cmake): its
# runtime (libvev1) with the same copyright and changelog in share/doc/libvev1/, and
# its development files (libvev-dev) with the section 3 page and share/doc/libvev-dev
# a link to libvev1's folder, as Debian has it for a package that depends on another
# of the same source. The Python module (python3-vev) is in its .deb alone.
set(DEDED_MAINTAINER "The DEDED project <maintainers@deded.example>" CACHE STRING
  "Maintainer of the packages, as Name <address>")

set(MAN_PAGES deded.1 vevtool.1)
if(TARGET vev)
  list(APPEND MAN_PAGES vev.3)
endif()
foreach(page ${MAN_PAGES})
  configure_file(man/${page}.in "${CMAKE_BINARY_DIR}/${page}" @ONLY)
endforeach()
configure_file(cmake/changelog.in "${CMAKE_BINARY_DIR}/changelog" @ONLY)

# The copyright file in Debian's machine-readable form, made from LICENSE.
file(READ LICENSE license_text)
if(NOT license_text MATCHES "Copyright \\(c\\) ([^\n]*)\\.\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER.\"")
endif()
set(DEDED_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n" "\n " license_text " ${license_text}")
string(REPLACE "\n \n" "\n .\n" DEDED_LICENSE_TEXT "${license_text}")
configure_file(cmake/copyright.in "${CMAKE_BINARY_DIR}/copyright" @ONLY)

# gzip -n leaves out the name and time, so the packages come out the same on every build.
find_program(GZIP gzip REQUIRED)
foreach(document ${MAN_PAGES} changelog)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${document}.gz"
    COMMAND "${GZIP}" -9 -n -k -f "${CMAKE_BINARY_DIR}/${document}"
    DEPENDS "${CMAKE_BINARY_DIR}/${document}" VERBATIM)
endforeach()
list(TRANSFORM MAN_PAGES APPEND .gz OUTPUT_VARIABLE compressed_pages)
list(TRANSFORM compressed_pages PREPEND "${CMAKE_BINARY_DIR}/")
add_custom_target(compressed_documents ALL DEPENDS ${compressed_pages} "${CMAKE_BINARY_DIR}/changelog.gz")

if(WIN32)
  # Beside the pages as text: their sources, for readers that have man.
  install(FILES "${CMAKE_BINARY_DIR}/deded.1" "${CMAKE_BINARY_DIR}/vevtool.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT programs)
else()
  install(FILES "${CMAKE_BINARY_DIR}/deded.1.gz" "${CMAKE_BINARY_DIR}/vevtool.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT programs)
  # The .tar.gz only: a README at its top, which an install under a prefix has no place for.
  configure_file(cmake/tarball_readme.in "${CMAKE_BINARY_DIR}/tarball/README" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/tarball/README" DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
  # Where Debian's bash-completion loads a command's completion on first use.
  install(FILES completion/vevtool DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    COMPONENT programs)
  # The file type for file(1) (a magic(5) fragment, for file -m or /etc/magic) and
  # for the desktop (shared-mime-info, whose dpkg trigger rebuilds its database).
  install(FILES desktop/vev.magic DESTINATION "${CMAKE_INSTALL_DATADIR}/file/magic" RENAME vev COMPONENT programs)
  install(FILES desktop/vev.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" RENAME deded.xml
    COMPONENT programs)
endif()
# The schema of vevtool's JSON records, for integrators' validators.
install(FILES src/vevtool/records.schema.json DESTINATION "${CMAKE_INSTALL_DATADIR}/vevtool" COMPONENT programs)
# The usage text says the program goes with its documentation file.
if(WIN32)
  # The .zip: the programs and their documents side by side, as the usage text
  # promises; a Windows user's readme and the changelog in CR LF.
  configure_file(cmake/windows_readme.txt.in "${CMAKE_BINARY_DIR}/README.lf.txt" @ONLY)
  foreach(document README changelog)
    set(lf_text "${CMAKE_BINARY_DIR}/${document}.lf.txt")
    if(document STREQUAL "changelog")
      set(lf_text "${CMAKE_BINARY_DIR}/changelog")
    endif()
    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${document}.txt"
      COMMAND "${CMAKE_COMMAND}" -DIN=${lf_text} -DOUT=${CMAKE_BINARY_DIR}/${document}.txt
        -P "${CMAKE_SOURCE_DIR}/cmake/crlf.cmake"
      DEPENDS "${lf_text}" "${CMAKE_SOURCE_DIR}/cmake/crlf.cmake")
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS "${CMAKE_BINARY_DIR}/README.txt" "${CMAKE_BINARY_DIR}/changelog.txt")
  install(FILES "${CMAKE_BINARY_DIR}/README.txt" LICENSE "${CMAKE_BINARY_DIR}/copyright"
    "${CMAKE_BINARY_DIR}/changelog.txt" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT programs)
  install(FILES examples/demo.vev DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT programs)
else()
  install(FILES README.md LICENSE "${CMAKE_BINARY_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT programs)
  install(FILES examples/demo.vev DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT programs)
endif()
if(TARGET vev)
  install(FILES "${CMAKE_BINARY_DIR}/vev.3.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT development)
  install(FILES "${CMAKE_BINARY_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libvev1" COMPONENT runtime)
  file(CREATE_LINK libvev1 "${CMAKE_BINARY_DIR}/libvev-dev-doc" SYMBOLIC)
  install(FILES "${CMAKE_BINARY_DIR}/libvev-dev-doc" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc"
    RENAME libvev-dev COMPONENT development)
endif()
# The Python module (python3-vev) where Debian's python3 looks. For the .deb only: under
# another prefix no Python would find it, and pip installs it there instead.
if(TARGET vev AND NOT WIN32)
  file(GLOB python_module CONFIGURE_DEPENDS bindings/python/vev/*.py)
  install(FILES ${python_module} bindings/python/vev/py.typed DESTINATION lib/python3/dist-packages/vev
    COMPONENT python EXCLUDE_FROM_ALL)
  install(FILES "${CMAKE_BINARY_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-vev" COMPONENT python EXCLUDE_FROM_ALL)
endif()

# Each install notes beside its manifest the DESTDIR and prefix it went to, which
# the manifest leaves out, for make uninstall to hold the removal to.
install(CODE "
  if(CMAKE_INSTALL_COMPONENT)
    set(deded_where \"${CMAKE_BINARY_DIR}/install_manifest_\${CMAKE_INSTALL_COMPONENT}.where\")
  else()
    set(deded_where \"${CMAKE_BINARY_DIR}/install_manifest.where\")
  endif()
  file(WRITE \"\${deded_where}\" \"DESTDIR=\$ENV{DESTDIR}\\nPREFIX=\${CMAKE_INSTALL_PREFIX}\\n\")
" ALL_COMPONENTS)
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" -DMANIFEST="${CMAKE_BINARY_DIR}/install_manifest.txt"
    -P "${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake"
  COMMENT "Removing the files of the last install")

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME deded)
set(CPACK_PACKAGE_VENDOR "the DEDED project")
set(CPACK_PACKAGE_CONTACT "${DEDED_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# One package per component for Debian, one archive holding them all otherwise.
# Installing component by component writes each one's own manifest, so
# install_manifest.txt stays that of the last real install, for make uninstall.
set(CPACK_COMPONENTS_ALL programs)
if(TARGET vev)
  list(APPEND CPACK_COMPONENTS_ALL runtime development)
  if(NOT WIN32)
    list(APPEND CPACK_COMPONENTS_ALL python)
  endif()
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};deded;ALL;/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake")
# A native package (the project packs its own releases): its version has no Debian
# revision, and its changelog is changelog.gz. All come from one source, which
# lets libvev-dev's documentation folder be a link to libvev1's.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE deded)
# Each package's own first line is its synopsis: no summary common to them is set.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME deded)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# vevtool's completion is loaded by bash-completion.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "reader for VEV archives: list, test and extract members
DEDED reads VEV archives. It lists the members of an archive,
tests them by decoding every member and checking its CRC-32, or extracts
them into the current directory, with or without their stored paths.
It decodes the stored method 0 and the compressed methods 1 to 4, and
never creates or changes an archive.
The package also holds vevtool, the same reader for scripts and
integrators: JSON Lines listings, extraction into a named folder or to
standard output, selection by pattern and index, an overwrite policy,
code pages of old names, many archives in parallel, and exit statuses
that tell a failed member from an unreadable archive.")
set(vev_summary "libvev is the reader of DEDED as a C library. It lists the members
of an archive, decodes them into a callback or a buffer and checks their
CRC-32, and walks damaged archives the way a salvage does, reporting each
damaged stretch. Its C API keeps no state outside its handles, which may
be used from any number of threads.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvev1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library that reads VEV archives
${vev_summary}
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvev-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvev1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library that reads VEV archives - development files
${vev_summary}
This package holds the header vev.h, the static library, the pkg-config
file vev.pc, the CMake package (find_package(vev)) and the vev(3) manual.")
# Pure Python: one package for every architecture, tied to the very same library.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libvev1 (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "library that reads VEV archives - Python 3 module
${vev_summary}
This package holds the module vev, which reads archives through libvev:
members, their bytes and streams, tests, safe extraction and salvage.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/bindings/python/debian/postinst;${CMAKE_SOURCE_DIR}/bindings/python/debian/prerm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared library's package says which package provides libvev.so.1 (shlibs) and
# has dpkg run ldconfig (triggers). Left to CPack, its dependencies would come with
# maintainer scripts that call ldconfig, which Debian replaced by the trigger:
# cmake/cpack_project.cmake finds them when cpack runs.
if(TARGET vev)
  file(WRITE "${CMAKE_BINARY_DIR}/deb-runtime/shlibs"
    "libvev ${VEV_SOVERSION} libvev1 (>= ${PROJECT_VERSION})\n")
  file(WRITE "${CMAKE_BINARY_DIR}/deb-runtime/triggers" "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/deb-runtime/shlibs;${CMAKE_BINARY_DIR}/deb-runtime/triggers")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_VEV_SHARED_LIBRARY "${CMAKE_BINARY_DIR}/libvev.so.${VEV_LIBRARY_VERSION}")
  set(CPACK_VEV_WORK_DIR "${CMAKE_BINARY_DIR}/deb-runtime")
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
set(CPACK_DPKG_SHLIBDEPS "${DPKG_SHLIBDEPS}")
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
elseif(DEDED_STATIC_CXX_RUNTIME)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# vevtool mount needs fusermount3 to mount as a user; dpkg-shlibdeps finds libfuse3 itself.
if(VEVTOOL_MOUNT)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "fuse3")
  if(NOT DPKG_SHLIBDEPS)
    string(APPEND CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS ", libfuse3-3")
  endif()
endif()
include(cmake/package_target.cmake)
include(CPack)

if(NOT DEDED_TESTS_ON)
  return()
endif()

string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
add_test(NAME packaging.banner_shows_project_version COMMAND deded)
set_tests_properties(packaging.banner_shows_project_version PROPERTIES
  PASS_REGULAR_EXPRESSION "^DEDED ${version_pattern}  ")

add_test(NAME packaging.license_matches_usage_text
  COMMAND "${CMAKE_COMMAND}" -DDEDED=$<TARGET_FILE:deded> "-DRUN_PREFIX=${DEDED_RUN_PREFIX}"
    -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/license_check.cmake")

# Each page names the messages of its program's own sources.
add_test(NAME packaging.man_page_lists_every_message
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSOURCES=src -DEXCLUDE=src/vevtool
    -DMAN_PAGE=${CMAKE_BINARY_DIR}/deded.1 -P "${CMAKE_SOURCE_DIR}/tests/packaging/man_messages_check.cmake")
add_test(NAME packaging.vevtool_man_page_lists_every_message
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSOURCES=src/vevtool
    "-DCALLS=fatal_error|printf|fputs|usage_error|fail_archive|fail_member|emit_archive_message|report_unreadable"
    -DMAN_PAGE=${CMAKE_BINARY_DIR}/vevtool.1 -P "${CMAKE_SOURCE_DIR}/tests/packaging/man_messages_check.cmake")

# The man pages lint clean where groff or mandoc is installed.
find_program(GROFF groff)
find_program(MANDOC mandoc)
foreach(page ${MAN_PAGES})
  string(REGEX REPLACE "\\.[0-9]$" "" program "${page}")
  set(prefix packaging.man_page)
  if(NOT program STREQUAL "deded")
    set(prefix packaging.${program}_man_page)
  endif()
  if(GROFF)
    add_test(NAME ${prefix}_groff_clean COMMAND "${GROFF}" -ww -man -Tutf8 -z "${CMAKE_BINARY_DIR}/${page}")
    set_tests_properties(${prefix}_groff_clean PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
  if(MANDOC)
    add_test(NAME ${prefix}_mandoc_clean COMMAND "${MANDOC}" -Tlint "${CMAKE_BINARY_DIR}/${page}")
    set_tests_properties(${prefix}_mandoc_clean PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
endforeach()
if(TARGET vev)
  # The library's page documents each call of vev.h, and no other.
  add_test(NAME packaging.vev_man_page_documents_every_call
    COMMAND "${CMAKE_COMMAND}" -DHEADER=${CMAKE_SOURCE_DIR}/include/vev.h -DMAN_PAGE=${CMAKE_BINARY_DIR}/vev.3
      -P "${CMAKE_SOURCE_DIR}/tests/packaging/man_calls_check.cmake")
endif()
if(NOT GROFF AND NOT MANDOC)
  message(STATUS "Man page lint skipped: neither groff nor mandoc is installed")
endif()

add_test(NAME packaging.vevtool_options_documented
  COMMAND "${CMAKE_COMMAND}" -DVEVTOOL=$<TARGET_FILE:vevtool> "-DRUN_PREFIX=${DEDED_RUN_PREFIX}"
    -DMAN_PAGE=${CMAKE_BINARY_DIR}/vevtool.1
    -DCOMPLETION=${CMAKE_SOURCE_DIR}/completion/vevtool
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/vevtool_options_check.cmake")

# The file type: file -m names a VEV archive, the desktop's database takes the type.
add_test(NAME packaging.file_type_known
  COMMAND sh "${CMAKE_SOURCE_DIR}/tests/packaging/file_type_check.sh" "${CMAKE_SOURCE_DIR}"
    "${CMAKE_BINARY_DIR}/file-type-check")
set_tests_properties(packaging.file_type_known PROPERTIES SKIP_RETURN_CODE 77)

# The completion file, sourced in a bash without the bash-completion package.
find_program(BASH bash)
if(BASH)
  add_test(NAME packaging.vevtool_bash_completion
    COMMAND "${BASH}" "${CMAKE_SOURCE_DIR}/tests/completion/vevtool_completion_test.sh"
      "${CMAKE_SOURCE_DIR}/completion/vevtool")
endif()

# The build type names a file of the CMake package.
string(TOLOWER "${CMAKE_BUILD_TYPE}" install_config)
add_test(NAME packaging.install_runs_demo
  COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check "-DRUN_PREFIX=${DEDED_RUN_PREFIX}"
    -DLIBDIR=${VEV_INSTALL_LIBDIR} -DCONFIG=${install_config}
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/install_check.cmake")

add_test(NAME packaging.uninstall_keeps_to_its_destdir
  COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/uninstall-check -P "${CMAKE_SOURCE_DIR}/tests/packaging/uninstall_check.cmake")
# Installs of one component into the build's folder write the same manifest: one at a time.
set_tests_properties(packaging.install_runs_demo packaging.uninstall_keeps_to_its_destdir
  PROPERTIES RESOURCE_LOCK install_manifests)

# The packages are built once for the checks below; the .deb part needs dpkg-deb, the
# lintian run lintian. The .tar.gz is checked everywhere.
set(package_dir "${CMAKE_BINARY_DIR}/package-check")
add_test(NAME packaging.build_packages
  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake" -B "${package_dir}")
set_tests_properties(packaging.build_packages PROPERTIES FIXTURES_SETUP packages RESOURCE_LOCK install_manifests)

find_program(DPKG_DEB dpkg-deb)
add_test(NAME packaging.packages_hold_their_files
  COMMAND "${CMAKE_COMMAND}" -DPACKAGE_DIR=${package_dir} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DBUILD_DIR=${CMAKE_BINARY_DIR} -DVERSION=${PROJECT_VERSION} -DDPKG_DEB=${DPKG_DEB}
    "-DRUN_PREFIX=${DEDED_RUN_PREFIX}" -DTARBALL_SYSTEM=${CPACK_SYSTEM_NAME}
    -DDEB_ARCHITECTURE=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    -DLIBDIR=${VEV_INSTALL_LIBDIR} -DCONFIG=${install_config}
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/package_check.cmake")
set_tests_properties(packaging.packages_hold_their_files PROPERTIES FIXTURES_REQUIRED packages)

# A cross build's programs are static on purpose (see cmake/toolchains/), which
# lintian's policy for Debian's own packages refuses: only native packages are held to it.
find_program(LINTIAN lintian)
if(LINTIAN AND NOT CMAKE_CROSSCOMPILING)
  # Only an optimised build without sanitizers is hardened (see CMakeLists.txt):
  # the others are held to no errors or warnings alone.
  set(lintian_infos OFF)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(lintian_infos ON)
  endif()
  add_test(NAME packaging.deb_lintian_clean
    COMMAND "${CMAKE_COMMAND}" -DPACKAGE_DIR=${package_dir} -DVERSION=${PROJECT_VERSION}
      -DLINTIAN=${LINTIAN} -DINFOS=${lintian_infos} -P "${CMAKE_SOURCE_DIR}/tests/packaging/lintian_check.cmake")
  set_tests_properties(packaging.deb_lintian_clean PROPERTIES FIXTURES_REQUIRED packages)
else()
  message(STATUS "The .debs are not checked with lintian: lintian is not installed")
endif()

# The Python module unpacked with the library from their .debs, with a Python that can
# load this build's library (see bindings/python/tests.cmake).
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(DPKG_DEB AND TARGET vev AND DEBIAN_PYTHON3 AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME packaging.python_module_from_debs
    COMMAND "${CMAKE_COMMAND}" -DPACKAGE_DIR=${package_dir} -DVERSION=${PROJECT_VERSION} -DDPKG_DEB=${DPKG_DEB}
      -DPYTHON=${DEBIAN_PYTHON3} -DLIBDIR=${VEV_INSTALL_LIBDIR} -DDEMO=${CMAKE_SOURCE_DIR}/examples/demo.vev
      -DWORK_DIR=${CMAKE_BINARY_DIR}/python-deb-check
      -P "${CMAKE_SOURCE_DIR}/tests/packaging/python_deb_check.cmake")
  set_tests_properties(packaging.python_module_from_debs PROPERTIES FIXTURES_REQUIRED packages)
endif()

# Programs built against the library's two packages, unpacked.
if(DPKG_DEB AND COMMAND consumer_test)
  consumer_test(packaging.library_pkg_config_from_debs pkg-config debs
    -DPACKAGE_DIR=${package_dir} -DDPKG_DEB=${DPKG_DEB})
  consumer_test(packaging.library_find_package_from_debs find_package debs
    -DPACKAGE_DIR=${package_dir} -DDPKG_DEB=${DPKG_DEB})
  foreach(test packaging.library_pkg_config_from_debs packaging.library_find_package_from_debs)
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED packages)
    endif()
  endforeach()
endif()
