#!/usr/bin/env bash
# deded side by side with its peers on the same content, in ROUNDS hyperfine runs per row;
# writes bench/RESULTS.md. Installs nothing: `make bench-deps` does.
# Usage: bench/run.sh   (DEDED=path compares another deded binary; RUNS=n, the least number of runs
# of a command in a round, default 7; ROUNDS=n, default 3; LARGE=0 leaves out the 1 GiB rows)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-7}
ROUNDS=${ROUNDS:-3}
LARGE=${LARGE:-1}
MEMBERS=2000
MEMBER_SIZE=26624
SIZE=$((MEMBERS * MEMBER_SIZE))   # 53,248,000 bytes in either shape
LARGE_SIZE=$((1 << 30))
FOLIO=$((2 << 20))                # the page cache's large folios
mkdir -p "$WORK"

if ! command -v hyperfine >/dev/null; then
  echo "hyperfine not installed: run make bench-deps" >&2
  exit 1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" >/dev/null
DEDED=${DEDED:-$PWD/build/deded}
PACK=$PWD/build/vevpack
have() { command -v "$1" >/dev/null; }

# Text: the machine's own prose (licence texts, manual pages, /usr/share/doc), in a
# fixed order; files with control bytes or that are not UTF-8 are left out.
if [ ! -f "$WORK/text.bin" ] || [ "$(stat -c %s "$WORK/text.bin")" -ne "$SIZE" ]; then
  python3 - "$WORK/text.bin" "$SIZE" <<'PY'
import glob, gzip, os, sys
path, size = sys.argv[1], int(sys.argv[2])
def candidates():
    yield from sorted(glob.glob('/usr/share/common-licenses/*'))
    yield from sorted(glob.glob('/usr/share/man/man[1-8]/*.gz'))
    for root, dirs, files in sorted(os.walk('/usr/share/doc')):
        dirs.sort()
        yield from (os.path.join(root, name) for name in sorted(files))
out, n = [], 0
for f in candidates():
    if os.path.islink(f) or not os.path.isfile(f):
        continue
    try:
        data = open(f, 'rb').read()
        if f.endswith('.gz'):
            data = gzip.decompress(data)
        data.decode('utf-8')
    except Exception:
        continue
    if not data or any(b < 9 or 13 < b < 32 for b in data[:4096]) or b'\0' in data:
        continue
    out.append(data); n += len(data)
    if n >= size:
        break
data = b''.join(out)[:size]
if len(data) < size:
    sys.exit('not enough text on this machine: %d bytes' % len(data))
open(path, 'wb').write(data)
PY
fi
# Binaries: program and library files of this machine.
if [ ! -f "$WORK/binary.bin" ] || [ "$(stat -c %s "$WORK/binary.bin")" -ne "$SIZE" ]; then
  # head stops the pipe early on purpose.
  (find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +20k 2>/dev/null | sort |
    xargs cat 2>/dev/null | head -c "$SIZE" > "$WORK/binary.bin") || true
fi
# The former synthetic text, for one extra row: words of a small list from a fixed seed.
if [ ! -f "$WORK/synthetic.bin" ] || [ "$(stat -c %s "$WORK/synthetic.bin")" -ne "$SIZE" ]; then
  python3 - "$WORK/synthetic.bin" "$SIZE" <<'PY'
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

# Both shapes hold the same bytes: one member of all of it, or MEMBERS of MEMBER_SIZE.
# The peers get the same shapes: one gzip stream or MEMBERS concatenated ones, one
# file or MEMBERS files (for cp and tar).
echo "preparing archives (the first run takes a few minutes)" >&2
for kind in text binary synthetic; do
  parts=$WORK/$kind-parts
  if [ ! -d "$parts" ]; then
    mkdir -p "$parts.tmp" && (cd "$parts.tmp" && split -b $MEMBER_SIZE -d -a 4 "$WORK/$kind.bin" p) && mv "$parts.tmp" "$parts"
  fi
  [ -f "$WORK/$kind-many.gz" ] || for f in "$parts"/p*; do gzip -6 -c "$f"; done > "$WORK/$kind-many.gz"
  [ -f "$WORK/$kind-m1-many.vev" ] || "$PACK" "$WORK/$kind-m1-many.vev" 1 "$parts"/p*
  [ $kind = synthetic ] && continue
  [ -f "$WORK/$kind-one.gz" ] || gzip -6 -c "$WORK/$kind.bin" > "$WORK/$kind-one.gz"
  [ -f "$WORK/$kind-one.tar" ] || tar cf "$WORK/$kind-one.tar" -C "$WORK" "$kind.bin"
  [ -f "$WORK/$kind-many.tar" ] || tar cf "$WORK/$kind-many.tar" -C "$WORK" "$kind-parts"
  for method in 1 4 0; do
    [ -f "$WORK/$kind-m$method-one.vev" ] || "$PACK" "$WORK/$kind-m$method-one.vev" $method "$WORK/$kind.bin" &
    [ -f "$WORK/$kind-m$method-many.vev" ] || "$PACK" "$WORK/$kind-m$method-many.vev" $method "$parts"/p* &
  done
  wait
