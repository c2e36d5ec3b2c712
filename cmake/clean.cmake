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
