#!/usr/bin/env bash
# Installs what the web page needs when it is missing:
#   ensure.sh [emscripten] [chromium] [hyperfine] [npm]
set -euo pipefail
cd "$(dirname "$0")/.."

apt_install() {
  local as_root=""
  [ "$(id -u)" -eq 0 ] || as_root=sudo
  echo "installing $*"
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y "$@" >/dev/null 2>&1 ||
    { $as_root apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y "$@" >/dev/null; }
}

for need in "$@"; do
  case $need in
    emscripten) command -v em++ >/dev/null || apt_install emscripten ;;
    chromium) command -v "${CHROMIUM:-chromium}" >/dev/null || apt_install chromium ;;
    hyperfine) command -v hyperfine >/dev/null || apt_install hyperfine ;;
    npm)
      # The lockfile pins every package; browsers come from Debian, never from npm.
      if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null
      fi ;;
    *) echo "ensure.sh: unknown need $need" >&2; exit 2 ;;
  esac
done
