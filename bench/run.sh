#!/usr/bin/env bash
# Throughput of `deded t` against `gzip -t` on the same data, and peak memory.
# Usage: bench/run.sh [MEGABYTES]   (default 64; writes bench/work/ and bench/RESULTS.md)
set -euo pipefail
cd "$(dirname "$0")/.."
MB=${1:-64}
WORK=bench/work
mkdir -p "$WORK"

if ! command -v hyperfine >/dev/null; then
  echo "installing hyperfine"
  (apt-get install -y hyperfine >/dev/null 2>&1 || sudo apt-get install -y hyperfine >/dev/null 2>&1) ||
    { apt-get update >/dev/null 2>&1 && apt-get install -y hyperfine >/dev/null; }
fi

make build >/dev/null
DEDED=$PWD/build/deded
PACK=$PWD/build/vevpack
BYTES=$((MB * 1024 * 1024))

# Text-like input: English-like words and numbers from a fixed seed.
if [ ! -f "$WORK/text.bin" ] || [ "$(stat -c %s "$WORK/text.bin")" -ne "$BYTES" ]; then
  python3 - "$WORK/text.bin" "$BYTES" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = ("the of and to in is that it was for on are as with his they at be this from have or by one had "
         "not but what all were when we there can an your which their said if do will each about how up out "
         "them then she many some so these would other into has more her two like him see time could no make "
         "than first been its who now people my made over did down only way find use may water long little "
         "very after words called just where most know archive member header window decoder table").split()
out, n = [], 0
while n < size:
    line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
    if rng.random() < 0.2:
        line += " %d" % rng.randint(0, 99999)
    line += ".\n"
    out.append(line); n += len(line)
open(path, "wb").write("".join(out).encode()[:size])
PY
fi
# Binary-like input: program and library files of this machine.
if [ ! -f "$WORK/binary.bin" ] || [ "$(stat -c %s "$WORK/binary.bin")" -ne "$BYTES" ]; then
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +20k 2>/dev/null | sort |
    xargs cat 2>/dev/null | head -c "$BYTES" > "$WORK/binary.bin"
fi

for kind in text binary; do
  [ -f "$WORK/$kind-m1.vev" ] || "$PACK" "$WORK/$kind-m1.vev" 1 "$WORK/$kind.bin"
  [ -f "$WORK/$kind-m4.vev" ] || "$PACK" "$WORK/$kind-m4.vev" 4 "$WORK/$kind.bin"
  [ -f "$WORK/$kind.gz" ] || gzip -6 -c "$WORK/$kind.bin" > "$WORK/$kind.gz"
done

mean_of() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][${2}]['mean'])" "$1"; }
peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
mbps() { python3 -c "print('%.1f' % ($BYTES / 1048576 / $1))"; }

ROWS=""
for kind in text binary; do
  hyperfine -N --warmup 1 --runs 5 --export-json "$WORK/$kind.json" \
    "$DEDED t $WORK/$kind-m1.vev" "$DEDED t $WORK/$kind-m4.vev" "gzip -t $WORK/$kind.gz" >/dev/null
  m1=$(mean_of "$WORK/$kind.json" 0); m4=$(mean_of "$WORK/$kind.json" 1); gz=$(mean_of "$WORK/$kind.json" 2)
  for row in "method 1|$m1|$WORK/$kind-m1.vev" "method 4|$m4|$WORK/$kind-m4.vev"; do
    IFS='|' read -r label mean archive <<<"$row"
    ratio=$(python3 -c "print('%.2f' % ($gz / $mean))")
    peak=$(peak_kb "$DEDED" t "$archive")
    size=$(stat -c %s "$archive")
    ROWS+="| $kind | \`deded t\`, $label | $size | $(mbps "$mean") | $(mbps "$gz") | $ratio | $peak KiB |"$'\n'
  done
done

# Memory must not grow with the archive: 1 MB and 1 GB archives of incompressible members.
head -c 1048576 /dev/urandom > "$WORK/random-1m.bin"
"$PACK" "$WORK/small.vev" 1 "$WORK/random-1m.bin"
"$PACK" "$WORK/large.vev" 1 --repeat 1024 "$WORK/random-1m.bin"
small_peak=$(peak_kb "$DEDED" t "$WORK/small.vev")
large_peak=$(peak_kb "$DEDED" t "$WORK/large.vev")
large_size=$(stat -c %s "$WORK/large.vev")
small_size=$(stat -c %s "$WORK/small.vev")
rm -f "$WORK/large.vev"
flat=$([ $((large_peak - small_peak)) -le 1024 ] && [ $((small_peak - large_peak)) -le 1024 ] && echo yes || echo NO)

cat > bench/RESULTS.md <<MD
# Benchmark results

Produced by \`make bench\` (bench/run.sh) on $(date -u +%Y-%m-%d), $(nproc) cores,
$(uname -m), input ${MB} MiB each. Throughput is MiB of original data per second,
mean of 5 runs by hyperfine; a speed ratio above 1 means deded is faster.

| input | command | archive bytes | deded MiB/s | \`gzip -t\` MiB/s | speed ratio (deded / gzip) | deded peak RSS |
|---|---|---|---|---|---|---|
${ROWS}
## Memory with archive size

| archive | bytes | peak RSS of \`deded t\` |
|---|---|---|
| 1 MB (one incompressible member, method 1) | $small_size | $small_peak KiB |
| 1 GB (1024 such members) | $large_size | $large_peak KiB |

Within 1 MiB of each other: $flat
MD
cat bench/RESULTS.md
[ "$flat" = yes ]
