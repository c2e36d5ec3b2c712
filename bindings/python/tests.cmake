# The Python module's tests (bindings/python/tests) against this build's libvev.so.1 and
# tools. Not where this Python cannot load the library: cross builds, sanitizer builds
# (whose library wants the sanitizers' runtimes) and systems without a shared library.
if(TARGET vev AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME python.vev
    COMMAND "${CMAKE_COMMAND}" -DLIBRARY=$<TARGET_SONAME_FILE:vev> -DTOOLS=$<TARGET_FILE_DIR:vevpack>
      -DTESTS=${CMAKE_CURRENT_LIST_DIR}/tests "-DPYTHON=${Python3_EXECUTABLE}"
      -P "${CMAKE_CURRENT_LIST_DIR}/run_tests.cmake")
endif()
