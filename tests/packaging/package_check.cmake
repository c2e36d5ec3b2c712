# Checks the packages that packaging.build_packages wrote into PACKAGE_DIR: the .tar.gz
# holds exactly the files of an install, each .deb those of its component with its
# fields filled in, and the programs unpacked from deded's .deb run on the demo archive
# unpacked beside them.
# A cross build's programs run through its emulator.
cmake_policy(VERSION 3.20)
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
include("${CMAKE_CURRENT_LIST_DIR}/install_tree.cmake")

# TREE: the name of a list of install_tree.cmake.
function(check_listing what listing prefix tree)
  string(REGEX MATCHALL "[^\n]+" entries "${listing}")
  set(files "")
  foreach(entry ${entries})
    # Directories end in a slash in both listings; dpkg-deb shows where a link points.
    if(NOT entry MATCHES "/$")
      string(REGEX REPLACE "^.* \\./" "./" entry "${entry}")
      string(REGEX REPLACE " -> .*$" "" entry "${entry}")
      list(APPEND files "${entry}")
    endif()
  endforeach()
  list(SORT files)
  list(TRANSFORM ${tree} PREPEND "${prefix}" OUTPUT_VARIABLE expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${what} holds\n  ${files}\nexpected\n  ${expected}")
  endif()
endfunction()

# The changelog's newest entry is the release being packed.
file(STRINGS "${BUILD_DIR}/changelog" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^deded \\(${VERSION}\\) ")
  message(FATAL_ERROR "the newest entry of cmake/changelog.in is not version ${VERSION}: ${newest}")
endif()

set(tarball "${PACKAGE_DIR}/deded-${VERSION}-${TARBALL_SYSTEM}.tar.gz")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${tarball}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${tarball}")
endif()
check_listing("${tarball}" "${listing}" "deded-${VERSION}-${TARBALL_SYSTEM}/" TARBALL_TREE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${tarball}" "deded-${VERSION}-${TARBALL_SYSTEM}/README"
  WORKING_DIRECTORY "${PACKAGE_DIR}" RESULT_VARIABLE status)
file(READ "${PACKAGE_DIR}/deded-${VERSION}-${TARBALL_SYSTEM}/README" tarball_readme)
file(REMOVE_RECURSE "${PACKAGE_DIR}/deded-${VERSION}-${TARBALL_SYSTEM}")
if(NOT tarball_readme MATCHES "bin/deded" OR NOT tarball_readme MATCHES "bin/vevtool")
  message(FATAL_ERROR "the README at the top of ${tarball} does not tell of both programs:\n${tarball_readme}")
endif()
# Both programs in the changelog that every package carries.
file(READ "${BUILD_DIR}/changelog" changelog)
if(NOT changelog MATCHES "deded" OR NOT changelog MATCHES "vevtool")
  message(FATAL_ERROR "the changelog does not tell of both programs:\n${changelog}")
endif()

if(DPKG_DEB)
  # A cross build's programs are static and depend on nothing.
  set(fields Package Version Architecture Maintainer Description)
  foreach(component PROGRAMS RUNTIME DEVELOPMENT PYTHON)
    set(package ${${component}_PACKAGE})
    file(GLOB deb "${PACKAGE_DIR}/${package}_${VERSION}_*.deb")
    list(LENGTH deb deb_count)
    if(NOT deb_count EQUAL 1)
      message(FATAL_ERROR "expected one ${package}_${VERSION}_<arch>.deb, found: ${deb}")
    endif()
    set(${component}_DEB "${deb}")
    execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -c failed on ${deb}")
    endif()
    check_listing("${deb}" "${listing}" "./usr/" ${component}_TREE)

    set(wanted ${fields})
    if(NOT DEB_ARCHITECTURE OR NOT component STREQUAL "PROGRAMS")
      list(APPEND wanted Depends)
    endif()
    foreach(field ${wanted})
      execute_process(COMMAND "${DPKG_DEB}" -f "${deb}" ${field} OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(value STREQUAL "")
        message(FATAL_ERROR "${deb} has no ${field} field")
      endif()
      set(field_${field} "${value}")
    endforeach()
    if(NOT field_Package STREQUAL package OR NOT field_Version STREQUAL "${VERSION}")
      message(FATAL_ERROR "package ${field_Package} ${field_Version}, expected ${package} ${VERSION}")
    endif()
    # A cross build's package is for the target, not for the machine that built it;
    # the Python module is for every architecture.
    if(component STREQUAL "PYTHON")
      if(NOT field_Architecture STREQUAL "all")
        message(FATAL_ERROR "${deb} is for ${field_Architecture}, expected all")
      endif()
    elseif(DEB_ARCHITECTURE AND NOT field_Architecture STREQUAL DEB_ARCHITECTURE)
      message(FATAL_ERROR "${deb} is for ${field_Architecture}, expected ${DEB_ARCHITECTURE}")
    endif()
  endforeach()

  # What ties the library's packages together: the development files need the very
  # same runtime, which names its library for dpkg-shlibdeps and has ldconfig run.
  set(relations
    "RUNTIME|shlibs|libvev 1 libvev1 (>= ${VERSION})\n"
    "RUNTIME|triggers|activate-noawait ldconfig\n"
    "PROGRAMS|Suggests|bash-completion\n"
    "DEVELOPMENT|Depends|libvev1 (= ${VERSION})\n"
    "PYTHON|Depends|libvev1 (= ${VERSION}), python3\n")
  foreach(relation ${relations})
    string(REPLACE "|" ";" relation "${relation}")
    list(GET relation 0 component)
    list(GET relation 1 part)
    list(GET relation 2 wanted)
    if(part MATCHES "^[A-Z]")
      execute_process(COMMAND "${DPKG_DEB}" -f "${${component}_DEB}" ${part} OUTPUT_VARIABLE value)
    else()
      execute_process(COMMAND "${DPKG_DEB}" -I "${${component}_DEB}" ${part} OUTPUT_VARIABLE value)
    endif()
    if(NOT value STREQUAL wanted)
      message(FATAL_ERROR "${${component}_DEB}: ${part} is \"${value}\", expected \"${wanted}\"")
    endif()
  endforeach()
  # And no maintainer scripts: the trigger does what they would.
  execute_process(COMMAND "${DPKG_DEB}" -I "${RUNTIME_DEB}" OUTPUT_VARIABLE control)
  if(control MATCHES "(postinst|postrm|preinst|prerm)")
    message(FATAL_ERROR "${RUNTIME_DEB} has a maintainer script:\n${control}")
  endif()
  # The module's package byte-compiles it when installed and removes that before removal.
  execute_process(COMMAND "${DPKG_DEB}" -I "${PYTHON_DEB}" OUTPUT_VARIABLE control)
  if(NOT control MATCHES " postinst +#!/bin/sh\n" OR NOT control MATCHES " prerm +#!/bin/sh\n")
    message(FATAL_ERROR "${PYTHON_DEB} lacks its postinst or prerm:\n${control}")
  endif()

  set(root "${PACKAGE_DIR}/root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${DPKG_DEB}" -x "${PROGRAMS_DEB}" "${root}" RESULT_VARIABLE status)
  # The man page's example, in the installed documentation folder.
  execute_process(COMMAND ${run_prefix} "${root}/usr/bin/deded" t examples/demo.vev
    WORKING_DIRECTORY "${root}/usr/share/doc/deded" OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown MATCHES "\n    5 file\\(s\\)\n$")
    message(FATAL_ERROR "deded from the package, t on the demo archive (status ${status}):\n${shown}")
  endif()
  execute_process(COMMAND ${run_prefix} "${root}/usr/bin/vevtool" test --json examples/demo.vev
    WORKING_DIRECTORY "${root}/usr/share/doc/deded" OUTPUT_VARIABLE shown RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT shown MATCHES "\n{\"type\":\"end\",\"members\":5,\"selected\":5,\"errors\":0,")
    message(FATAL_ERROR "vevtool from the package, test --json on the demo archive (status ${status}):\n${shown}")
  endif()
  file(REMOVE_RECURSE "${root}")
endif()
