#!/usr/bin/env bash
# The speed targets round by round: deded t beside libdeflate, igzip and cat on the
# archives of bench/run.sh, each round one hyperfine run of a row's commands, with the
# load average it began under, then the listing's reads and the peak RSS. Writes the
# targets section of bench/RESULTS.md, in place of the one there.
# Usage: bench/targets.sh   (after bench/run.sh; RUNS=n per command and round, default 10;
# ROUNDS=n, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
WORK=$PWD/bench/work
RUNS=${RUNS:-10}
ROUNDS=${ROUNDS:-3}
DEDED=${DEDED:-$PWD/build/deded}
V=$WORK/targets
# Without a peer the section is left as it is, and the benchmarks after it still run.
for tool in hyperfine libdeflate-gunzip igzip strace; do
  command -v "$tool" >/dev/null || { echo "targets skipped: $tool not installed (make bench-deps)" >&2; exit 0; }
done
[ -f "$WORK/text-m1-many.vev" ] || { echo "no archives in $WORK: run bench/run.sh first" >&2; exit 1; }
rm -rf "$V" && mkdir -p "$V"
trap 'rm -rf "$V"' EXIT

# One row: label, least ratio wanted ("-" for none), then deded's and the peer's command;
# prints one table line per round and one for the medians over all rounds.
row() {
  local label=$1 want=$2 deded_cmd=$3 peer_cmd=$4 round loads=()
  for ((round = 1; round <= ROUNDS; round++)); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$V/round-$round.json" "$deded_cmd" "$peer_cmd" >/dev/null
  done
  python3 - "$V" "$label" "$want" "${peer_cmd%% *}" "${loads[@]}" <<'PY'
import glob, json, statistics, sys
folder, label, want, peer, loads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
rounds = [json.load(open(p))['results'] for p in sorted(glob.glob(folder + '/round-*.json'))]
def line(name, load, deded, other):
    ratio = other / deded
    verdict = '' if want == '-' else (' pass' if ratio >= float(want) else ' miss')
    print('| %s | %s | %s | %.1f | %.1f | %.2fx | %s%s |' % (label, name, load, 1e3 * deded, 1e3 * other, ratio,
          want if want == '-' else want + 'x', verdict))
for i, r in enumerate(rounds):
    line('`%s`, round %d' % (peer, i + 1), loads[i], statistics.median(r[0]['times']), statistics.median(r[1]['times']))
line('`%s`, all rounds' % peer, '', statistics.median(t for r in rounds for t in r[0]['times']),
     statistics.median(t for r in rounds for t in r[1]['times']))
PY
}

ROWS=""
for kind in text binary; do
  ROWS+=$(row "methods 1-3, $kind, 2000 members" 1.0 "$DEDED t $WORK/$kind-m1-many.vev" \
    "libdeflate-gunzip -t $WORK/$kind-many.gz")$'\n'
  ROWS+=$(row "methods 1-3, $kind, 2000 members" 1.2 "$DEDED t $WORK/$kind-m1-many.vev" "igzip -t $WORK/$kind-many.gz")$'\n'
  ROWS+=$(row "method 4, $kind, 2000 members" 1.0 "$DEDED t $WORK/$kind-m4-many.vev" \
    "libdeflate-gunzip -t $WORK/$kind-many.gz")$'\n'
  ROWS+=$(row "methods 1-3, $kind, one member" 1.1 "$DEDED t $WORK/$kind-m1-one.vev" "igzip -t $WORK/$kind-one.gz")$'\n'
  ROWS+=$(row "stored, $kind, 2000 members" 1.0 "$DEDED t $WORK/$kind-m0-many.vev" "cat $WORK/$kind-m0-many.vev")$'\n'
  ROWS+=$(row "stored, $kind, one member" 1.0 "$DEDED t $WORK/$kind-m0-one.vev" "cat $WORK/$kind-m0-one.vev")$'\n'
done
if [ -f "$WORK/big-m0-one.vev" ]; then
  ROWS+=$(row "stored, 1 GiB, one member" 1.0 "$DEDED t $WORK/big-m0-one.vev" "cat $WORK/big-m0-one.vev")$'\n'
fi

# What `deded l` reads of a stored archive, against its size.
LIST_ROWS=""
for archive in "$WORK"/text-m0-many.vev "$WORK"/text-m0-one.vev "$WORK"/big-m0-one.vev; do
  [ -f "$archive" ] || continue
  reads=$(strace -e trace=pread64,read "$DEDED" l "$archive" 2>&1 >/dev/null |
    awk -F'= ' '/^(pread64|read)\(3,/ {n++; s += $NF} END {print n " | " s}')
  LIST_ROWS+="| $(basename "$archive") | $(stat -c %s "$archive") | $reads |"$'\n'
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
RSS_ROWS=""
for archive in text-m1-many text-m1-one text-m4-many text-m0-many text-m0-one big-m0-one; do
  [ -f "$WORK/$archive.vev" ] || continue
  RSS_ROWS+="| $archive.vev | $(peak_kib "$DEDED" t "$WORK/$archive.vev") KiB |"$'\n'
done

commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " (with uncommitted changes)")
section=$(cat <<MD
## Speed targets round by round (bench/targets.sh)

\`bench/targets.sh\` on $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores; load average at the end:
$(cut -d' ' -f1-3 /proc/loadavg). Each round is one hyperfine run of deded and one peer ($RUNS times each
after two warm-ups), in the order of the table; "load" is the 1-minute load average as the round
began. Medians in milliseconds; the ratio is the peer's time over deded's.

| row | peer, round | load | deded ms | peer ms | ratio | target |
|---|---|---|---|---|---|---|
${ROWS}
### What \`deded l\` reads of a stored archive

| archive | bytes | reads | bytes read |
|---|---|---|---|
${LIST_ROWS}
### Peak RSS of \`deded t\`

| archive | peak RSS |
|---|---|
${RSS_ROWS}
MD
)
python3 - bench/RESULTS.md "$section" <<'PY'
import sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
at = text.find('\n## Speed targets round by round')
rest = ''
if at >= 0:
    end = text.find('\n## ', at + 1)
    rest = text[end + 1:] if end >= 0 else ''
    text = text[:at + 1]
open(path, 'w').write(text.rstrip('\n') + '\n\n' + section + '\n' + ('\n' + rest if rest else ''))
PY
echo "$section"
