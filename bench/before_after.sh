#!/usr/bin/env bash
# Two deded binaries side by side on the archives that bench/run.sh made in bench/work/:
# t and x of every archive, both binaries in one hyperfine run, so that they meet the
# same page cache and the same machine. Prints each row's median times and the ratio.
# Usage: bench/before_after.sh OLD_DEDED NEW_DEDED   (RUNS=n, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=$(realpath "$1")
NEW=$(realpath "$2")
RUNS=${RUNS:-10}
WORK=$PWD/bench/work
OUT=$WORK/out-before-after
if ! ls "$WORK"/*.vev >/dev/null 2>&1; then
  echo "no archives in $WORK: run bench/run.sh (LARGE=0 for the quick set) first" >&2
  exit 1
fi
median() {
  python3 -c "
import json, statistics, sys
r = json.load(open(sys.argv[1]))['results']
old, new = (statistics.median(x['times']) for x in r)
print('%8.1f ms %8.1f ms  %+5.1f%%' % (old * 1e3, new * 1e3, (new / old - 1) * 100))" "$1"
}
echo "archive                         command   old          new         new/old"
for archive in "$WORK"/*.vev; do
  name=$(basename "$archive")
  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$WORK/ba.json" \
    "$OLD t $archive" "$NEW t $archive" >/dev/null
  printf '%-32s t       %s\n' "$name" "$(median "$WORK/ba.json")"
  hyperfine --warmup 1 --runs "$RUNS" --prepare "rm -rf $OUT && mkdir -p $OUT" --export-json "$WORK/ba.json" \
    "cd $OUT && $OLD x $archive" "cd $OUT && $NEW x $archive" >/dev/null
  printf '%-32s x       %s\n' "$name" "$(median "$WORK/ba.json")"
done
rm -rf "$OUT" "$WORK/ba.json"
