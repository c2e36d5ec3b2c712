#!/usr/bin/env bash
# Builds the page into web/dist/: the unchanged program compiled to WebAssembly,
# its worker, the page itself and the zip library.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure.sh emscripten npm
mkdir -p dist
# The program as the native build makes it, from the same CMake source list, with the
# web glue and link settings CMake adds under emscripten; deded.js and deded.wasm land
# in dist/. Debian's emscripten runs its optimizer with the system node, which finds
# acorn here.
export NODE_PATH=/usr/share/nodejs
(cd .. && emcmake cmake --preset web >/dev/null && cmake --build --preset web -j "${JOBS:-4}")
cp page/index.html page/style.css page/favicon.svg page/app.js page/terminal.js page/zip.js page/worker.js dist/
cp node_modules/fflate/esm/browser.js dist/fflate.mjs
cp node_modules/fflate/LICENSE dist/fflate-LICENSE.txt
echo "web page built in web/dist/"
