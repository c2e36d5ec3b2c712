#!/usr/bin/env bash
# vevtool mount against extract: 1,000 small members (4 KiB of text each, method 1, in ten
# folders) read whole through a fresh mount (mount, cat every file, unmount) against
# `vevtool extract` of the same archive; then the two ways to serve reads at any offset
# (bench/mount_read_strategy) on one 8 MiB member. Writes the mount section of
# bench/RESULTS.md, in place of the one there.
# Usage: bench/mount.sh   (RUNS, default 7, and ROUNDS, default 3, as in bench/vevtool.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-7}
ROUNDS=${ROUNDS:-3}
SECTION='## vevtool mount'

for tool in hyperfine fusermount3 mountpoint; do
  command -v $tool >/dev/null || { echo "$tool not installed (make bench-deps; fuse3)" >&2; exit 1; }
done
[ -w /dev/fuse ] || { echo "no /dev/fuse: the mount cannot be timed here" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" >/dev/null
VEVTOOL=${VEVTOOL:-$PWD/build/vevtool}
PACK=$PWD/build/vevpack
V=$PWD/bench/work/mount
M=$V/mnt
trap 'mountpoint -q "$M" && fusermount3 -u "$M"; rm -rf "$V"' EXIT
rm -rf "$V" && mkdir -p "$V/parts" "$M"

python3 - "$V/parts" <<'PY'
import os, random, sys
words = "old archive member folder disk file name date time copy text data block".split()
rng = random.Random(1)
for i in range(1000):
    d = os.path.join(sys.argv[1], "d%d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    text = " ".join(rng.choice(words) for _ in range(800))[:4096]
    open(os.path.join(d, "f%04d.txt" % i), "w").write(text)
big = " ".join(rng.choice(words) for _ in range(1600000))[:8 << 20]
open(os.path.join(sys.argv[1], "big.txt"), "w").write(big)
PY
(cd "$V/parts" && "$PACK" "$V/small.vev" 1 d*/f*.txt && "$PACK" "$V/big.vev" 1 big.txt)

# extract writes over the files of the run before, so no removal is timed.
cat > "$V/extract" <<SH
#!/bin/sh
exec "$VEVTOOL" extract -q --overwrite=always -o "$V/out" "$V/small.vev"
SH
cat > "$V/mount-read" <<SH
#!/bin/sh
"$VEVTOOL" mount "$V/small.vev" "$M" &
until mountpoint -q "$M"; do sleep 0.001; done
find "$M" -type f -print0 | xargs -0 cat > /dev/null
fusermount3 -u "$M"
wait
SH
chmod +x "$V/extract" "$V/mount-read"
. "$PWD/bench/hyperfine_medians.sh"
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
mapfile -t ms < <(medians "$V/extract" "$V/mount-read")
READ_ROW="| 1,000 × 4 KiB, method 1 | ${ms[0]} | ${ms[1]} | $(ratio "${ms[1]}" "${ms[0]}") |"
read -r _ bytes once offset < <(build/mount_read_strategy "$V/big.vev" 131072)
STRATEGY_ROW="| $bytes | $once | $offset | $(ratio "$offset" "$once") |"

commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
section=$(cat <<MD
$SECTION

\`bench/mount.sh\` on $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg).
Medians in milliseconds over $ROUNDS hyperfine runs ($RUNS to $((2 * RUNS)) times each after one warm-up).
Target: reading every member through the mount within 3x \`extract\` (ratio at most 3).

| archive | \`vevtool extract\` ms | mount, \`cat\` every file, unmount ms | ratio |
|---|---|---|---|
$READ_ROW

Serving reads of 128 KiB over one member read from start to end: decoded once at the open
and copied for each read (what mount does), against decoded from the start up to each read.

| member bytes | decoded once ms | decoded up to each read ms | ratio |
|---|---|---|---|
$STRATEGY_ROW
MD
)
replace_section "$SECTION" "$section"
echo "$section"
