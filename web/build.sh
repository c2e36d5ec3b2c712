#!/usr/bin/env bash
# Builds the page into web/dist/: the page itself, the deded npm package (bindings/js)
# with its WebAssembly decoder in deded/, and the zip library. The package's Node-only
# files stay out.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure.sh emscripten npm
JOBS=${JOBS:-4} ../bindings/js/build.sh >/dev/null
rm -rf dist
mkdir -p dist/deded/dist
cp page/index.html page/style.css page/favicon.svg page/app.js page/dostext.js page/zip.js dist/
(cd ../bindings/js && cp index.js archive.js codepages.js worker.js worker-core.js ../../web/dist/deded/ &&
  cp dist/vev.js dist/vev.wasm ../../web/dist/deded/dist/)
cp node_modules/fflate/esm/browser.js dist/fflate.mjs
cp node_modules/fflate/LICENSE dist/fflate-LICENSE.txt
echo "web page built in web/dist/"
