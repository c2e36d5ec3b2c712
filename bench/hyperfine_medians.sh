# Sourced by the vevtool benchmarks. V: the folder for hyperfine's JSON; RUNS, ROUNDS.

# Medians in milliseconds of each command over ROUNDS hyperfine runs of them all, one per line.
medians() {
  rm -f "$V"/round-*.json
  local round
  for ((round = 1; round <= ROUNDS; round++)); do
    hyperfine -N --warmup 1 --min-runs "$RUNS" --max-runs $((2 * RUNS)) \
      --export-json "$V/round-$round.json" "$@" >/dev/null
  done
  python3 - "$V" <<'PY'
import glob, json, statistics, sys
rounds = [json.load(open(p))['results'] for p in sorted(glob.glob(sys.argv[1] + '/round-*.json'))]
for i in range(len(rounds[0])):
    print('%.1f' % (1000 * statistics.median(t for r in rounds for t in r[i]['times'])))
PY
}

# The peak RSS in KiB of a run.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# The section of bench/RESULTS.md under the heading TITLE ("## ...") replaced by SECTION in
# its place (the sections after it stay after it), or added at the end.
replace_section() {
  python3 - bench/RESULTS.md "$1" "$2" <<'PY'
import sys
path, title, section = sys.argv[1:]
text = open(path).read()
at = text.find('\n' + title + '\n')
rest = ''
if at >= 0:
    end = text.find('\n## ', at + 1)
    rest = text[end + 1:] if end >= 0 else ''
    text = text[:at + 1]
open(path, 'w').write(text.rstrip('\n') + '\n\n' + section + '\n' + ('\n' + rest if rest else ''))
PY
}
