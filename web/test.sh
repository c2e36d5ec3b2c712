#!/usr/bin/env bash
# The browser tests: the page in Debian's headless Chromium against the native build.
# Needs the native build (deded, vevtool, vevpack, make_web_fixtures) in DEDED_BUILD (default build/).
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure.sh chromium npm
node --test test/
