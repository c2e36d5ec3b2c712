# One fuzz target for FUZZ_SECONDS (environment, default 60) from its kept inputs:
#   cmake -DFUZZER=path -DWORK=build-folder -DINPUTS=folder,folder... -P run_fuzzer.cmake
# New inputs go to WORK/corpus-<target>, crashes to WORK/<target>-*, the log to
# WORK/<target>.log.
set(seconds 60)
if(DEFINED ENV{FUZZ_SECONDS} AND NOT "$ENV{FUZZ_SECONDS}" STREQUAL "")
  set(seconds "$ENV{FUZZ_SECONDS}")
endif()
get_filename_component(target "${FUZZER}" NAME)
string(REPLACE "," ";" inputs "${INPUTS}")
set(log "${WORK}/${target}.log")
file(MAKE_DIRECTORY "${WORK}/corpus-${target}")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${seconds} -max_len=70000 -timeout=10
    -artifact_prefix=${WORK}/${target}- -print_final_stats=1 "${WORK}/corpus-${target}" ${inputs}
  OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE status)
# The final figures (ctest -V shows them), or the fault with what led to it.
if(status EQUAL 0)
  execute_process(COMMAND tail -n 12 "${log}")
else()
  execute_process(COMMAND tail -n 60 "${log}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${target} found a fault (status ${status}); its log is ${log}")
endif()
