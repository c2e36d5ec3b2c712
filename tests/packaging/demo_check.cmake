# The demo tool writes examples/demo.vev byte for byte, so that make demo leaves the
# committed archive, and the README's examples of it, as they are.
separate_arguments(run_prefix UNIX_COMMAND "${RUN_PREFIX}")
execute_process(COMMAND ${run_prefix} "${TOOL}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed with status ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${DEMO}" RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "make demo would change ${DEMO} (the new archive is ${OUTPUT}): "
    "an encoder the demo tool uses now writes other bytes; pin its settings in make_demo_archive.cpp")
endif()
file(REMOVE "${OUTPUT}")
