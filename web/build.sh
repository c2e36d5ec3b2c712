#!/usr/bin/env bash
# Builds the page into web/dist/: the unchanged program compiled to WebAssembly,
# its worker, the page itself and the zip library.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure.sh emscripten npm
mkdir -p dist
# Every source of the program, main included, as the native build takes them.
sources=$(ls ../src/*/*.cpp)
# Debian's emscripten runs its optimizer with the system node, which finds acorn here.
NODE_PATH=/usr/share/nodejs em++ -std=c++17 -O3 -Wall -Wextra -Wpedantic -D_FILE_OFFSET_BITS=64 \
  -I../src $sources glue/*.cpp \
  -sMODULARIZE=1 -sEXPORT_NAME=createDeded -sENVIRONMENT=web,worker \
  -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sINVOKE_RUN=0 \
  -sEXPORTED_RUNTIME_METHODS=FS,callMain \
  -o dist/deded.js
cp page/index.html page/style.css page/favicon.svg page/app.js page/terminal.js page/zip.js page/worker.js dist/
cp node_modules/fflate/esm/browser.js dist/fflate.mjs
cp node_modules/fflate/LICENSE dist/fflate-LICENSE.txt
echo "web page built in web/dist/"
