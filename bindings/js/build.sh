#!/usr/bin/env bash
# Builds dist/vev.js and dist/vev.wasm: libvev and its flat calls compiled with Debian's
# emscripten (installed when missing), through CMake's js preset.
set -euo pipefail
cd "$(dirname "$0")"
../../web/tools/ensure.sh emscripten
# Debian's emscripten runs its optimizer with the system node, which finds acorn here.
export NODE_PATH=/usr/share/nodejs
(cd ../.. && emcmake cmake --preset js >/dev/null && cmake --build --preset js -j "${JOBS:-4}")
echo "package decoder built in bindings/js/dist/"
