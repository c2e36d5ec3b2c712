# The Windows test build (the MinGW-w64 toolchain file, with a GoogleTest built for
# Windows in DEDED_TARGET_PREFIX): the end-to-end suites that need no POSIX, in one
# program beside deded.exe, one ctest test run under wine by tests/windows/run_e2e_tests.sh.
# What stays Linux-only is listed here and nowhere else, with what it needs.
#
# Whole suites left out:
#   e2e_output_paths_test.cpp  symbolic links, FIFOs and sockets at output names (wine 8
#                              makes no reparse points: README, Other systems)
#   e2e_stored_copy_test.cpp   fork, signals, file size limits, mapped windows, allocated blocks
# The unit tests, of the shared core and the Linux platform layer, run on Linux,
# arm64 and s390x only.
set(WINDOWS_E2E_SOURCES tests/e2e_command_line_test.cpp tests/e2e_console_test.cpp
  tests/e2e_damage_test.cpp tests/e2e_extract_test.cpp tests/e2e_listing_test.cpp tests/e2e_methods_test.cpp)
# Tests of those suites left out, by what they need:
set(WINDOWS_EXCLUDED_TESTS
  # /dev/full, a closed standard output, SIGPIPE when the reader has gone
  StandardOutput.AFailedWriteEndsInStatusOneWithTheReason
  StandardOutput.ExtractedFilesStayWhenTheReportIsLost
  StandardOutput.AReaderThatStopsEndsTheRunQuietly
  # /dev/stdin
  CommandLine.AnArchiveOnAPipeIsRefusedPlainly
  # a zone a run through TZ: Windows takes the system's zone (check_windows_build.py
  # runs the zones under wine, which takes it from TZ as it starts)
  Extract.FileTimesFollowTheZoneRulesOfTheirYear
  # names that differ only in case, side by side in one folder
  CommandLine.ArchiveLookupTriesTheTypedPathThenEveryCaseMatch
  # files named with control bytes, which Windows names cannot hold
  ControlBytes.TestingExtractingAndSkippedLinesShowThemAsQuestionMarks
  ControlBytes.MemberFailureLinesShowThemAsQuestionMarks)

add_executable(deded_e2e_tests ${WINDOWS_E2E_SOURCES} tests/support/run_deded_windows.cpp)
target_include_directories(deded_e2e_tests PRIVATE tests/support src)
target_link_libraries(deded_e2e_tests PRIVATE vev_writer deded_core GTest::gtest GTest::gtest_main)
# Found beside the test program, where both are built.
target_compile_definitions(deded_e2e_tests PRIVATE DEDED_BINARY="$<TARGET_FILE_NAME:deded>")
add_dependencies(deded_e2e_tests deded)
list(JOIN WINDOWS_EXCLUDED_TESTS ":" windows_excluded)
add_test(NAME windows_e2e COMMAND deded_e2e_tests --gtest_brief=1 "--gtest_filter=-${windows_excluded}")
# A run that hangs under wine ends here rather than holding CI.
set_tests_properties(windows_e2e PROPERTIES TIMEOUT 600)
