#!/usr/bin/env bash
# vevtool convert against what it replaces: `extract` into a folder followed by `tar c`
# of that folder (and, for zip, by `zip -r`), on an archive of 2,000 members and one of a
# single large member. Writes its section at the end of bench/RESULTS.md, in place of the
# one there. Target: convert to tar at least 0.8x the speed of extract and tar c.
# Usage: bench/vevtool_convert.sh   (RUNS, default 5, and ROUNDS, default 1, as in
# bench/vevtool_jobs.sh; BUILD, default build, the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-5}
ROUNDS=${ROUNDS:-1}
BUILD=${BUILD:-build}
SECTION='## vevtool convert against extract and tar c'

for tool in hyperfine tar python3; do
  command -v $tool >/dev/null || { echo "$tool not installed (make bench-deps)" >&2; exit 1; }
done
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target vevtool vevpack >/dev/null
VEVTOOL=$PWD/$BUILD/vevtool
PACK=$PWD/$BUILD/vevpack
V=$WORK/vevtool-convert
OUT=/dev/shm/deded-bench-convert-$$
trap 'rm -rf "$OUT"' EXIT
mkdir -p "$V" "$OUT"

# 2,000 members of 50 kB in 20 folders, text and binaries in turn, and one member of
# 100 MB of text; the content is made once and kept in bench/work.
make_archives() {
  [ -s "$V/many.vev" ] && [ -s "$V/one.vev" ] && return
  echo "packing the archives (a minute or so)" >&2
  local files=$V/files
  rm -rf "$files" && mkdir -p "$files"
  python3 - "$files" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
def text(n):
    out, size = [], 0
    while size < n:
        w = rng.choice(words) + (' ' if rng.random() < 0.9 else '\r\n')
        out.append(w); size += len(w)
    return ''.join(out).encode()[:n]
def binary(n):
    block = bytes(rng.getrandbits(8) for _ in range(256))
    return b''.join(block[rng.randrange(256):] + bytes([rng.getrandbits(8)]) * rng.randint(1, 64) for _ in range(n // 100 + 1))[:n]
for i in range(2000):
    folder = os.path.join(root, 'many', 'd%02d' % (i % 20))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, 'm%04d.%s' % (i, 'txt' if i % 2 == 0 else 'bin')), 'wb').write(text(50000) if i % 2 == 0 else binary(50000))
os.makedirs(os.path.join(root, 'one'), exist_ok=True)
open(os.path.join(root, 'one', 'big.txt'), 'wb').write(text(100000000))
PY
  (cd "$files/many" && "$PACK" "$V/many.vev" 1 d*/*)
  (cd "$files/one" && "$PACK" "$V/one.vev" 1 big.txt)
  rm -rf "$files"
}
make_archives

. "$PWD/bench/hyperfine_medians.sh"
judge() {   # baseline ms, convert ms
  python3 -c '
import sys
base, ms = map(float, sys.argv[1:])
print("%.2fx | %s" % (base / ms, "pass" if base / ms >= 0.8 else "FAIL"))' "$1" "$2"
}
reference() {   # baseline ms, convert ms
  python3 -c 'import sys; b, m = map(float, sys.argv[1:]); print("%.2fx" % (b / m))' "$1" "$2"
}

ROWS=""
for name in many one; do
  archive=$V/$name.vev
  x=$OUT/x
  echo "convert rows: $name.vev" >&2
  mapfile -t ms < <(medians --prepare "rm -rf $x $OUT/a.tar $OUT/a.zip $OUT/b.tar $OUT/b.zip" \
    "$VEVTOOL convert $archive -o $OUT/a.tar" \
    "sh -c '$VEVTOOL extract -q $archive -o $x && tar cf $OUT/b.tar -C $x .'" \
    "$VEVTOOL convert $archive -o $OUT/a.zip" \
    "sh -c '$VEVTOOL extract -q $archive -o $x && cd $x && zip -q -r -6 $OUT/b.zip .'")
  ROWS+="| $name.vev | tar | ${ms[0]} | ${ms[1]} | $(judge "${ms[1]}" "${ms[0]}") |"$'\n'
  ROWS+="| $name.vev | zip, deflate level 6 | ${ms[2]} | ${ms[3]} | $(reference "${ms[3]}" "${ms[2]}") | (for reference) |"$'\n'
done

commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
load=$(cut -d' ' -f1-3 /proc/loadavg)
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
section=$(cat <<MD
$SECTION

\`bench/vevtool_convert.sh\` on $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores ($model); load
average at the end: $load. \`many.vev\`: 2000 members of 50000 bytes (text and binaries in turn,
method 1) in 20 folders, $(stat -c %s "$V/many.vev") bytes; \`one.vev\`: one member of 100000000 bytes of
text (method 1), $(stat -c %s "$V/one.vev") bytes. Medians in milliseconds over $ROUNDS hyperfine runs
($RUNS to $((2 * RUNS)) times each after one warm-up), every output in /dev/shm and removed before each
run. \`convert\` uses its default threads; the other side is \`extract -q -o DIR\` and then
\`tar cf OUT -C DIR .\` (\`zip -q -r -6\` for zip). Speed is the other side's time over
\`convert\`'s; target for tar: at least 0.80x.

| archive | output | \`convert\` ms | \`extract\` and \`tar c\` / \`zip -r\` ms | speed | result |
|---|---|---|---|---|---|
${ROWS}
MD
)
python3 - bench/RESULTS.md "$SECTION" "$section" <<'PY'
import sys
path, title, section = sys.argv[1:]
text = open(path).read()
at = text.find('\n' + title + '\n')
if at >= 0:
    after = text.find('\n## ', at + 1)
    text = text[:at + 1] + (text[after + 1:] if after >= 0 else '')
open(path, 'w').write(text.rstrip('\n') + '\n\n' + section + '\n')
PY
echo "$section"