done

# An independent encoder: jlha packs every piece as an -lh7- stream, which for pieces of
# at most 26624 bytes is a valid method 1 member. The .lzh container (level-2 headers)
# is read only for each stream's offset and size; the streams are wrapped as members.
# A piece the encoder stored (-lh0-) is stored as it is.
if have jlha; then
  for kind in text binary; do
    [ -f "$WORK/$kind-lh7-many.vev" ] && continue
    rm -rf "$WORK/$kind-lh7" "$WORK/$kind.lzh"
    (cd "$WORK/$kind-parts" && jlha co7q "$WORK/$kind.lzh" p* >/dev/null)
    python3 - "$WORK/$kind.lzh" "$WORK/$kind-lh7" "$WORK/$kind-parts" > "$WORK/$kind-lh7.args" <<'PY'
import os, struct, sys
archive, out_dir, parts = sys.argv[1:]
data = open(archive, 'rb').read()
os.makedirs(out_dir)
names = sorted(os.listdir(parts))
pos = n = 0
while pos < len(data) and data[pos] != 0:
    header_size, = struct.unpack_from('<H', data, pos)
    method = data[pos + 2:pos + 7]
    packed, original = struct.unpack_from('<II', data, pos + 7)
    if data[pos + 20] != 2:
        sys.exit('expected level-2 headers')
    piece = os.path.join(parts, names[n])
    if original != os.path.getsize(piece):
        sys.exit('entry %d is not piece %s' % (n, piece))
    start = pos + header_size
    stream = '-'
    if method == b'-lh7-':
        stream = os.path.join(out_dir, names[n])
        open(stream, 'wb').write(data[start:start + packed])
    elif method != b'-lh0-':
        sys.exit('unexpected method %r' % method)
    print(piece); print(stream)
    pos, n = start + packed, n + 1
if n != len(names):
    sys.exit('%d entries for %d pieces' % (n, len(names)))
PY
    mapfile -t pairs < "$WORK/$kind-lh7.args"
    "$PACK" "$WORK/$kind-lh7-many.vev" 1 --streams "${pairs[@]}"
  done
fi

# Stored members of 1 GiB and of SIZE bytes, with the data at a 2 MiB multiple of the
# file offset (behind a filler member) and just after the headers (not one).
# big.bin: the binaries over and over.
if [ "$LARGE" = 1 ] && { [ ! -f "$WORK/big.bin" ] || [ "$(stat -c %s "$WORK/big.bin")" -ne "$LARGE_SIZE" ]; }; then
  (for _ in $(seq $((LARGE_SIZE / SIZE + 1))); do cat "$WORK/binary.bin"; done | head -c $LARGE_SIZE > "$WORK/big.bin") || true
fi
# Where the data of the second member of an archive starts.
second_data_at() {
  python3 - "$1" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb')
pos, starts = 0, []
while len(starts) < 3:
    f.seek(pos)
    d = f.read(3000)
    size, = struct.unpack_from('<H', d, 2)
    body = d[4:4 + size]
    end = 4 + size + 4
    while True:
        f.seek(pos + end)
        ext, = struct.unpack('<H', f.read(2))
        end += 2
        if ext == 0:
            break
        end += ext + 4
    starts.append(pos + end)
    pos += end + (struct.unpack_from('<I', body, 12)[0] if len(starts) > 1 else 0)
print(starts[2])
PY
}
# A filler member first (FILLER/filler), so that the member's data starts at FOLIO.
aligned_archive() {   # output, the member's file, the filler's folder
  local out=$1 file=$2 filler=$3 probe=$WORK/probe
  [ -f "$out" ] && [ "$(second_data_at "$out")" = $FOLIO ] && return
  rm -rf "$probe" "$filler" && mkdir -p "$probe" "$filler"
  printf x > "$probe/filler"
  printf x > "$probe/$(basename "$file")"
  "$PACK" "$probe/probe.vev" 0 "$probe/filler" "$probe/$(basename "$file")"
  local overhead=$(($(second_data_at "$probe/probe.vev") - 1))
  head -c $((FOLIO - overhead)) /dev/zero > "$filler/filler"
  "$PACK" "$out" 0 "$filler/filler" "$file"
  rm -rf "$probe"
}
large_kinds="text"
if [ "$LARGE" = 1 ]; then
  large_kinds="text big"
  [ -f "$WORK/big-m0-one.vev" ] || "$PACK" "$WORK/big-m0-one.vev" 0 "$WORK/big.bin"
  aligned_archive "$WORK/big-m0-aligned.vev" "$WORK/big.bin" "$WORK/big-filler"
