# Install, man page and packages. The install tree is the same for make install, the
# .deb and the .tar.gz: bin/deded, the man page gzipped as Debian wants it, and in
# share/doc/deded/ the README, LICENSE, its machine-readable copy (copyright), the
# changelog and the demo archive that the man page's examples use.
set(DEDED_MAINTAINER "The DEDED project <maintainers@deded.example>" CACHE STRING
  "Maintainer of the packages, as Name <address>")

configure_file(man/deded.1.in "${CMAKE_BINARY_DIR}/deded.1" @ONLY)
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
foreach(document deded.1 changelog)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/${document}.gz"
    COMMAND "${GZIP}" -9 -n -k -f "${CMAKE_BINARY_DIR}/${document}"
    DEPENDS "${CMAKE_BINARY_DIR}/${document}" VERBATIM)
endforeach()
add_custom_target(compressed_documents ALL
  DEPENDS "${CMAKE_BINARY_DIR}/deded.1.gz" "${CMAKE_BINARY_DIR}/changelog.gz")

install(FILES "${CMAKE_BINARY_DIR}/deded.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# The usage text says the program goes with its documentation file.
install(FILES README.md LICENSE "${CMAKE_BINARY_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES examples/demo.vev DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" -DMANIFEST="${CMAKE_BINARY_DIR}/install_manifest.txt"
    -P "${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake"
  COMMENT "Removing the files of the last install")

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME deded)
set(CPACK_PACKAGE_VENDOR "the DEDED project")
set(CPACK_PACKAGE_CONTACT "${DEDED_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reader for VEV archives: list, test and extract members")
set(CPACK_PACKAGE_DESCRIPTION "DEDED reads VEV archives. It lists the members of an archive,
tests them by decoding every member and checking its CRC-32, or extracts
them into the current directory, with or without their stored paths.
It decodes the stored method 0 and the compressed methods 1 to 4, and
never creates or changes an archive.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# Packing only the one component writes its own manifest, so install_manifest.txt
# stays that of the last real install, for make uninstall.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};deded;Unspecified;/")
# A native package (the project packs its own releases): its version has no Debian
# revision, and its changelog is changelog.gz.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(DEDED_STATIC_CXX_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

if(NOT DEDED_TESTS_ON)
  return()
endif()

string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
add_test(NAME packaging.banner_shows_project_version COMMAND deded)
set_tests_properties(packaging.banner_shows_project_version PROPERTIES
  PASS_REGULAR_EXPRESSION "^DEDED ${version_pattern}  ")

add_test(NAME packaging.license_matches_usage_text
  COMMAND "${CMAKE_COMMAND}" -DDEDED=$<TARGET_FILE:deded> -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/license_check.cmake")

add_test(NAME packaging.man_page_lists_every_message
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DMAN_PAGE=${CMAKE_BINARY_DIR}/deded.1
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/man_messages_check.cmake")

# The man page lints clean where groff or mandoc is installed.
find_program(GROFF groff)
find_program(MANDOC mandoc)
if(GROFF)
  add_test(NAME packaging.man_page_groff_clean
    COMMAND "${GROFF}" -ww -man -Tutf8 -z "${CMAKE_BINARY_DIR}/deded.1")
  set_tests_properties(packaging.man_page_groff_clean PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endif()
if(MANDOC)
  add_test(NAME packaging.man_page_mandoc_clean
    COMMAND "${MANDOC}" -Tlint "${CMAKE_BINARY_DIR}/deded.1")
  set_tests_properties(packaging.man_page_mandoc_clean PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endif()
if(NOT GROFF AND NOT MANDOC)
  message(STATUS "Man page lint skipped: neither groff nor mandoc is installed")
endif()

add_test(NAME packaging.install_runs_demo
  COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/install_check.cmake")

# The packages are built once for the checks below; the .deb part needs dpkg-deb, the
# lintian run lintian. The .tar.gz is checked everywhere.
set(package_dir "${CMAKE_BINARY_DIR}/package-check")
add_test(NAME packaging.build_packages
  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake" -B "${package_dir}")
set_tests_properties(packaging.build_packages PROPERTIES FIXTURES_SETUP packages)

find_program(DPKG_DEB dpkg-deb)
add_test(NAME packaging.packages_hold_program_and_docs
  COMMAND "${CMAKE_COMMAND}" -DPACKAGE_DIR=${package_dir} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DBUILD_DIR=${CMAKE_BINARY_DIR} -DVERSION=${PROJECT_VERSION} -DDPKG_DEB=${DPKG_DEB}
    -P "${CMAKE_SOURCE_DIR}/tests/packaging/package_check.cmake")
set_tests_properties(packaging.packages_hold_program_and_docs PROPERTIES FIXTURES_REQUIRED packages)

find_program(LINTIAN lintian)
if(LINTIAN)
  add_test(NAME packaging.deb_lintian_clean
    COMMAND "${CMAKE_COMMAND}" -DPACKAGE_DIR=${package_dir} -DVERSION=${PROJECT_VERSION}
      -DLINTIAN=${LINTIAN} -P "${CMAKE_SOURCE_DIR}/tests/packaging/lintian_check.cmake")
  set_tests_properties(packaging.deb_lintian_clean PROPERTIES FIXTURES_REQUIRED packages)
else()
  message(STATUS "The .deb is not checked with lintian: lintian is not installed")
endif()
