#!/usr/bin/env bash
# deded side by side with its peers on the same content, in ROUNDS hyperfine runs per row;
# writes bench/RESULTS.md. Installs nothing: `make bench-deps` does.
# Usage: bench/run.sh   (DEDED=path compares another deded binary; RUNS=n, the least number of runs
# of a command in a round, default 7; ROUNDS=n, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-7}
ROUNDS=${ROUNDS:-3}
MEMBERS=2000
MEMBER_SIZE=26624
SIZE=$((MEMBERS * MEMBER_SIZE))   # 53,248,000 bytes in either shape
mkdir -p "$WORK"

if ! command -v hyperfine >/dev/null; then
  echo "hyperfine not installed: run make bench-deps" >&2
  exit 1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" >/dev/null
DEDED=${DEDED:-$PWD/build/deded}
PACK=$PWD/build/vevpack

# Text-like input: English-like words and numbers from a fixed seed.
if [ ! -f "$WORK/text.bin" ] || [ "$(stat -c %s "$WORK/text.bin")" -ne "$SIZE" ]; then
  python3 - "$WORK/text.bin" "$SIZE" <<'PY'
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
if [ ! -f "$WORK/binary.bin" ] || [ "$(stat -c %s "$WORK/binary.bin")" -ne "$SIZE" ]; then
  # head stops the pipe early on purpose.
  (find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +20k 2>/dev/null | sort |
    xargs cat 2>/dev/null | head -c "$SIZE" > "$WORK/binary.bin") || true
fi

# Both shapes hold the same bytes: one member of all of it, or MEMBERS of MEMBER_SIZE.
# The peers get the same shapes: one gzip stream or MEMBERS concatenated ones, one
# file or MEMBERS files (for cp and tar).
echo "preparing archives (the first run encodes for a few minutes)" >&2
for kind in text binary; do
  parts=$WORK/$kind-parts
  if [ ! -d "$parts" ]; then
    mkdir -p "$parts.tmp" && (cd "$parts.tmp" && split -b $MEMBER_SIZE -d -a 4 "$WORK/$kind.bin" p) && mv "$parts.tmp" "$parts"
  fi
  [ -f "$WORK/$kind-one.gz" ] || gzip -6 -c "$WORK/$kind.bin" > "$WORK/$kind-one.gz"
  [ -f "$WORK/$kind-many.gz" ] || for f in "$parts"/p*; do gzip -6 -c "$f"; done > "$WORK/$kind-many.gz"
  [ -f "$WORK/$kind-one.tar" ] || tar cf "$WORK/$kind-one.tar" -C "$WORK" "$kind.bin"
  [ -f "$WORK/$kind-many.tar" ] || tar cf "$WORK/$kind-many.tar" -C "$WORK" "$kind-parts"
  for method in 1 4 0; do
    [ -f "$WORK/$kind-m$method-one.vev" ] || "$PACK" "$WORK/$kind-m$method-one.vev" $method "$WORK/$kind.bin" &
    [ -f "$WORK/$kind-m$method-many.vev" ] || "$PACK" "$WORK/$kind-m$method-many.vev" $method "$parts"/p* &
  done
  wait
done

