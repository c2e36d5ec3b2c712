# Removes the files that the last install put in place, as its manifest lists them,
# and the documentation folders when that leaves them empty. The manifest leaves DESTDIR
# out, so an install into DESTDIR is removed with the same DESTDIR.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} not found (run the install first)")
endif()
file(STRINGS "${MANIFEST}" installed_files)
foreach(installed ${installed_files})
  set(installed "$ENV{DESTDIR}${installed}")
  if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
    message(STATUS "Removing ${installed}")
    file(REMOVE "${installed}")
  else()
    message(STATUS "Already gone: ${installed}")
  endif()
  # The project's own folders go once they are empty: the documentation folders and
  # the CMake package's; rmdir leaves a folder that still holds anything.
  get_filename_component(folder "${installed}" DIRECTORY)
  while(folder MATCHES "/(doc/deded(/examples)?|doc/libvev1|cmake/vev)$" AND IS_DIRECTORY "${folder}")
    execute_process(COMMAND rmdir "${folder}" ERROR_QUIET)
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
