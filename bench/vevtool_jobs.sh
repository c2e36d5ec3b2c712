#!/usr/bin/env bash
# vevtool's threads inside one archive: `test --jobs=N` and `extract --jobs=N` of one archive
# of 2,000 and one of 20,000 members (500 MB of text and binaries) for N = 1, 2, 4, 8 and the
# CPUs, their speed-up over --jobs=1 and the peak RSS of `test`. Writes its section at the end
# of bench/RESULTS.md, in place of the one there.
# Usage: bench/vevtool_jobs.sh   (after bench/run.sh, which makes text.bin and binary.bin;
# RUNS, default 3, and ROUNDS, default 1, as there; VEVTOOL=path times another vevtool)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-3}
ROUNDS=${ROUNDS:-1}
CONTENT=500000000
CHUNKS=40   # packed side by side, then joined; even chunks text, odd ones binaries
SECTION='## vevtool --jobs inside one archive'

if ! command -v hyperfine >/dev/null; then
  echo "hyperfine not installed: run make bench-deps" >&2
  exit 1
fi
for kind in text binary; do
  if [ ! -s "$WORK/$kind.bin" ]; then
    echo "no $WORK/$kind.bin: run bench/run.sh (or make bench) first" >&2
    exit 1
  fi
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" >/dev/null
VEVTOOL=${VEVTOOL:-$PWD/build/vevtool}
PACK=$PWD/build/vevpack
# The CPUs of the affinity mask, which vevtool's default --jobs counts.
cpus=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
V=$WORK/vevtool-jobs
OUT=/dev/shm/deded-bench-jobs-$$
trap 'rm -rf "$V" "$OUT"' EXIT
rm -rf "$V" && mkdir -p "$V"

# Members and original bytes of an archive, as vevtool lists them ("0 0" when unreadable).
contents() {
  "$VEVTOOL" list --json "$1" 2>/dev/null | python3 -c '
import json, sys
n = size = 0
for line in sys.stdin:
    r = json.loads(line)
    if r["type"] == "member":
        n += 1; size += r["original_size"]
print(n, size)' || echo "0 0"
}

