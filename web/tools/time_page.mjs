// Times the page's Test (the package's archive.test() in its worker, reading the File
// by slices): node tools/time_page.mjs ARCHIVE RUNS
// Prints JSON: per run after one warm-up, the time from the click to the result.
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
    if (!/^All \d+ members are intact\.$/.test(report.status)) throw new Error(`Test said: ${report.status}`);
    if (i > 0) results.push({ elapsedMs: report.elapsedMs });
  }
  console.log(JSON.stringify(results));
} finally {
  await browser.close();
}
