// The page in headless Chromium against the native program on the same archives:
// listing and test output byte for byte, extracted files, downloads and the zip.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { unzipSync } from 'fflate';

import { loadArchive, openBrowser, runOnPage } from '../tools/harness.mjs';

const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const BUILD = process.env.DEDED_BUILD || join(ROOT, 'build');
const DEDED = join(BUILD, 'deded');
const work = mkdtempSync(join(tmpdir(), 'deded-web-test-'));
const fixtures = join(work, 'fixtures');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A file name without an extension gets a final dot, or the program would look for NAME.vev.
const NATIVE_ARGUMENTS = { demo: 'demo.' };

// The native program on a copy of the archive in a folder of its own, run the way
// the page runs it: from the archive's folder, by its file name.
function runNative(command, archive) {
  const dir = mkdtempSync(join(work, `native-${command}-`));
  copyFileSync(archive, join(dir, basename(archive)));
  const result = spawnSync(DEDED, [command, NATIVE_ARGUMENTS[basename(archive)] || basename(archive)], { cwd: dir });
  assert.equal(result.error, undefined);
  return { stdout: result.stdout, status: result.status, dir };
}

// Relative path to SHA-256 of every file under dir, the archive itself left out.
function treeHashes(dir, skip) {
  const hashes = new Map();
  const walk = (path, prefix) => {
    for (const entry of readdirSync(path).sort()) {
      const full = join(path, entry);
      if (lstatSync(full).isDirectory()) walk(full, prefix + entry + '/');
      else if (prefix + entry !== skip) hashes.set(prefix + entry, sha256(readFileSync(full)));
    }
  };
  walk(dir, '');
  return hashes;
}

const spinnerTicks = (bytes) => (bytes.toString('latin1').match(/\([|/\-\\]\)\x08\x08\x08/g) || []).length;

let browser;
let page;
const dialogs = [];
const pageErrors = [];

before(async () => {
  spawnSync('mkdir', ['-p', fixtures]);
  const made = spawnSync(join(BUILD, 'make_web_fixtures'), [fixtures], { stdio: 'inherit' });
  assert.equal(made.status, 0, 'make_web_fixtures failed');
  copyFileSync(join(ROOT, 'examples/demo.vev'), join(fixtures, 'demo.vev'));
  copyFileSync(join(ROOT, 'examples/demo.vev'), join(fixtures, 'demo'));
  writeFileSync(join(fixtures, 'plain.txt'), 'no archive in here\n');
  writeFileSync(join(fixtures, 'empty.vev'), '');
  browser = await openBrowser();
  page = await newPage();
});

async function newPage() {
  const opened = await browser.context.newPage();
  opened.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  opened.on('pageerror', (error) => pageErrors.push(error.message));
  opened.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  await opened.goto(browser.url);
  return opened;
}

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

const ARCHIVES = ['demo.vev', 'methods.vev', 'tree.vev', 'damaged.vev', 'truncated.vev', 'hostile.vev',
  'demo', 'plain.txt', 'empty.vev'];

describe('the page prints what the native program prints', () => {
  for (const name of ARCHIVES) {
    test(`${name}: deded l and deded t, byte for byte, with the same exit status`, async () => {
      const archive = join(fixtures, name);
      const listing = await loadArchive(page, archive);
      const nativeListing = runNative('l', archive);
      assert.deepEqual(listing.stdout, nativeListing.stdout);
      assert.equal(listing.status, nativeListing.status);

      const tested = await runOnPage(page, 't');
      const nativeTest = runNative('t', archive);
      assert.deepEqual(tested.stdout, nativeTest.stdout);
      assert.equal(tested.status, nativeTest.status);
      // Progress comes from the spinner ticks as they stream out of the program.
      assert.equal(tested.ticks, spinnerTicks(nativeTest.stdout));
      assert.ok(tested.progress.length > 0);
      assert.deepEqual(tested.progress, [...tested.progress].sort((a, b) => a - b));
      assert.equal(tested.progress.at(-1), tested.ticks);
    });
  }
});

// Chromium drops a download that comes too soon after ten others, so the clicks are paced.
const DOWNLOAD_PACE_MS = 250;

