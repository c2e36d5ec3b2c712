# The C API's tests (tests/api/): plain C99 over libvev, on the archives that
# make_api_fixtures writes before them. The groups of api_tests run as tests of
# their own against the shared library, all of them once more against the static
# one; the thread tests carry the label threads (the tsan preset runs only them).
enable_language(C)

set(API_FIXTURE_DIR "${CMAKE_BINARY_DIR}/api-fixtures")
add_test(NAME api_fixtures COMMAND make_api_fixtures "${API_FIXTURE_DIR}")
set_tests_properties(api_fixtures PROPERTIES FIXTURES_SETUP api_fixtures)

add_library(vev_api_check STATIC tests/api/api_check.c tests/api/fixture_cases.c tests/api/walk_trace.c)
target_include_directories(vev_api_check PUBLIC include tests/api)
target_compile_definitions(vev_api_check PUBLIC _POSIX_C_SOURCE=200809L API_FIXTURE_DIR="${API_FIXTURE_DIR}")
set_target_properties(vev_api_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

set(API_TEST_SOURCES tests/api/api_tests.c tests/api/walk_tests.c tests/api/read_tests.c tests/api/oracle_tests.c)
set(API_TEST_GROUPS status_texts arguments fixtures stored_texts sources end_and_rewind foreign_members
  buffers write_callback read_callbacks open_failures extract_oracle salvage)

# The cross builds link every program statically (run under qemu-user without the
# target's loader): there the tests of the shared library take the static one.
set(API_SHARED_LIBRARY vev)
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(API_SHARED_LIBRARY vev_static)
endif()

# api_test_program(NAME LIBRARY SOURCE...): a C test program over the shared or static library.
function(api_test_program name library)
  if(library STREQUAL "vev")
    set(library ${API_SHARED_LIBRARY})
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vev_api_check ${library})
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  # The static library is C++ inside: its runtime comes with the C++ linker. So do
  # the C++ parts of the sanitizers' runtimes that a sanitized shared library calls.
  if(library STREQUAL "vev_static" OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

foreach(variant vev vev_static)
  set(program api_tests)
  if(variant STREQUAL "vev_static")
    set(program api_tests_static)
  endif()
  api_test_program(${program} ${variant} ${API_TEST_SOURCES})
  target_compile_definitions(${program} PRIVATE
    DEDED_BINARY="$<TARGET_FILE:deded>" VEVTOOL_BINARY="$<TARGET_FILE:vevtool>"
    DEDED_RUN_PREFIX="${DEDED_RUN_PREFIX}")
  add_dependencies(${program} deded vevtool)
endforeach()
foreach(group ${API_TEST_GROUPS})
  add_test(NAME api.${group} COMMAND api_tests ${group})
  set_tests_properties(api.${group} PROPERTIES FIXTURES_REQUIRED api_fixtures)
endforeach()
add_test(NAME api_static COMMAND api_tests_static)
set_tests_properties(api_static PROPERTIES FIXTURES_REQUIRED api_fixtures)

# Allocations that fail one at a time, or all from one on; skipped (77) under the
# sanitizers. Its malloc stands in for the C library's, which a static link cannot have.
if(API_SHARED_LIBRARY STREQUAL "vev")
  api_test_program(api_alloc_tests vev tests/api/alloc_failure_tests.c)
  target_compile_options(api_alloc_tests PRIVATE -fno-builtin)
  add_test(NAME api.alloc_failures COMMAND api_alloc_tests)
  set_tests_properties(api.alloc_failures PROPERTIES FIXTURES_REQUIRED api_fixtures SKIP_RETURN_CODE 77)
endif()

api_test_program(api_thread_tests vev tests/api/thread_tests.c)
target_link_libraries(api_thread_tests PRIVATE Threads::Threads)
foreach(mode different same_file same_memory)
  foreach(threads 2 8)
    add_test(NAME api_threads.${mode}.${threads} COMMAND api_thread_tests ${mode} ${threads})
    set_tests_properties(api_threads.${mode}.${threads} PROPERTIES
      FIXTURES_REQUIRED api_fixtures LABELS threads)
  endforeach()
endforeach()
