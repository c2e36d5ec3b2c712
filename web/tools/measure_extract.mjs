// Time and memory of Extract in the page: node tools/measure_extract.mjs ARCHIVE
// Prints JSON: per Extract (two in a row) the program's run, the whole Extract and the
// browser's peak memory; the browser's memory before the archive, after its listing
// and after each Extract; and the time to make the .zip when asked for.
import { browserMemory, collectGarbage, loadArchive, openBrowser, runOnPage } from './harness.mjs';

const [archive] = process.argv.slice(2);
const browser = await openBrowser();
const mb = (bytes) => Math.round(bytes / 1048576);
try {
  const page = await browser.context.newPage();
  await page.goto(browser.url);
  const settled = async () => {
    await collectGarbage(page);
    await page.waitForTimeout(500);
    return mb(browserMemory());
  };
  const before = await settled();
  await loadArchive(page, archive);
  const listed = await settled();
  const runs = [];
  const memory = [];
  for (let i = 0; i < 2; i++) {
    let peak = 0;
    const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 50);
    const report = await runOnPage(page, 'x');
    clearInterval(sampler);
    runs.push({ runMs: Math.round(report.runMs), elapsedMs: Math.round(report.elapsedMs), peakMB: mb(peak) });
    memory.push(await settled());
  }
  const zipStarted = Date.now();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), page.click('#zip-button')]);
  await download.path();
  const zipMs = Date.now() - zipStarted;
  console.log(JSON.stringify({ memoryMB: { before, listed, extracted: memory[0], extractedAgain: memory[1],
    afterZip: await settled() }, runs, zipMs }));
} finally {
  await browser.close();
}
