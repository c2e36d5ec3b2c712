#!/usr/bin/env bash
# make js-test: the Node tests and the browser test in one run, the size budget, then the
# packed tarball installed into a scratch project and used there. Needs dist/ (build.sh)
# and the native build's make_web_fixtures and vevpack in DEDED_BUILD (default build/).
set -euo pipefail
cd "$(dirname "$0")"
../../web/tools/ensure.sh chromium
# The lockfile pins every package; the browser comes from Debian, never from npm.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null
fi
node --test test/ test-browser/
node tools/size.mjs
tools/pack_check.sh
