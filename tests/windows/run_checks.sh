#!/usr/bin/env bash
# Builds deded.exe and vevtool.exe with MinGW-w64 into BUILD (default build-windows), packs its .zip,
# and runs the checks that need no POSIX under wine against the Linux build in
# DEDED_BUILD (default build, built here when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-windows}
LINUX_BUILD=${DEDED_BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DDEDED_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" 2>&1 | { grep -E "warning|error" || true; }
# Starts deded with standard output on a file that it may share for writing.
x86_64-w64-mingw32-g++ -Wall -Wextra -Wpedantic -O1 -static -o "$BUILD/run_with_stdout.exe" \
  tests/windows/run_with_stdout.cpp
cmake -S . -B "$LINUX_BUILD" >/dev/null
cmake --build "$LINUX_BUILD" -j "$JOBS" --target deded vevtool make_windows_fixtures make_web_fixtures >/dev/null

# Statically linked: only the system's own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/deded.exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "windows: deded.exe imports $imports" >&2
  exit 1
fi

(cd "$BUILD" && cpack >/dev/null)
zip="$BUILD/deded-1.0-windows-x86_64.zip"
zip_listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
top=deded-1.0-windows-x86_64
expected="$top/LICENSE $top/README.txt $top/changelog.txt $top/copyright $top/deded.exe $top/deded.txt \
$top/examples/ $top/examples/demo.vev $top/man/ $top/man/man1/ $top/man/man1/deded.1 $top/man/man1/vevtool.1 \
$top/share/ $top/share/vevtool/ $top/share/vevtool/records.schema.json $top/vevtool.exe $top/vevtool.txt "
if [ "$zip_listing" != "$expected" ]; then
  echo "windows: the .zip holds $zip_listing" >&2
  exit 1
fi
# What a Windows user opens: stripped programs, and texts in CR LF throughout.
unpacked="$BUILD/zip-check"
rm -rf "$unpacked" && mkdir -p "$unpacked" && unzip -q "$zip" -d "$unpacked"
for program in deded vevtool; do
  if x86_64-w64-mingw32-objdump -h "$unpacked/$top/$program.exe" | grep -q '\.debug'; then
    echo "windows: $program.exe in the .zip has debug sections" >&2
    exit 1
  fi
done
for text in README.txt changelog.txt deded.txt vevtool.txt; do
  if [ "$(tr -d '\r' < "$unpacked/$top/$text" | wc -c)" -ne $(($(wc -c < "$unpacked/$top/$text") - $(wc -l < "$unpacked/$top/$text"))) ]; then
    echo "windows: $text in the .zip is not CR LF throughout" >&2
    exit 1
  fi
done
if ! grep -q "vevtool" "$unpacked/$top/changelog.txt" || ! grep -q "^Copyright: " "$unpacked/$top/copyright" ||
    ! cmp -s "$unpacked/$top/examples/demo.vev" examples/demo.vev || ! grep -q "^WINDOWS" "$unpacked/$top/deded.txt"; then
  echo "windows: the .zip's changelog, copyright, demo archive or manual is not the one expected" >&2
  exit 1
fi
rm -rf "$unpacked"
# The package managers' manifests name the .zip by its SHA-256.
sha256=$(sha256sum "$zip" | cut -d' ' -f1)
if ! python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); a = m["architecture"]["64bit"]
sys.exit(0 if a["hash"] == sys.argv[2] and a["url"].endswith(sys.argv[3]) and m["bin"] == ["deded.exe", "vevtool.exe"] else 1)' \
    "$BUILD/deded.json" "$sha256" "$(basename "$zip")" ||
    ! grep -qx "    InstallerSha256: ${sha256^^}" "$BUILD/DEDED.DEDED.yaml"; then
  echo "windows: the scoop or winget manifest does not name the .zip's SHA-256 $sha256" >&2
  exit 1
fi

fixtures="$BUILD/fixtures"
rm -rf "$fixtures" && mkdir -p "$fixtures/windows" "$fixtures/web"
"$LINUX_BUILD/make_windows_fixtures" "$fixtures/windows"
"$LINUX_BUILD/make_web_fixtures" "$fixtures/web"

# A zone with daylight saving, so that both builds' local-time conversion is exercised.
export TZ=Europe/Berlin
# One prefix of our own, and one wineserver kept running for all the runs.
export WINEPREFIX="$PWD/$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server and wine's own services outlive the programs that start them: both
# are started here, before any run of the checks, with no pipe of theirs to hold.
wineserver -k </dev/null >/dev/null 2>&1 || true   # one left by an earlier run
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
wine "$BUILD/deded.exe" </dev/null >/dev/null 2>&1 || true
# The end-to-end suites built for Windows, under the same wineserver.
JOBS=$JOBS tests/windows/run_e2e_tests.sh "$BUILD"
python3 tests/windows/check_windows_build.py "$PWD/$BUILD/deded.exe" "$PWD/$LINUX_BUILD/deded" "$PWD/$fixtures/windows" \
  "$PWD/$BUILD/check" "$PWD/examples/demo.vev" "$PWD"/fuzz/corpus/*.vev "$PWD"/fuzz/corpus-found/* "$PWD/$fixtures"/*/*.vev

# vevtool.exe: static like deded.exe, and under wine against the Linux build's vevtool.
imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/vevtool.exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "windows: vevtool.exe imports $imports" >&2
  exit 1
fi
python3 tests/windows/check_vevtool_windows.py "$PWD/$BUILD/vevtool.exe" "$PWD/$LINUX_BUILD/vevtool" "$PWD/$fixtures/windows" \
  "$PWD/$BUILD/check-vevtool" "$PWD/examples/demo.vev" "$PWD"/fuzz/corpus/*.vev "$PWD"/fuzz/corpus-found/* \
  "$PWD"/fuzz/corpus-salvage/* "$PWD/$fixtures"/*/*.vev