async function download(selector) {
  await page.waitForTimeout(DOWNLOAD_PACE_MS);
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

describe('extraction gives the native files, one by one and as a zip', () => {
  for (const name of ARCHIVES) {
    test(`${name}: deded x`, async () => {
      const archive = join(fixtures, name);
      // A page of its own: the browser limits how many downloads one page may start.
      await page.close();
      page = await newPage();
      await loadArchive(page, archive);
      const extracted = await runOnPage(page, 'x');
      const native = runNative('x', archive);
      assert.deepEqual(extracted.stdout, native.stdout);
      assert.equal(extracted.status, native.status);
      const expected = treeHashes(native.dir, name);

      const paths = extracted.files.map((f) => f.path);
      assert.deepEqual(paths, [...expected.keys()]);
      for (let i = 0; i < paths.length; i++) {
        const file = await download(`#file-links li:nth-child(${i + 1}) a`);
        assert.equal(file.name, basename(paths[i]).replace(/[<>:"|?*\\]/g, '_'));
        assert.equal(sha256(file.bytes), expected.get(paths[i]), paths[i]);
      }

      if (paths.length === 0) {
        assert.equal(await page.isVisible('#downloads'), false);
        return;
      }
      const zip = await download('#zip-link');
      assert.equal(zip.name, name.replace(/\.[^.]*$/, '') + '.zip');
      const entries = unzipSync(new Uint8Array(zip.bytes));
      assert.deepEqual(Object.keys(entries).sort(), [...expected.keys()].sort());
      for (const [path, bytes] of Object.entries(entries)) assert.equal(sha256(bytes), expected.get(path), path);
    });
  }
});

describe('damaged archives show the program\'s own messages', () => {
  test('a member with a damaged byte fails its CRC and the run ends with the error count', async () => {
    await loadArchive(page, join(fixtures, 'damaged.vev'));
    const report = await runOnPage(page, 't');
    assert.equal(report.status, 1);
    const lines = (await page.textContent('#run-output')).split('\n');
    assert.ok(lines.includes('Testing    damaged.txt                CRC error!'), lines.join('\n'));
    assert.ok(lines.includes('Testing    after.txt                  CRC OK'));
    assert.equal(lines.at(-1), 'Found     1 error(s)!');
    assert.match(await page.textContent('#status'), /exit status 1/);
  });

  test('a file that is no archive gets the program\'s verdict', async () => {
    const report = await loadArchive(page, join(fixtures, 'plain.txt'));
    assert.equal(report.status, 1);
    assert.equal((await page.textContent('#listing-output')).split('\n').at(-1), 'PLAIN.TXT is not an VEV archive');
    assert.equal(await page.locator('#members tbody tr').count(), 0);
  });

  test('an archive cut short ends with the read error, and the page can run again', async () => {
    const report = await loadArchive(page, join(fixtures, 'truncated.vev'));
    assert.equal(report.status, 1);
    const listing = (await page.textContent('#listing-output')).split('\n');
    assert.equal(listing.at(-1), 'Can\'t read file or unexpected end of file');
    assert.equal(await page.locator('#members tbody tr').count(), 2);
    const again = await loadArchive(page, join(fixtures, 'demo.vev'));
    assert.equal(again.status, 0);
  });
});

describe('each run gets the archive whole', () => {
  test('the bytes lent to one run come back intact for the next, after an extraction too', async () => {
    const archive = join(fixtures, 'tree.vev');
    await loadArchive(page, archive);
    for (const command of ['t', 'x', 't', 'x', 'l', 't']) {
      const report = await runOnPage(page, command);
      assert.deepEqual(report.stdout, runNative(command, archive).stdout, command);
    }
  });
});

describe('runs can be stopped', () => {
  test('Stop ends the run at once and the next run starts afresh', async () => {
    await loadArchive(page, join(fixtures, 'methods.vev'));
    // Both clicks in one task: the run cannot have ended in between.
    await page.evaluate(() => {
      delete window.dededRuns.t;
      document.getElementById('test-button').click();
      document.getElementById('stop-button').click();
    });
    const stopped = await (await page.waitForFunction(() => window.dededRuns.t)).jsonValue();
    assert.equal(stopped.status, null);
    assert.equal(stopped.failure, 'stopped');
    assert.match(await page.textContent('#status'), /stopped/);
    assert.equal(await page.isDisabled('#stop-button'), true);
    const again = await runOnPage(page, 't');
    assert.equal(again.status, 0);
    assert.deepEqual(again.stdout, runNative('t', join(fixtures, 'methods.vev')).stdout);
  });
});

describe('names from the archive are text, never markup', () => {
  test('markup in member names is shown as its characters and nothing runs', async () => {
    await loadArchive(page, join(fixtures, 'hostile.vev'));
    await runOnPage(page, 't');
    await runOnPage(page, 'x');
    const names = await page.locator('#members td.name').allTextContents();
    assert.deepEqual(names, ['<img src=x onerror=alert(1)>', 'script>', 'a&amp;b.txt', 'outside.txt',
      'absolute.txt', 'inside.txt']);
    assert.ok((await page.textContent('#listing-output')).includes('<img src=x onerror=alert(1)>'));
    assert.ok((await page.textContent('#run-output')).includes('"><script>alert(2)</script>'));
    const links = await page.locator('#file-links a').allTextContents();
    assert.deepEqual(links, ['"><script>alert(2)</script>', '<img src=x onerror=alert(1)>', 'a&amp;b.txt',
      'inside.txt']);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.locator('script').count(), 1);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(pageErrors, []);
  });
});

describe('the member table', () => {
  test('sorts by a column, ascending then descending, and keeps long names whole', async () => {
    await loadArchive(page, join(fixtures, 'methods.vev'));
    const column = async (n) => page.locator(`#members tbody td:nth-child(${n})`).allTextContents();
    await page.click('#members th[data-key="compressed"]');
    const ascending = (await column(3)).map(Number);
    assert.deepEqual(ascending, [...ascending].sort((a, b) => a - b));
    assert.equal((await column(1))[0], 'empty.bin');
    await page.click('#members th[data-key="compressed"]');
    const descending = (await column(3)).map(Number);
    assert.deepEqual(descending, [...ascending].reverse());
    await page.click('#members th[data-key="name"]');
    assert.deepEqual((await column(1)).slice(0, 2), ['a name longer than the column.txt', 'binary0.bin']);
    assert.equal(await page.getAttribute('#members th[data-key="name"]', 'aria-sort'), 'ascending');
  });
});

test('screenshot of the page with the demo archive', async (t) => {
  const target = process.env.WEB_SCREENSHOT;
  if (!target) {
    t.skip('WEB_SCREENSHOT not set');
    return;
  }
  await page.close();
  page = await newPage();
  await page.setViewportSize({ width: 1560, height: 760 });
  await loadArchive(page, join(fixtures, 'demo.vev'));
  await runOnPage(page, 't');
  await page.screenshot({ path: target, fullPage: true });
});
