#!/usr/bin/env bash
# Builds the end-to-end suites for Windows into BUILD/tests, over a GoogleTest built
# for MinGW-w64 from Debian's source, and runs them under wine (cmake/windows_tests.cmake
# says which, and why the others stay Linux-only). run_checks.sh calls it with its
# prefix prepared and its wineserver running, and TZ set.
#   tests/windows/run_e2e_tests.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-windows}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
toolchain="$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake"

JOBS=$JOBS .ci/googletest "$toolchain" "$BUILD"
cmake -S . -B "$BUILD/tests" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DDEDED_TARGET_PREFIX="$PWD/$BUILD/googletest-install" >/dev/null
cmake --build "$BUILD/tests" -j "$JOBS" 2>&1 | { grep -E "warning|error" || true; }
# Wine's services outlive the program that starts them, and would hold ctest's
# pipe: a first run starts them, with no pipe of theirs (run_checks.sh has done so).
wine "$BUILD/tests/deded.exe" </dev/null >/dev/null 2>&1 || true
log="$BUILD/tests/ctest.log"
if ! ctest --test-dir "$BUILD/tests" -V >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
echo "windows: end-to-end suites under wine: $(grep -o '\[  PASSED  \] [0-9]* tests' "$log" | cut -c14-) passed"
grep -E "tests passed|tests failed" "$log"
