# make clean: removes the build folder of every configure preset, as
# CMakePresets.json names them.
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${source_dir}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON folder ERROR_VARIABLE none GET "${presets}" configurePresets ${i} binaryDir)
  if(NOT none)
    string(REPLACE "\${sourceDir}" "${source_dir}" folder "${folder}")
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
# The cross builds, which take toolchain files rather than presets.
foreach(folder build-windows build-aarch64 build-s390x build-aarch64-portable)
  file(REMOVE_RECURSE "${source_dir}/${folder}")
endforeach()
