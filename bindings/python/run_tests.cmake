# Runs the Python module's tests with the first interpreter that has pytest:
#   cmake -DLIBRARY=libvev.so.1 -DTOOLS=DIR -DTESTS=DIR [-DPYTHON=python3] -P run_tests.cmake
# pytest comes from Debian (python3-pytest), for /usr/bin/python3; the python3 first on
# PATH may be another Python, without it.
find_program(PATH_PYTHON3 python3)
set(candidates ${PYTHON} ${PATH_PYTHON3} /usr/bin/python3)
list(REMOVE_DUPLICATES candidates)
set(chosen "")
foreach(python IN LISTS candidates)
  execute_process(COMMAND "${python}" -c "import pytest" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing EQUAL 0)
    set(chosen "${python}")
    break()
  endif()
endforeach()
if(NOT chosen)
  string(REPLACE ";" ", " tried "${candidates}")
  message(FATAL_ERROR "The Python module's tests need pytest, which none of ${tried} has: "
    "install the Debian package python3-pytest (apt-get install python3-pytest).")
endif()
# No cache or bytecode left in the source tree.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "VEV_LIBRARY=${LIBRARY}" "VEV_TOOLS=${TOOLS}" PYTHONDONTWRITEBYTECODE=1
    "${chosen}" -m pytest -q -p no:cacheprovider "${TESTS}"
  RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "The Python module's tests failed (pytest: ${failed}).")
endif()
