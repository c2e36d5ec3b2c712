# The files of an install under its prefix, the same for make install, the .deb and
# the .tar.gz. FROM_SOURCE and FROM_BUILD: the documents in share/doc/deded/ that are
# copies of the source tree's files and of the build's.
set(INSTALL_TREE bin/deded bin/vevtool share/bash-completion/completions/vevtool
  share/doc/deded/LICENSE share/doc/deded/README.md share/doc/deded/changelog.gz
  share/doc/deded/copyright share/doc/deded/examples/demo.vev share/man/man1/deded.1.gz
  share/man/man1/vevtool.1.gz)
set(FROM_SOURCE LICENSE README.md examples/demo.vev)
set(FROM_BUILD changelog.gz copyright)
