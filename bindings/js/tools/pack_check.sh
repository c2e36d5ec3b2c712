#!/usr/bin/env bash
# npm pack, the tarball installed into a scratch project in a temporary folder, and a
# small script there that lists and tests the demo archive through the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tarball=$(npm pack --silent --pack-destination "$scratch")
contents=$(tar tzf "$scratch/$tarball" | sort | tr '\n' ' ')
expected="package/archive.js package/codepages.js package/dist/vev.js package/dist/vev.wasm package/index.d.ts package/index.js package/node.js package/package.json package/worker-core.js package/worker-node.js package/worker.js "
if [ "$contents" != "$expected" ]; then
  echo "the tarball holds: $contents" >&2
  exit 1
fi
mkdir "$scratch/project"
cd "$scratch/project"
echo '{ "name": "scratch", "private": true, "type": "module" }' > package.json
npm install --no-audit --no-fund --silent "$scratch/$tarball"
cat > list.mjs <<'SCRIPT'
import { open } from 'deded';
const archive = await open(process.argv[2]);
for await (const m of archive.members()) console.log(m.name, m.originalSize, m.crc32);
const report = await archive.test();
console.log(report.ok ? 'all ok' : 'errors');
await archive.close();
SCRIPT
got=$(node list.mjs "$here/../../examples/demo.vev")
want="README.TXT 223 85e402d6
docs/notes.txt 10892 967ef58d
docs/guide.txt 11115 0781e1e0
data/pattern.bin 4096 4d6768fc
data/table.bin 30000 cacdd582
all ok"
if [ "$got" != "$want" ]; then
  printf 'the installed package printed:\n%s\n' "$got" >&2
  exit 1
fi
echo "packed $tarball: installed and used in a scratch project"
