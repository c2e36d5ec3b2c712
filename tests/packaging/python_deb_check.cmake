# Unpacks libvev1's and python3-vev's .debs into a scratch root and imports the module
# from there without VEV_LIBRARY: it must load that root's own libvev.so.1 (no ldconfig
# has run for it) and list the demo archive.
#   cmake -DPACKAGE_DIR=DIR -DVERSION=V -DDPKG_DEB=dpkg-deb -DPYTHON=python3 -DLIBDIR=lib/<multiarch>
#     -DDEMO=examples/demo.vev -DWORK_DIR=DIR -P python_deb_check.cmake
cmake_policy(VERSION 3.20)
set(root "${WORK_DIR}/root")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${root}")
foreach(package libvev1 python3-vev)
  file(GLOB deb "${PACKAGE_DIR}/${package}_${VERSION}_*.deb")
  list(LENGTH deb deb_count)
  if(NOT deb_count EQUAL 1)
    message(FATAL_ERROR "expected one ${package}_${VERSION}_<arch>.deb, found: ${deb}")
  endif()
  execute_process(COMMAND "${DPKG_DEB}" -x "${deb}" "${root}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed (${status})")
  endif()
endforeach()
set(packages "${root}/usr/lib/python3/dist-packages")
if(NOT EXISTS "${packages}/vev/py.typed")
  message(FATAL_ERROR "${packages}/vev/py.typed is missing")
endif()

# -E -s: no PYTHONPATH nor user site, so only the root's module can be found.
string(CONCAT code "import sys\nsys.path.insert(0, sys.argv[1])\nimport vev\n"
  "print(vev.__file__)\nprint(vev._native.lib._name)\n"
  "with vev.open(sys.argv[2]) as archive:\n"
  "    for member in archive:\n"
  "        print(member.name, member.original_size)\n"
  "    print(archive.test().ok)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=VEV_LIBRARY PYTHONDONTWRITEBYTECODE=1
    "${PYTHON}" -E -s -c "${code}" "${packages}" "${DEMO}"
  WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE shown ERROR_VARIABLE errors RESULT_VARIABLE status)
string(CONCAT wanted "${packages}/vev/__init__.py\n" "${root}/usr/${LIBDIR}/libvev.so.1\n"
  "README.TXT 223\n" "docs/notes.txt 10892\n" "docs/guide.txt 11115\n" "data/pattern.bin 4096\n"
  "data/table.bin 30000\n" "True\n")
if(NOT status EQUAL 0 OR NOT shown STREQUAL wanted)
  message(FATAL_ERROR "the module from the .debs (status ${status}) printed\n${shown}${errors}\nexpected\n${wanted}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