have() { command -v "$1" >/dev/null; }
# The median of one command's runs over all rounds of a row.
median() {
  python3 -c "
import glob, json, statistics, sys
times = []
for path in sorted(glob.glob(sys.argv[1] + '-*.json')):
    times += json.load(open(path))['results'][int(sys.argv[2])]['times']
print(statistics.median(times))" "$1" "$2"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
mbps() { python3 -c "import sys; print('%.0f' % ($SIZE / 1e6 / float(sys.argv[1])))" "$1"; }
ratio() { python3 -c "import sys; print('%.2fx' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

OUT=$WORK/out
# One row: deded and the peers that exist, in one hyperfine run; prints a table row.
# Arguments: label, deded command, prepare command, then "name|command" peers.
run_row() {
  local label=$1 deded_cmd=$2 prepare=$3
  shift 3
  local cmds=("$deded_cmd") names=() cells=() peer
  for peer in "$@"; do
    local name=${peer%%|*} cmd=${peer#*|}
    names+=("$name")
    if have "${cmd%% *}"; then cmds+=("$cmd"); else cmds+=(""); fi
  done
  local args=() c
  for c in "${cmds[@]}"; do [ -n "$c" ] && args+=("$c"); done
  # T rows need no shell (stored members take milliseconds); X rows cd and clean up.
  local how=(-N)
  [ "$prepare" = true ] || how=(--prepare "$prepare")
  # Rounds one after another, each with every command: a slow minute of the machine
  # then weighs on all commands alike, not on the one that ran in it.
  rm -f "$WORK"/row-*.json
  local round
  for ((round = 1; round <= ROUNDS; round++)); do
    hyperfine "${how[@]}" --warmup 1 --min-runs "$RUNS" --max-runs $((2 * RUNS)) \
      --export-json "$WORK/row-$round.json" "${args[@]}" >/dev/null
  done
  local deded_median index=1 i
  deded_median=$(median "$WORK/row" 0)
  for ((i = 1; i < ${#cmds[@]}; i++)); do
    if [ -n "${cmds[$i]}" ]; then
      local m
      m=$(median "$WORK/row" $index)
      index=$((index + 1))
      cells+=("$(mbps "$m") MB/s, deded $(ratio "$m" "$deded_median")")
    else
      cells+=("not installed")
    fi
  done
  local peak
  peak=$(cd "$OUT" && peak_kib sh -c "$deded_cmd")
  local joined="" cell
  for cell in "${cells[@]}"; do joined+=" | $cell"; done
  echo "| $label | $(mbps "$deded_median")$joined | $peak KiB |"
}

T_ROWS=""
X_ROWS=""
for kind in text binary; do
  for shape in one many; do
    what="$kind, $([ $shape = one ] && echo "one member" || echo "$MEMBERS members")"
    for method in 1 4 0; do
      label=$([ $method = 1 ] && echo "methods 1-3" || ([ $method = 4 ] && echo "method 4" || echo "stored"))
      archive=$WORK/$kind-m$method-$shape.vev
      echo "row: $label, $what" >&2
      mkdir -p "$OUT"
      T_ROWS+=$(run_row "$label, $what" "$DEDED t $archive" "true" \
        "gzip|gzip -t $WORK/$kind-$shape.gz" "pigz|pigz -t $WORK/$kind-$shape.gz" \
        "libdeflate|libdeflate-gunzip -t $WORK/$kind-$shape.gz" "cat|cat $archive")$'\n'
      if [ $shape = one ]; then source_files=$WORK/$kind.bin; else source_files=$WORK/$kind-parts; fi
      X_ROWS+=$(run_row "$label, $what" "cd $OUT && $DEDED x $archive" "rm -rf $OUT && mkdir -p $OUT" \
        "cp|cp -r $source_files $OUT/" "tar|tar xf $WORK/$kind-$shape.tar -C $OUT")$'\n'
    done
  done
done
rm -rf "$OUT"

# Memory must not grow with the archive: the smallest archive and the largest one.
: > "$WORK/empty"
"$PACK" "$WORK/smallest.vev" 0 "$WORK/empty"
small_peak=$(peak_kib "$DEDED" t "$WORK/smallest.vev")
small_size=$(stat -c %s "$WORK/smallest.vev")
largest=$(ls -S "$WORK"/*.vev | head -n 1)
large_peak=$(peak_kib "$DEDED" t "$largest")
large_size=$(stat -c %s "$largest")

crc_table=$(./build/crc32_speed 64)
scan_table=$(./build/salvage_scan_speed 100)
ratios=""
for kind in text binary; do
  gz=$(stat -c %s "$WORK/$kind-one.gz")
  for method in 1 4; do
    v=$(stat -c %s "$WORK/$kind-m$method-one.vev")
    ratios+="| $kind | $method | $v | $gz | $(python3 -c "print('%.3f' % ($v / $gz))") |"$'\n'
  done
done
commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
load=$(cut -d' ' -f1-3 /proc/loadavg)

cat > bench/RESULTS.md <<MD
# Benchmark results

\`make bench\` (bench/run.sh) on $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores,
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -m).
Load average at the end: $load. Single figures move by some percent between runs.

Every row is $ROUNDS hyperfine runs in a row of deded and its peers on the same content: $SIZE bytes of
text or of binaries, either as one member (one gzip stream, one file) or as $MEMBERS members
of $MEMBER_SIZE bytes ($MEMBERS concatenated gzip streams, $MEMBERS files). In each run every
command runs $RUNS to $((2 * RUNS)) times after one warm-up; the figures are medians over the runs
of all $ROUNDS, so a slow minute of this shared machine weighs on every command alike. MB/s is 10^6 bytes of original data per second, also for the peers
(for \`cat\`, of the archive's bytes). "deded 1.50x" means deded needs 1/1.5 of the peer's time.
Peak RSS is deded's. gzip streams are \`gzip -6\`.

## T: test

| row | deded MB/s | \`gzip -t\` | \`pigz -t\` | \`libdeflate-gunzip -t\` | \`cat archive\` | peak RSS |
|---|---|---|---|---|---|---|
${T_ROWS}
## X: extract into an empty directory

\`cp -r\` copies the original file or files, \`tar xf\` extracts them from a tar; both write
what deded writes.

| row | deded MB/s | \`cp\` | \`tar x\` | peak RSS |
|---|---|---|---|---|
${X_ROWS}
## Memory with archive size

| archive | bytes | peak RSS of \`deded t\` |
|---|---|---|
| smallest (one empty member) | $small_size | $small_peak KiB |
| largest of the benchmark | $large_size | $large_peak KiB |

## CRC-32 engines (bench/crc32_speed)

${crc_table}

## Salvage scanner across damaged bytes (bench/salvage_scan_speed)

From offset 0 to the one sound header after the damaged bytes, in a plain file in
the page cache; the best of three runs.

${scan_table}

## Test encoder against \`gzip -6\` (one-member shape)

| content | method | archive bytes | gzip -6 bytes | archive / gzip |
|---|---|---|---|---|
${ratios}
MD
cat bench/RESULTS.md
