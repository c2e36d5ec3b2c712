// The size budget: the package's wasm and JavaScript, each file gzipped, at most 100 KB
// together. Exits 1 above it.
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

const BUDGET = 100 * 1024;
const root = new URL('..', import.meta.url);
const { files } = JSON.parse(readFileSync(new URL('package.json', root)));
const shipped = files.filter((f) => f.endsWith('.js') || f.endsWith('.wasm'));
let total = 0;
for (const file of shipped) {
  const size = gzipSync(readFileSync(new URL(file, root)), { level: 9 }).length;
  total += size;
  console.log(`${String(size).padStart(7)}  ${file}`);
}
console.log(`${String(total).padStart(7)}  gzipped in all, budget ${BUDGET}`);
if (total > BUDGET) {
  console.error(`over the size budget by ${total - BUDGET} bytes`);
  process.exit(1);
}