fi
aligned_archive "$WORK/text-m0-aligned.vev" "$WORK/text.bin" "$WORK/text-filler"

# The page cache holds a file that was read from disk in large folios, one it was written
# through in small ones; the archives are dropped from it and read once, as after a copy
# from elsewhere, so every command meets them as a reader would.
settle() {
  dd if="$1" iflag=nocache count=0 status=none 2>/dev/null || true
  cat "$1" > /dev/null
}
huge_before=$(awk '/FileHugePages/ {print $2}' /proc/meminfo)
for f in "$WORK"/*.vev "$WORK"/*.gz "$WORK"/*.bin "$WORK"/*-filler/filler; do
  [ -f "$f" ] || continue
  settle "$f"
done
huge_after=$(awk '/FileHugePages/ {print $2}' /proc/meminfo)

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
ROW_BYTES=$SIZE
mbps() { python3 -c "import sys; print('%.0f' % ($ROW_BYTES / 1e6 / float(sys.argv[1])))" "$1"; }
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
  mkdir -p "$OUT"
  peak=$(cd "$OUT" && eval "$prepare" && cd "$OUT" && peak_kib sh -c "$deded_cmd")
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
  if [ -f "$WORK/$kind-lh7-many.vev" ]; then
    echo "row: -lh7- streams, $kind" >&2
    T_ROWS+=$(run_row "methods 1-3 from jlha's -lh7- streams, $kind, $MEMBERS members" "$DEDED t $WORK/$kind-lh7-many.vev" true \
      "gzip|gzip -t $WORK/$kind-many.gz" "pigz|pigz -t $WORK/$kind-many.gz" \
      "libdeflate|libdeflate-gunzip -t $WORK/$kind-many.gz" "cat|cat $WORK/$kind-lh7-many.vev")$'\n'
  fi
done
echo "row: synthetic text" >&2
T_ROWS+=$(run_row "methods 1-3, synthetic text, $MEMBERS members" "$DEDED t $WORK/synthetic-m1-many.vev" true \
  "gzip|gzip -t $WORK/synthetic-many.gz" "pigz|pigz -t $WORK/synthetic-many.gz" \
  "libdeflate|libdeflate-gunzip -t $WORK/synthetic-many.gz" "cat|cat $WORK/synthetic-m1-many.vev")$'\n'

# Stored members beside cat and cp, the data at a 2 MiB multiple of the file offset or not.
S_ROWS=""
SX_ROWS=""
for kind in $large_kinds; do
  if [ $kind = big ]; then ROW_BYTES=$LARGE_SIZE; size_label="1 GiB"; else ROW_BYTES=$SIZE; size_label="$SIZE bytes"; fi
  for placing in one aligned; do
    archive=$WORK/$kind-m0-$placing.vev
    if [ $placing = one ]; then
      at=$(python3 -c "import os,sys; print(os.path.getsize(sys.argv[1]) - $ROW_BYTES - 4)" "$archive")
    else
      at=$(second_data_at "$archive")
    fi
    label="stored, $size_label, data at file offset $at"
    echo "row: $label" >&2
    # The X rows before write files of the same size, which push the archive out of
    # the page cache: it is read in once more, so that it is held as a reader meets it.
    settle "$archive"
    S_ROWS+=$(run_row "$label" "$DEDED t $archive" true "cat|cat $archive")$'\n'
    if [ $placing = one ]; then sources="$WORK/$kind.bin"; else sources="$WORK/$kind-filler/filler $WORK/$kind.bin"; fi
    # Each run writes the whole member: fewer runs for the 1 GiB one.
    SX_ROWS+=$(RUNS=$([ $kind = big ] && echo $(((RUNS + 1) / 2)) || echo $RUNS) run_row "$label" \
      "cd $OUT && $DEDED x $archive" "rm -rf $OUT && mkdir -p $OUT" "cp|cp $sources $OUT/")$'\n'
  done
done
ROW_BYTES=$SIZE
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
finder_table=$(./build/scan_speed 256 300)
# The whole command over 1 GiB of seeded random bytes: time and memory.
scan_row=""
if [ "$LARGE" = 1 ]; then
  python3 - "$WORK/random-1g.bin" <<'PY'
import random, sys
r = random.Random(5)
with open(sys.argv[1], 'wb') as f:
    for _ in range(64):
        f.write(r.randbytes(16 << 20))
PY
  cat "$WORK/random-1g.bin" > /dev/null
  best=$(for i in 1 2 3; do /usr/bin/time -f "%e %M" ./build/vevtool scan "$WORK/random-1g.bin" 2>&1 >/dev/null | tail -n 1; done |
    sort -n | head -n 1)
  rm -f "$WORK/random-1g.bin"
  scan_row="\`vevtool scan\` on 1 GiB of random bytes, the whole command: ${best% *} s (best of 3), peak RSS ${best#* } KiB."
fi
ratios=""
for kind in text binary; do
  gz=$(stat -c %s "$WORK/$kind-one.gz")
  for method in 1 4; do
    v=$(stat -c %s "$WORK/$kind-m$method-one.vev")
    ratios+="| $kind | $method | $v | $gz | $(python3 -c "print('%.3f' % ($v / $gz))") |"$'\n'
  done
done
pieces=""
for kind in text binary synthetic; do
  gz=$(stat -c %s "$WORK/$kind-many.gz")
  for source in m1 lh7; do
    [ -f "$WORK/$kind-$source-many.vev" ] || continue
    v=$(stat -c %s "$WORK/$kind-$source-many.vev")
    encoder=$([ $source = m1 ] && echo "test encoder" || echo "jlha -lh7-")
    pieces+="| $kind | $encoder | $v | $gz | $(python3 -c "print('%.3f' % ($v / $SIZE))") |"$'\n'
  done
done
commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
load=$(cut -d' ' -f1-3 /proc/loadavg)

cat > bench/RESULTS.md <<MD
# Benchmark results

\`make bench\` (bench/run.sh) on $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores,
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -m), kernel $(uname -r).
Load average at the end: $load. The machine is shared with other builds, so single
figures move by some percent between runs.

Every row is $ROUNDS hyperfine runs in a row of deded and its peers on the same content, either
as one member (one gzip stream, one file) or as $MEMBERS members of $MEMBER_SIZE bytes ($MEMBERS
concatenated gzip streams, $MEMBERS files). In each run every command runs $RUNS to $((2 * RUNS))
times after one warm-up; the figures are medians over the runs of all $ROUNDS, so a slow minute
weighs on every command alike. MB/s is 10^6 bytes of original data per second, also for the
peers (for \`cat\`, of the archive's bytes). "deded 1.50x" means deded needs 1/1.5 of the
peer's time. Peak RSS is deded's. gzip streams are \`gzip -6\`.

Content, $SIZE bytes of each kind: text is the machine's own prose (licence texts, manual
pages, /usr/share/doc, in that order; UTF-8 files without control bytes); binaries are the
files of /usr/bin and /usr/lib/x86_64-linux-gnu; synthetic text is the former benchmark's
words of a small list (one row only: it packs far worse than real text, and all decoders
are slower on it). The -lh7- rows decode streams of an independent encoder (Debian's
jlha-utils, \`jlha co7\`) on the same pieces, wrapped as method 1 members.

Before the rows every archive is dropped from the page cache and read once, as a file read
from disk, and each stored archive once more just before its T row, since the X rows write
files as large: the kernel then holds large files in 2 MiB folios (FileHugePages in
/proc/meminfo: $huge_before kB before, $huge_after kB after). Written files start in small
folios, which map and copy differently.

## T: test

| row | deded MB/s | \`gzip -t\` | \`pigz -t\` | \`libdeflate-gunzip -t\` | \`cat archive\` | peak RSS |
|---|---|---|---|---|---|---|
${T_ROWS}
## Stored members beside \`cat\` and \`cp\`

One stored member; "data at file offset" is where its bytes start in the archive (2097152
is a 2 MiB multiple: the member sits behind a filler member, which T and X process too).
MB/s counts the member's bytes.

| row | deded t MB/s | \`cat archive\` | peak RSS |
|---|---|---|---|
${S_ROWS}
| row | deded x MB/s | \`cp\` of the file(s) | peak RSS |
|---|---|---|---|
${SX_ROWS}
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

## vevtool scan across random bytes and seeded blobs (bench/scan_speed)

The finder of \`vevtool scan\` over a plain file in the page cache, from offset 0
to the end, beside reading the same file through the same stream buffer (best of
three runs). Then blobs built from a fixed seed: 1 to 8 sound archives each (0 to
6 members, methods 0 to 4), every one joined to the one before or after up to
100 KiB of random bytes; in the second row a damaged archive (cut anywhere, or
its main header flipped) stands before half of them. A sound archive counts when
an \`archive\` record gives its exact start and end with the verdict \`complete\`.

${finder_table}

${scan_row}

## Test encoder against \`gzip -6\` (one-member shape)

| content | method | archive bytes | gzip -6 bytes | archive / gzip |
|---|---|---|---|---|
${ratios}
## The $MEMBERS pieces packed (method 1)

| content | encoder | archive bytes | $MEMBERS gzip -6 streams | archive / original |
|---|---|---|---|---|
${pieces}
MD
cat bench/RESULTS.md
