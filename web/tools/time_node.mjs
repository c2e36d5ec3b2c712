// Times the package's test under Node: node tools/time_node.mjs ARCHIVE RUNS
// Prints JSON: per run after one warm-up, open (its worker started, the wasm
// instantiated), test and close of the archive by its path.
import { open } from '../../bindings/js/node.js';

const [archive, runs = '5'] = process.argv.slice(2);
const results = [];
for (let i = 0; i <= Number(runs); i++) {
  const started = performance.now();
  const opened = await open(archive);
  const report = await opened.test();
  await opened.close();
  if (!report.ok) throw new Error(`the test of ${archive} failed`);
  if (i > 0) results.push({ elapsedMs: performance.now() - started });
}
console.log(JSON.stringify(results));