# MEMBERS members of CONTENT/MEMBERS bytes, slices of text.bin (method 1) and binary.bin
# (method 4) taken round the file, so no two members hold the same bytes.
make_archive() {   # output, members
  local out=$1 members=$2
  [ -f "$out" ] && [ "$(contents "$out")" = "$members $CONTENT" ] && return
  echo "packing $(basename "$out") (a minute or so)" >&2
  local parts=$V/parts
  rm -rf "$parts" && mkdir -p "$parts"
  python3 - "$WORK" "$parts" "$members" "$CONTENT" "$CHUNKS" <<'PY'
import os, sys
work, parts, members, content, chunks = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
size = content // members
sources = {k: open(os.path.join(work, k + '.bin'), 'rb').read() for k in ('text', 'binary')}
ring = {k: d + d[:size] for k, d in sources.items()}
taken = {'text': 0, 'binary': 0}
for i in range(members):
    c = i * chunks // members
    kind = 'text' if c % 2 == 0 else 'binary'
    data = sources[kind]
    at = taken[kind] * size % len(data)
    taken[kind] += 1
    folder = os.path.join(parts, 'c%02d' % c)
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, '%s%05d' % (kind[0], i)), 'wb').write(ring[kind][at:at + size])
PY
  local c
  for c in "$parts"/c*; do
    local method=1
    [ $(( 10#${c##*/c} % 2 )) = 1 ] && method=4
    echo "$c.vev $method $c"
  done | xargs -P "$cpus" -n 3 sh -c '"$0" "$1" "$2" "$3"/*' "$PACK"
  # vevpack writes the archive's header, the members, then the end marker: the
  # chunks' members joined behind the first chunk's header make the archive.
  local head
  head=$("$VEVTOOL" list --json "$parts/c00.vev" | python3 -c '
import json, sys
# All of it read: vevtool fails on a pipe closed early.
print([r["header_offset"] for r in map(json.loads, sys.stdin) if r["type"] == "member"][0])')
  {
    head -c "$head" "$parts/c00.vev"
    for c in "$parts"/c*.vev; do tail -c +$((head + 1)) "$c" | head -c -4; done
    tail -c 4 "$parts/c00.vev"
  } > "$out.tmp"
  rm -rf "$parts"
  if [ "$(contents "$out.tmp")" != "$members $CONTENT" ]; then
    echo "$(basename "$out"): the joined archive does not list $members members of $CONTENT bytes" >&2
    exit 1
  fi
  mv "$out.tmp" "$out"
}
make_archive "$WORK/jobs-2000.vev" 2000
make_archive "$WORK/jobs-20000.vev" 20000

. "$PWD/bench/hyperfine_medians.sh"
# Speed-up, target, verdict: the speed-up over --jobs=1 against FACTOR x N, N at most the CPUs.
judge() {   # ms at --jobs=1, ms at --jobs=N, N, factor
  python3 -c '
import sys
one, ms, n, factor, cpus = map(float, sys.argv[1:])
s, target = one / ms, factor * min(n, cpus)
print("%.2fx | %.2fx | %s" % (s, target, "pass" if s >= target else "FAIL"))' "$1" "$2" "$3" "$4" "$cpus"
}

jobs_list=$(printf '%s\n' 1 2 4 8 "$cpus" | sort -nu)
# An extract without --jobs (a vevtool before the threads) times the same command for every N.
: > "$V/empty"
"$PACK" "$V/probe.vev" 0 "$V/empty"
extract_jobs=1
rc=0
"$VEVTOOL" extract --jobs=1 -q -o "$OUT" --overwrite=always "$V/probe.vev" 2>/dev/null || rc=$?
[ $rc = 0 ] || extract_jobs=0
rm -rf "$OUT"
version_peak=$(peak_kib "$VEVTOOL" --version)

ROWS=""
for members in 2000 20000; do
  archive=$WORK/jobs-$members.vev
  tests=() extracts=()
  for n in $jobs_list; do
    tests+=("$VEVTOOL test --jobs=$n $archive")
    if [ $extract_jobs = 1 ]; then
      extracts+=("$VEVTOOL extract --jobs=$n -o $OUT --overwrite=always $archive")
    else
      extracts+=("$VEVTOOL extract -o $OUT --overwrite=always $archive")
    fi
  done
  echo "test rows: $members members" >&2
  mapfile -t test_ms < <(medians "${tests[@]}")
  echo "extract rows: $members members" >&2
  mapfile -t extract_ms < <(medians --prepare "rm -rf $OUT" "${extracts[@]}")
  rm -rf "$OUT"
  i=0
  for n in $jobs_list; do
    peak=$(peak_kib "$VEVTOOL" test --jobs="$n" "$archive")
    target=$((2048 + 1024 * n))
    verdict=$([ "$peak" -le $target ] && echo pass || echo FAIL)
    ROWS+="| $members | $n | ${test_ms[$i]} | $(judge "${test_ms[0]}" "${test_ms[$i]}" "$n" 0.7) | ${extract_ms[$i]} | $(judge "${extract_ms[0]}" "${extract_ms[$i]}" "$n" 0.5) | $peak KiB | $target KiB | $verdict |"$'\n'
    i=$((i + 1))
  done
done

note=""
[ $extract_jobs = 1 ] || note="

This vevtool's \`extract\` takes no \`--jobs\`: every extract row ran \`extract -o DIR --overwrite=always\`
without it, so its speed-ups show no threads."
commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
load=$(cut -d' ' -f1-3 /proc/loadavg)
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
section=$(cat <<MD
$SECTION

\`bench/vevtool_jobs.sh\` on $(date -u +%Y-%m-%d), commit $commit, $cpus cores ($model); load average
at the end: $load. Two archives of $CONTENT bytes of original data, in $CHUNKS runs of members
taken in turn from the text (method 1) and the binaries (method 4) of the rows above:
$(stat -c %s "$WORK/jobs-2000.vev") bytes in 2000 members and $(stat -c %s "$WORK/jobs-20000.vev") bytes in 20000. Medians in milliseconds
over $ROUNDS hyperfine runs of the commands of an archive ($RUNS to $((2 * RUNS)) times each after one
warm-up); \`extract -o DIR --overwrite=always\` writes into an emptied folder in /dev/shm.
Targets: speed-up over \`--jobs=1\` at least 0.7 x N for \`test\` and 0.5 x N for \`extract\` (N at
most the $cpus cores); peak RSS of \`test\` at most 2 MiB + 1 MiB per thread. \`vevtool --version\`
alone peaks at $version_peak KiB.$note

| members | N | \`test\` ms | speed-up | target | result | \`extract\` ms | speed-up | target | result | \`test\` peak RSS | target | result |
|---|---|---|---|---|---|---|---|---|---|---|---|---|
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
