#!/usr/bin/env bash
# The npm package's test of a 50 MiB archive, in the web page (headless Chromium, from a
# File) and under Node (from a path), against the native `deded t` on the same machine;
# then the browser's peak memory while the page tests a 2 GiB archive from a File.
# Usage: bench/web.sh [RUNS]   (writes bench/WEB_RESULTS.md; what it holds from its first
# "## " heading on is notes, kept as they are)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-9}
WORK=bench/work/web
ARCHIVE_MB=50
mkdir -p "$WORK"
command -v hyperfine >/dev/null || web/tools/ensure.sh hyperfine
web/tools/ensure.sh chromium npm
[ -x build/vevpack ] && [ -f web/dist/deded/dist/vev.wasm ] || { echo "run make build web first" >&2; exit 1; }

# 8 MiB inputs from a fixed seed: text-like lines, and bytes of skewed frequency.
python3 - "$WORK" <<'PY'
import os, random, sys
work = sys.argv[1]
size = 8 << 20
rng = random.Random(13)
if not os.path.exists(f"{work}/text.in"):
    words = [''.join(rng.choice("etaoinshrdlucmfwypvbgk") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words[:rng.choice((60, 600, 3000))]) for _ in range(rng.randint(5, 15))) + "\n"
        out.append(line); n += len(line)
    open(f"{work}/text.in", "wb").write("".join(out).encode()[:size])
if not os.path.exists(f"{work}/binary.in"):
    weights = [1.0 / (k + 1) for k in range(256)]
    open(f"{work}/binary.in", "wb").write(bytes(rng.choices(range(256), weights, k=size)))
PY

# Each input packed once, its member repeated until the archive holds 50 MiB.
pack() {  # kind method
  local out=$WORK/$1-m$2.vev
  if [ ! -f "$out" ]; then
    build/vevpack "$out.one" "$2" "$WORK/$1.in"
    local repeat=$(( (ARCHIVE_MB * 1048576 + $(stat -c %s "$out.one") - 1) / $(stat -c %s "$out.one") ))
    build/vevpack "$out" "$2" --repeat "$repeat" "$WORK/$1.in"
    rm "$out.one"
  fi
  echo "$out"
}

ROWS=""
for input in "text 1" "binary 4"; do
  set -- $input
  archive=$(pack "$1" "$2")
  bytes=$(stat -c %s "$archive")
  members=$(( ($(build/deded l "$archive" | wc -l) - 7) ))
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/native.json" "build/deded t $archive" >/dev/null
  native=$(python3 -c "import json; print(json.load(open('$WORK/native.json'))['results'][0]['median'])")
  page=$(node web/tools/time_page.mjs "$archive" "$RUNS")
  nodejs=$(node web/tools/time_node.mjs "$archive" "$RUNS")
  ROWS+=$(python3 - "$1" "$2" "$bytes" "$members" "$native" "$page" "$nodejs" <<'PY'
import json, statistics, sys
kind, method, size, members, native = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
median = lambda runs: statistics.median(r["elapsedMs"] for r in json.loads(runs)) / 1000
page, node = median(sys.argv[6]), median(sys.argv[7])
print(f"| {kind}, method {method}, {members} members | {size / 1048576:.1f} | {native:.3f} | {page:.3f} | {node:.3f} "
      f"| {native / page:.2f}x | {native / node:.2f}x |")
PY
)$'\n'
done

# 2 GiB of one stored 8 MiB member repeated: the test reads every byte through the File.
LARGE=$WORK/large-m0.vev
[ -f "$LARGE" ] || build/vevpack "$LARGE" 0 --repeat 256 "$WORK/binary.in"
MEMORY=$(node web/tools/peak_memory.mjs "$LARGE" | python3 -c "
import json, sys
r = json.load(sys.stdin)
print(f\"| {$(stat -c %s "$LARGE") / 1073741824:.2f} GiB, 256 stored members | {r['listedBytes'] / 1048576:.0f} | {r['peakAboveBytes'] / 1048576:.1f} | {r['elapsedMs'] / 1000:.1f} |\")")

# The native binary is this tree's build/deded; the package's wasm is built from the same tree.
COMMIT=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- src web bindings/js CMakeLists.txt 2>/dev/null || COMMIT="$COMMIT with changes not committed"
NOTES=""
[ -f bench/WEB_RESULTS.md ] && NOTES=$(sed -n '/^## /,$p' bench/WEB_RESULTS.md)
{
  echo "# The npm package in the page and in Node against the native binary"
  echo
  echo "Tests of archives of about $ARCHIVE_MB MiB, made by \`bench/web.sh\` (\`make web-bench\`) with"
  echo "\`build/vevpack\` from 8 MiB inputs of a fixed seed, each member repeated. Native: the median"
  echo "of $RUNS hyperfine runs of \`build/deded t\`, built from the same tree as the package (commit"
  echo "$COMMIT). Page: the median of $RUNS runs of the Test button in headless Chromium after one"
  echo "warm-up, from the click to the result: the package's \`archive.test()\` in its worker,"
  echo "reading the File by slices. Node: the median of $RUNS runs of the package's \`open(path)\`,"
  echo "\`test()\` and \`close()\` after one warm-up, the worker's start included. Speed is native"
  echo "time over the package's; the aim is at least 0.6x. The machine is shared with other"
  echo "work, so the figures move by some 20% from one run to the next."
  echo
  echo "| Archive | MiB | Native (s) | Page (s) | Node (s) | Page speed | Node speed |"
  echo "|---|---|---|---|---|---|---|"
  printf "%s" "$ROWS"
  echo
  echo "The browser's memory while the page tests a large archive from a File: the proportional"
  echo "set size of every browser process after the listing (settled), and the most it rose"
  echo "above that during Test, sampled every 50 ms. The aim is a rise under 64 MB."
  echo
  echo "| Archive | After listing (MiB) | Peak rise during Test (MiB) | Test (s) |"
  echo "|---|---|---|---|"
  echo "$MEMORY"
  echo
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //');"
  echo "$(chromium --version 2>/dev/null | head -1), Node $(node --version),"
  echo "emscripten $(em++ --version | head -1 | grep -o '[0-9][0-9.]*' | tail -1), $(date -u +%Y-%m-%d)."
  if [ -n "$NOTES" ]; then
    echo
    printf "%s\n" "$NOTES"
  fi
} > bench/WEB_RESULTS.md
cat bench/WEB_RESULTS.md
