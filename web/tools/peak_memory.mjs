// The browser's peak memory while the page tests a large archive from a File:
//   node tools/peak_memory.mjs ARCHIVE
// Prints JSON: the memory after the listing (settled), the peak above it during Test,
// sampled every 50 ms, and the Test's time.
import { browserMemory, collectGarbage, loadArchive, openBrowser, runOnPage } from './harness.mjs';

const [archive] = process.argv.slice(2);
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(browser.url);
  await loadArchive(page, archive);
  await collectGarbage(page);
  await page.waitForTimeout(500);
  const listed = browserMemory();
  let peak = listed;
  const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 50);
  const report = await runOnPage(page, 't');
  clearInterval(sampler);
  if (!/^All \d+ members are intact\.$/.test(report.status)) throw new Error(`Test said: ${report.status}`);
  console.log(JSON.stringify({ listedBytes: listed, peakAboveBytes: peak - listed, elapsedMs: report.elapsedMs }));
} finally {
  await browser.close();
}
