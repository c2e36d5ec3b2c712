#!/usr/bin/env bash
# vevtool repair over damage the bench builds itself from a seed (bench/repair_bench.cpp):
# how many archives come back byte for byte, and the time for a 10 MB one. Writes the
# repair section of bench/RESULTS.md, in place of the one there.
# Usage: bench/repair.sh [ARCHIVES] [SEED]   (defaults 300 and 31)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDEDED_BENCH=ON >/dev/null
cmake --build build -j "${JOBS:-4}" --target repair_bench >/dev/null
archives=${1:-300}
seed=${2:-31}
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
table=$(./build/repair_bench "$archives" "$seed")
section=$(cat <<MD
## vevtool repair (bench/repair_bench)

On $(date -u +%Y-%m-%d), commit $commit, $(nproc) cores, one thread. $archives random archives
(seed $seed: 1 to 12 members of 0 to 3000 bytes, text-like, runs or noise, methods 0 to 4)
each damaged once per row: a text-mode transfer of the whole archive, one or two bits of one
header (signature, size, body or CRC), one bit of each stored member's data. Then ten
compressed members of each size with one bit flipped, and a 10 MB archive of 200 to 600 KB
members (stored noise and packed text) sent in text mode, repaired five times. "Repaired
exactly" is the copy equal byte for byte to the sound archive; candidates are those tried
over every search of one archive (a header's CRC, a member's decode, a syndrome lookup).

| damage | repaired exactly | rate | notes |
|---|---|---|---|
$(echo "$table" | tail -n +3)
MD
)
python3 - bench/RESULTS.md "$section" <<'PY'
import sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
at = text.find('\n## vevtool repair ')
rest = ''
if at >= 0:
    # Only this section is replaced: the ones after it stay, after it.
    end = text.find('\n## ', at + 1)
    rest = text[end + 1:] if end >= 0 else ''
    text = text[:at + 1]
open(path, 'w').write(text.rstrip('\n') + '\n\n' + section + '\n' + ('\n' + rest if rest else ''))
PY
echo "$section"
