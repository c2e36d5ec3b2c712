// Times `deded t` in the page: node tools/time_page.mjs ARCHIVE RUNS
// Prints JSON: per run, the time from the click to the result (worker start, module
// instance and the copy of the archive included) and the program's own run.
import { loadArchive, openBrowser, runOnPage } from './harness.mjs';

const [archive, runs = '5'] = process.argv.slice(2);
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(browser.url);
  await loadArchive(page, archive);
  const results = [];
  for (let i = 0; i <= Number(runs); i++) {
    const report = await runOnPage(page, 't');
    if (report.status !== 0) throw new Error(`deded t ended with status ${report.status}`);
    if (i > 0) results.push({ elapsedMs: report.elapsedMs, runMs: report.runMs });   // the first warms up
  }
  console.log(JSON.stringify(results));
} finally {
  await browser.close();
}
