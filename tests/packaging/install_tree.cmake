# The files of an install under its prefix, by component, the same for make install,
# the .debs (a package for each component) and the .tar.gz (all of them). Needs
# LIBDIR, the library's folder under the prefix, and CONFIG, the build type in lower
# case that names a file of the CMake package. FROM_SOURCE and FROM_BUILD: the
# documents in share/doc/deded/ that are copies of the source tree's files and of the
# build's. LINKS: each symbolic link, "=", and what it points to.
set(PROGRAMS_TREE bin/deded bin/vevtool share/bash-completion/completions/vevtool
  share/doc/deded/LICENSE share/doc/deded/README.md share/doc/deded/changelog.gz
  share/doc/deded/copyright share/doc/deded/examples/demo.vev share/man/man1/deded.1.gz
  share/man/man1/vevtool.1.gz share/vevtool/records.schema.json share/file/magic/vev
  share/mime/packages/deded.xml)
set(RUNTIME_TREE ${LIBDIR}/libvev.so.1 ${LIBDIR}/libvev.so.1.0.0
  share/doc/libvev1/changelog.gz share/doc/libvev1/copyright)
set(DEVELOPMENT_TREE include/vev.h ${LIBDIR}/cmake/vev/vevConfig.cmake
  ${LIBDIR}/cmake/vev/vevConfigVersion.cmake ${LIBDIR}/cmake/vev/vevTargets-${CONFIG}.cmake
  ${LIBDIR}/cmake/vev/vevTargets.cmake ${LIBDIR}/libvev.a ${LIBDIR}/libvev.so
  ${LIBDIR}/pkgconfig/vev.pc share/doc/libvev-dev share/man/man3/vev.3.gz)
# In python3-vev's .deb only, not in an install or the .tar.gz.
set(PYTHON_TREE share/doc/python3-vev/changelog.gz share/doc/python3-vev/copyright)
foreach(file __init__.py _archive.py _errors.py _extract.py _native.py _stream.py _text.py py.typed)
  list(APPEND PYTHON_TREE lib/python3/dist-packages/vev/${file})
endforeach()
set(INSTALL_TREE ${PROGRAMS_TREE} ${RUNTIME_TREE} ${DEVELOPMENT_TREE})
# The .tar.gz: an install, and a README at its top.
set(TARBALL_TREE ${INSTALL_TREE} README)
foreach(tree PROGRAMS_TREE RUNTIME_TREE DEVELOPMENT_TREE PYTHON_TREE INSTALL_TREE TARBALL_TREE)
  list(SORT ${tree})
endforeach()
# The .deb of each component.
set(PROGRAMS_PACKAGE deded)
set(RUNTIME_PACKAGE libvev1)
set(DEVELOPMENT_PACKAGE libvev-dev)
set(PYTHON_PACKAGE python3-vev)
set(FROM_SOURCE LICENSE README.md examples/demo.vev)
set(FROM_BUILD changelog.gz copyright)
set(LINKS ${LIBDIR}/libvev.so=libvev.so.1 ${LIBDIR}/libvev.so.1=libvev.so.1.0.0
  share/doc/libvev-dev=libvev1)
