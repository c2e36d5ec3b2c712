#!/usr/bin/env bash
# vevtool beside deded: `vevtool test` against `deded t` on the archives of bench/run.sh,
# `vevtool list --json` of 100,000 members against `deded l`, --jobs on 64 archives against
# --jobs=1, and the peak memory of a run. Writes the vevtool section at the end of
# bench/RESULTS.md, in place of the one there.
# Usage: bench/vevtool.sh   (after bench/run.sh, which prepares the archives; RUNS and
# ROUNDS as there)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-7}
ROUNDS=${ROUNDS:-3}

if ! command -v hyperfine >/dev/null; then
  echo "hyperfine not installed: run make bench-deps" >&2
  exit 1
fi
if ! ls "$WORK"/text-m1-one.vev >/dev/null 2>&1; then
  echo "no benchmark archives in $WORK: run bench/run.sh (or make bench) first" >&2
  exit 1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" >/dev/null
DEDED=${DEDED:-$PWD/build/deded}
VEVTOOL=${VEVTOOL:-$PWD/build/vevtool}
PACK=$PWD/build/vevpack
V=$WORK/vevtool
rm -rf "$V" && mkdir -p "$V"

. "$PWD/bench/hyperfine_medians.sh"
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

# vevtool test against deded t, each archive of bench/run.sh.
TEST_ROWS=""
worst=0
for kind in text binary; do
  for shape in one many; do
    for method in 1 4 0; do
      archive=$WORK/$kind-m$method-$shape.vev
      echo "test row: $(basename "$archive")" >&2
      mapfile -t ms < <(medians "$DEDED t $archive" "$VEVTOOL test $archive" "$VEVTOOL test --json $archive")
      r=$(ratio "${ms[1]}" "${ms[0]}")
      rj=$(ratio "${ms[2]}" "${ms[0]}")
      worst=$(python3 -c "print(max($worst, $r, $rj))")
      TEST_ROWS+="| $(basename "$archive") | ${ms[0]} | ${ms[1]} | $r | ${ms[2]} | $rj | $(peak_kib "$VEVTOOL" test "$archive") KiB |"$'\n'
    done
  done
done

# 100,000 empty members: the listing is all there is to the run.
: > "$V/empty"
"$PACK" "$V/many.vev" 0 --repeat 100000 "$V/empty"
echo "list row: 100,000 members" >&2
mapfile -t ms < <(medians "$DEDED l $V/many.vev" "$VEVTOOL list --json $V/many.vev" "$VEVTOOL list $V/many.vev")
LIST_ROW="| $(stat -c %s "$V/many.vev") | ${ms[0]} | ${ms[1]} | $(ratio "${ms[1]}" "${ms[0]}") | ${ms[2]} | $(ratio "${ms[2]}" "${ms[0]}") |"
list_peak=$(peak_kib "$VEVTOOL" list --json "$V/many.vev")
deded_list_peak=$(peak_kib "$DEDED" l "$V/many.vev")

# 64 archives of 600 text members (16 MB each, method 1): names of one file, so that the
# page cache holds them all and the decoding is what counts.
parts=$WORK/text-parts
"$PACK" "$V/one-of-64.vev" 1 $(ls "$parts"/p* | head -n 600)
for i in $(seq -w 0 63); do ln "$V/one-of-64.vev" "$V/a$i.vev"; done
echo "jobs row: 64 archives" >&2
cpus=$(nproc)
mapfile -t ms < <(medians "$VEVTOOL test --jobs=1 $(echo "$V"/a??.vev)" "$VEVTOOL test $(echo "$V"/a??.vev)")
JOBS_ROW="| $(stat -c %s "$V/one-of-64.vev") | ${ms[0]} | ${ms[1]} | $(ratio "${ms[0]}" "${ms[1]}")x |"

# Peak memory of a run, by archive size and by the number of archives.
: > "$V/empty-member"
"$PACK" "$V/smallest.vev" 0 "$V/empty-member"
largest=$(ls -S "$WORK"/*.vev | head -n 1)
MEMORY_ROWS="| one empty member | $(peak_kib "$DEDED" t "$V/smallest.vev") KiB | $(peak_kib "$VEVTOOL" test "$V/smallest.vev") KiB |
| largest benchmark archive ($(basename "$largest"), $(stat -c %s "$largest") bytes) | $(peak_kib "$DEDED" t "$largest") KiB | $(peak_kib "$VEVTOOL" test "$largest") KiB |
| 64 archives, --jobs=$cpus | | $(peak_kib "$VEVTOOL" test $(echo "$V"/a??.vev)) KiB |
| 64 archives, --jobs=1 | | $(peak_kib "$VEVTOOL" test --jobs=1 $(echo "$V"/a??.vev)) KiB |
| 100,000 members, \`l\` / \`list --json\` | $deded_list_peak KiB | $list_peak KiB |"
rm -rf "$V"

commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
load=$(cut -d' ' -f1-3 /proc/loadavg)
section=$(cat <<MD
## vevtool

\`bench/vevtool.sh\` on $(date -u +%Y-%m-%d), commit $commit, $cpus cores; load average at the end: $load.
Medians in milliseconds over $ROUNDS hyperfine runs of all commands of a row ($RUNS to $((2 * RUNS)) times
each after one warm-up). Targets: \`vevtool test\` within 5% of \`deded t\` (ratio at most 1.050),
\`list --json\` of 100,000 members within 2x \`deded l\`, \`--jobs\` on 64 archives at least 5x
\`--jobs=1\`, memory flat in the archive's size.

### \`vevtool test\` against \`deded t\` (the archives of the rows above)

| archive | \`deded t\` ms | \`vevtool test\` ms | ratio | \`vevtool test --json\` ms | ratio | vevtool peak RSS |
|---|---|---|---|---|---|---|
${TEST_ROWS}
Largest ratio: $worst.

### \`vevtool list --json\` of 100,000 empty members against \`deded l\`

| archive bytes | \`deded l\` ms | \`vevtool list --json\` ms | ratio | \`vevtool list\` ms | ratio |
|---|---|---|---|---|---|
$LIST_ROW

### \`vevtool test\` of 64 archives: the default \`--jobs\` ($cpus, the CPUs) against \`--jobs=1\`

| archive bytes (each) | \`--jobs=1\` ms | \`--jobs=$cpus\` ms | speed-up |
|---|---|---|---|
$JOBS_ROW

### Peak RSS of a run

Both programs check a large stored member through a mapping of the archive, whose pages
count in the RSS while they are mapped (file pages, shared with the page cache).

| run | \`deded\` | \`vevtool\` |
|---|---|---|
$MEMORY_ROWS
MD
)
replace_section '## vevtool' "$section"
echo "$section"
