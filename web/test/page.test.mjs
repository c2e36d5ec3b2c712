// The page in headless Chromium against the native program on the same archives:
// listing and test output byte for byte, extracted files, downloads and the zip.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { unzipSync } from 'fflate';

import { browserMemory, collectGarbage, loadArchive, openBrowser, runOnPage } from '../tools/harness.mjs';
import { Screen } from '../page/terminal.js';

const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const BUILD = process.env.DEDED_BUILD || join(ROOT, 'build');
const DEDED = join(BUILD, 'deded');
const work = mkdtempSync(join(tmpdir(), 'deded-web-test-'));
const fixtures = join(work, 'fixtures');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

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

// Every file under dir but the archive, by its path's bytes (as a latin1 string, in
// the order of a walk that sorts each folder by bytes) to its SHA-256.
function treeHashes(dir, skip) {
  const hashes = new Map();
  const walk = (path, prefix) => {
    for (const entry of readdirSync(path, { encoding: 'buffer' }).sort(Buffer.compare)) {
      const full = Buffer.concat([path, Buffer.from('/'), entry]);
      const relative = Buffer.concat([prefix, entry]);
      if (lstatSync(full).isDirectory()) walk(full, Buffer.concat([relative, Buffer.from('/')]));
      else if (latin1(relative) !== skip) hashes.set(latin1(relative), sha256(readFileSync(full)));
    }
  };
  walk(Buffer.from(dir), Buffer.alloc(0));
  return hashes;
}

// What a terminal shows of the bytes, as bytes: the lines of the page's screen model.
function screenBytes(stdout) {
  const screen = new Screen();
  screen.write(stdout);
  return Buffer.from(screen.byteLines().flatMap((line, i) => (i > 0 ? [0x0a, ...line] : [...line])));
}

// The bytes that a terminal view on the page stands for: its text as UTF-8, each
// byte shown by a symbol taken from the span that names it.
async function shownBytes(selector) {
  const pieces = await page.$eval(selector, (element) => Array.from(element.childNodes, (node) =>
    (node.nodeType === Node.TEXT_NODE ? { text: node.data } : { byte: node.dataset.byte })));
  return Buffer.concat(pieces.map((p) => (p.byte !== undefined ? Buffer.from([parseInt(p.byte, 16)]) : Buffer.from(p.text))));
}

const spinnerTicks = (bytes) => (bytes.toString('latin1').match(/\([|/\-\\]\)\x08\x08\x08/g) || []).length;
const isUtf8 = (bytes) => Buffer.from(bytes).equals(Buffer.from(Buffer.from(bytes).toString('utf8')));

// The entries of a zip as its central directory names them: the name's bytes, the
// flags, and the contents (through fflate, which reads names as the flags say).
function zipEntries(zip) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const contents = unzipSync(new Uint8Array(zip));
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(view.getUint32(at, true), 0x02014b50);
    const flags = view.getUint16(at + 8, true);
    const nameLength = view.getUint16(at + 28, true);
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const name = zip.subarray(at + 46, at + 46 + nameLength);
    const key = Buffer.from(name).toString(flags & 0x800 ? 'utf8' : 'latin1');
    entries.push({ name: latin1(name), flags, hash: sha256(contents[key]) });
    at += 46 + skip;
  }
  return entries;
}

let browser;
let page;
const dialogs = [];
const pageErrors = [];

before(async () => {
  mkdirSync(fixtures, { recursive: true });
  const made = spawnSync(join(BUILD, 'make_web_fixtures'), [fixtures], { stdio: 'inherit' });
  assert.equal(made.status, 0, 'make_web_fixtures failed');
  copyFileSync(join(ROOT, 'examples/demo.vev'), join(fixtures, 'demo.vev'));
  copyFileSync(join(ROOT, 'examples/demo.vev'), join(fixtures, 'demo'));
  writeFileSync(join(fixtures, 'plain.txt'), 'no archive in here\n');
  writeFileSync(join(fixtures, 'empty.vev'), '');
  browser = await openBrowser();
  page = await newPage();
});

async function newPage(url = browser.url) {
  const opened = await browser.context.newPage();
  opened.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  opened.on('pageerror', (error) => pageErrors.push(error.message));
  opened.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  await opened.goto(url);
  return opened;
}

// A page of its own: the browser limits how many downloads one page may start.
async function freshPage(viewport) {
  await page.close();
  page = await newPage();
  if (viewport) await page.setViewportSize(viewport);
}

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

const ARCHIVES = ['demo.vev', 'methods.vev', 'tree.vev', 'names.vev', 'damaged.vev', 'broken.vev',
  'unsupported.vev', 'truncated.vev', 'hostile.vev', 'demo', 'plain.txt', 'empty.vev'];
const NOT_ARCHIVES = new Set(['plain.txt', 'empty.vev']);

describe('the page prints what the native program prints', () => {
  for (const name of ARCHIVES) {
    test(`${name}: deded l and deded t, byte for byte, with the same exit status, shown as a terminal shows them`, async () => {
      const archive = join(fixtures, name);
      const listing = await loadArchive(page, archive);
      const nativeListing = runNative('l', archive);
      assert.deepEqual(listing.stdout, nativeListing.stdout);
      assert.equal(listing.status, nativeListing.status);
      assert.deepEqual(await shownBytes('#listing-output'), screenBytes(nativeListing.stdout));

      // Test and Extract are not offered for a file that holds no archive.
      if (NOT_ARCHIVES.has(name)) {
        assert.equal(await page.isHidden('#test-button'), true);
        assert.equal(await page.isHidden('#extract-button'), true);
        return;
      }
      const tested = await runOnPage(page, 't');
      const nativeTest = runNative('t', archive);
      assert.deepEqual(tested.stdout, nativeTest.stdout);
      assert.equal(tested.status, nativeTest.status);
      assert.deepEqual(await shownBytes('#run-output'), screenBytes(nativeTest.stdout));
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

async function download(action) {
  await page.waitForTimeout(DOWNLOAD_PACE_MS);
  const [file] = await Promise.all([page.waitForEvent('download'),
    typeof action === 'string' ? page.click(action) : action()]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

const FAILED = new Set(['crc', 'cut']);

describe('extraction gives the native files, one by one and as a zip', () => {
  for (const name of ARCHIVES.filter((a) => !NOT_ARCHIVES.has(a))) {
    test(`${name}: deded x`, async () => {
      const archive = join(fixtures, name);
      await freshPage();
      await loadArchive(page, archive);
      const extracted = await runOnPage(page, 'x');
      const native = runNative('x', archive);
      assert.deepEqual(extracted.stdout, native.stdout);
      assert.equal(extracted.status, native.status);
      const expected = treeHashes(native.dir, name);

      const files = extracted.files;
      const paths = files.map((f) => latin1(f.path));
      assert.deepEqual(paths, [...expected.keys()]);
      for (let i = 0; i < paths.length; i++) {
        const file = await download(`#file-links li:nth-child(${i + 1}) a`);
        assert.equal(sha256(file.bytes), expected.get(paths[i]), paths[i]);
        if (/^[\x20-\x7e]*$/.test(paths[i])) assert.equal(file.name, basename(paths[i]).replace(/[<>:"|?*\\]/g, '_'));
      }
      if (paths.length === 0) {
        assert.equal(await page.isVisible('#downloads'), false);
        return;
      }

      // Under each entry's exact bytes, flagged as UTF-8 only where they are.
      const intact = paths.filter((_, i) => !FAILED.has(files[i].verdict));
      const zip = await download('#zip-button');
      assert.equal(zip.name, name.replace(/\.[^.]*$/, '') + '.zip');
      const entries = zipEntries(zip.bytes);
      assert.deepEqual(entries.map((e) => e.name), intact);
      for (const entry of entries) {
        assert.equal(entry.hash, expected.get(entry.name), entry.name);
        const bytes = Buffer.from(entry.name, 'latin1');
        assert.equal((entry.flags & 0x800) !== 0, isUtf8(bytes) && /[^\x00-\x7f]/.test(entry.name), entry.name);
      }
    });
  }
});

describe('names are bytes, whatever their encoding', () => {
  test('each download is named by its bytes as UTF-8 where they are UTF-8, else as code page 437', async () => {
    await freshPage();
    await loadArchive(page, join(fixtures, 'names.vev'));
    assert.deepEqual(await page.locator('#members td.name').allTextContents(), [
      'cafΘ.txt', 'crΦme br√lΘe.txt', '€ 日本.txt', '░▒█ box╔═╗.bin', 'Φ.txt', 'Θ.txt', '├⌐ then Θ.txt',
      `${'n'.repeat(150)}.txt`]);
    await runOnPage(page, 'x');
    const links = await page.locator('#file-links a').allTextContents();
    const names = [];
    for (let i = 0; i < links.length; i++) names.push((await download(`#file-links li:nth-child(${i + 1}) a`)).name);
    assert.deepEqual(names, ['crΦme br√lΘe.txt', 'cafΘ.txt', '€ 日本.txt', '├⌐ then Θ.txt', 'Φ.txt', 'Θ.txt',
      `${'n'.repeat(150)}.txt`, '░▒█ box╔═╗.bin']);
    assert.deepEqual(links.slice(0, 3), ['cafΘ/crΦme br√lΘe.txt', 'cafΘ.txt', 'naïve/€ 日本.txt']);
  });

  test('a byte outside UTF-8 on the terminal view is marked with its value', async () => {
    await loadArchive(page, join(fixtures, 'names.vev'));
    await runOnPage(page, 't');
    const marked = await page.$$eval('#run-output span.byte', (spans) => spans.slice(0, 2).map((s) => [s.textContent, s.title]));
    assert.deepEqual(marked, [['Θ', 'byte E9'], ['Θ', 'byte E9']]);
  });
});

describe('damaged archives: the program\'s own messages, and words for them', () => {
  const VERDICTS = [
    ['demo.vev', 't', /^All \d+ members are intact\.$/],
    ['demo.vev', 'x', /^All \d+ members were extracted intact\.$/],
    ['damaged.vev', 't', /^1 of 3 members failed their check\. 2 are intact\.$/],
    ['broken.vev', 't', new RegExp('^2 of 7 members failed their check\\. 2 were skipped: unsupported, password ' +
      'encrypted\\. 2 are intact\\. 1 was not reached\\. The run stopped at docs/bad codes\\.txt\\. The compressed ' +
      'data is damaged \\(Bad Huffman code\\)\\.$')],
    ['unsupported.vev', 't', /^3 members were skipped: unsupported\.$/],
    ['unsupported.vev', 'x', /^3 members were skipped: unsupported\.$/],
    ['truncated.vev', 'l', /^Listed 2 members, then stopped\. The archive ends too early: it is cut short or damaged\.$/],
    ['plain.txt', 'l', /^This is not a VEV archive\.$/],
    ['empty.vev', 'l', /^This is not a VEV archive\.$/],
  ];
  for (const [name, command, words] of VERDICTS) {
    test(`${name}, deded ${command}: the status says what happened, with the exit status in small print`, async () => {
      const archive = join(fixtures, name);
      let report = await loadArchive(page, archive);
      if (command !== 'l') report = await runOnPage(page, command);
      assert.match(await page.textContent('#status-text'), words);
      assert.match(await page.textContent('#status-detail'), new RegExp(`^deded ${command} · exit status ${report.status} · `));
      assert.equal(await page.getAttribute('#status', 'class') === 'failed', report.status !== 0);
    });
  }

  test('failed members are marked, named in a summary line and left out of the zip unless asked for', async () => {
    await freshPage();
    await loadArchive(page, join(fixtures, 'broken.vev'));
    await runOnPage(page, 'x');
    const items = await page.$$eval('#file-links li', (lis) => lis.map((li) => [li.className, li.textContent]));
    assert.deepEqual(items, [
      ['failed', 'docs/bad codes.txt (0 bytes) ✗ incomplete: the run stopped in this file'],
      ['failed', 'docs/crc.txt (2191 bytes) ✗ failed its CRC check'],
      ['', 'docs/fine.txt (1111 bytes)'],
      ['', 'good.txt (1111 bytes)'],
    ]);
    assert.equal(await page.textContent('#run-failures'), 'Failed: docs/crc.txt, docs/bad codes.txt');
    // The spinner that the fatal message left stays, as on a terminal.
    assert.ok((await page.textContent('#run-output')).includes('Extracting docs/bad codes.txt         (\\)\nBad Huffman code'));
    assert.equal(await page.textContent('#zip-button'), 'Download the 2 intact files as .zip');
    assert.deepEqual(zipEntries((await download('#zip-button')).bytes).map((e) => e.name), ['docs/fine.txt', 'good.txt']);
    await page.check('#include-failed');
    assert.equal(await page.textContent('#zip-button'), 'Download all 4 files as .zip');
    assert.deepEqual(zipEntries((await download('#zip-button')).bytes).map((e) => e.name),
      ['docs/bad codes.txt', 'docs/crc.txt', 'docs/fine.txt', 'good.txt']);
  });

  test('a member with a damaged byte fails its CRC and the run ends with the error count', async () => {
    await loadArchive(page, join(fixtures, 'damaged.vev'));
    const report = await runOnPage(page, 't');
    assert.equal(report.status, 1);
    const lines = (await page.textContent('#run-output')).split('\n');
    assert.ok(lines.includes('Testing    damaged.txt                CRC error!'), lines.join('\n'));
    assert.ok(lines.includes('Testing    after.txt                  CRC OK'));
    assert.equal(lines.at(-1), 'Found     1 error(s)!');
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
    assert.equal(await page.isVisible('#test-button'), true);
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
    assert.match(await page.textContent('#status-text'), /^Stopped before the end\.$/);
    assert.equal(await page.getAttribute('#stop-button', 'aria-disabled'), 'true');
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
    await page.click('#members th[data-key="compressed"] button');
    const ascending = (await column(3)).map(Number);
    assert.deepEqual(ascending, [...ascending].sort((a, b) => a - b));
    assert.equal((await column(1))[0], 'empty.bin');
    await page.click('#members th[data-key="compressed"] button');
    const descending = (await column(3)).map(Number);
    assert.deepEqual(descending, [...ascending].reverse());
    await page.click('#members th[data-key="name"] button');
    assert.deepEqual((await column(1)).slice(0, 2), ['a name longer than the column.txt', 'binary0.bin']);
    assert.equal(await page.getAttribute('#members th[data-key="name"]', 'aria-sort'), 'ascending');
  });
});

// Boxes of the page, measured in the browser.
const layout = () => page.evaluate(() => {
  const box = (selector) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width,
      scrollWidth: element.scrollWidth, clientWidth: element.clientWidth };
  };
  const outside = [...document.querySelectorAll('body *')].filter((element) => {
    if (element.closest('#members-scroll') && element.id !== 'members-scroll') return false;
    const r = element.getBoundingClientRect();
    return r.width > 0 && r.right > window.innerWidth + 0.5;
  }).map((element) => element.id || element.tagName);
  return {
    viewport: window.innerWidth,
    pageWidth: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
    outside,
    buttons: box('#command-buttons'),
    status: box('#status'),
    commands: box('#commands'),
    listing: box('#listing-pane'),
    table: box('#members'),
    tableScroll: box('#members-scroll'),
    main: box('main'),
  };
});

describe('the layout fits every width from 360 px', () => {
  const WIDTHS = [360, 390, 1280, 1600];
  for (const width of WIDTHS) {
    test(`${width} px: no horizontal scroll, the status where it has room, the table where it fits`, async () => {
      await freshPage({ width, height: 844 });
      for (const name of ['demo.vev', 'names.vev', 'broken.vev', 'methods.vev']) {
        await loadArchive(page, join(fixtures, name));
        for (const command of ['t', 'x']) {
          await runOnPage(page, command);
          const boxes = await layout();
          const where = `${name} after ${command}`;
          assert.ok(boxes.pageWidth <= width, `${where}: the page is ${boxes.pageWidth} px wide`);
          assert.deepEqual(boxes.outside, [], where);
          // The status has a line of its own under the buttons, or stands beside them.
          if (boxes.status.top >= boxes.buttons.bottom) {
            assert.ok(boxes.status.width >= boxes.commands.width - 1, `${where}: the status is squeezed`);
          } else {
            assert.ok(boxes.status.left >= boxes.buttons.right && boxes.status.width >= 300, where);
          }
          // Beside the listing only where the whole table fits, else below it; it
          // scrolls within its own box only where the screen is narrower than it.
          if (boxes.table.top < boxes.listing.bottom) assert.ok(boxes.table.left >= boxes.listing.right, where);
          const fitsBeside = boxes.listing.width + 24 + boxes.table.width <= boxes.main.width;
          assert.equal(boxes.table.top < boxes.listing.bottom, fitsBeside, `${where}: the table's place`);
          if (boxes.table.width <= boxes.main.width) {
            assert.ok(boxes.tableScroll.scrollWidth <= boxes.tableScroll.clientWidth, `${where}: the table is clipped`);
          }
        }
      }
      await loadArchive(page, join(fixtures, 'demo.vev'));
      const demo = await layout();
      if (width === 1600) assert.ok(demo.table.top < demo.listing.bottom, 'the demo\'s table beside its listing');
      else assert.ok(demo.table.top >= demo.listing.bottom, 'the demo\'s table below its listing');
      if (width === 390 || width === 1280) await page.screenshot({ path: join(work, `page-${width}.png`), fullPage: true });
      if (process.env.WEB_SCREENSHOTS) {
        await page.screenshot({ path: join(process.env.WEB_SCREENSHOTS, `page-${width}.png`), fullPage: true });
      }
    });
  }
});

// The element that has the focus, and whether its focus ring shows.
const focused = () => page.evaluate(() => {
  const element = document.activeElement;
  const style = getComputedStyle(element);
  const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
  const th = element.closest('th');
  return { id: element.id || (th ? `th:${th.dataset.key}` : element.tagName), ring, text: element.textContent };
});

async function tabTo(id, limit = 40) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const now = await focused();
    assert.ok(now.ring, `${now.id} shows no focus ring`);
    if (now.id === id) return;
  }
  assert.fail(`${id} not reached with Tab`);
}

async function runByKey(command, key) {
  await page.evaluate((c) => { delete window.dededRuns[c]; }, command);
  await page.keyboard.press(key);
  await page.waitForFunction((c) => window.dededRuns[c] !== undefined, command, { timeout: 120000 });
}

describe('the keyboard alone does everything', () => {
  test('open, list, test, extract, sort and download with Tab, Enter and Space; the focus stays put', async () => {
    await freshPage();
    // Every Tab stop is a control; the drop zone is only a target for dropping.
    const stops = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      stops.push((await focused()).id);
    }
    assert.deepEqual(stops.slice(0, 5), ['file-input', 'stop-button', 'members-scroll', 'th:name', 'th:original']);
    await page.keyboard.press('Shift+Tab');
    for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).id, 'file-input');

    await page.evaluate(() => { window.dededRuns = {}; });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
    await chooser.setFiles(join(fixtures, 'broken.vev'));
    await page.waitForFunction(() => window.dededRuns.l !== undefined);
    assert.equal((await focused()).id, 'file-input');

    await tabTo('test-button');
    await runByKey('t', 'Enter');
    assert.equal((await focused()).id, 'test-button');
    await tabTo('extract-button');
    await runByKey('x', 'Space');
    assert.equal((await focused()).id, 'extract-button');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await runByKey('l', 'Enter');
    assert.equal((await focused()).id, 'list-button');

    await tabTo('th:name');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#members th[data-key="name"]', 'aria-sort'), 'ascending');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#members th[data-key="name"]', 'aria-sort'), 'descending');
    assert.equal((await focused()).id, 'th:name');

    await tabTo('zip-button');
    const zip = await download(() => page.keyboard.press('Enter'));
    assert.deepEqual(zipEntries(zip.bytes).map((e) => e.name), ['docs/fine.txt', 'good.txt']);
    assert.equal((await focused()).id, 'zip-button');
    await tabTo('include-failed');
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#include-failed'), true);
    await page.keyboard.press('Tab');
    const first = await focused();
    assert.equal(first.id, 'A');
    const file = await download(() => page.keyboard.press('Enter'));
    assert.equal(file.name, 'bad codes.txt');
    assert.equal(file.bytes.length, 0);
  });
});

describe('the test hook', () => {
  test('window.dededRuns is there only with ?test', async () => {
    const plain = await newPage(browser.url.replace('?test', ''));
    await plain.setInputFiles('#file-input', join(fixtures, 'demo.vev'));
    await plain.waitForFunction(() => /members/.test(document.getElementById('status-text').textContent));
    await plain.click('#test-button');
    await plain.waitForFunction(() => /intact/.test(document.getElementById('status-text').textContent));
    assert.equal(await plain.evaluate(() => typeof window.dededRuns), 'undefined');
    await plain.close();
  });
});

describe('Extract on a large archive', () => {
  test('takes about the program\'s time, makes no zip until asked, and frees the last run\'s files', async () => {
    // 48 MiB stored in six members of random bytes: the copy is the program's whole work.
    const dir = join(work, 'large');
    mkdirSync(dir);
    const inputs = [];
    for (let i = 0; i < 6; i++) {
      const path = join(dir, `part${i}.bin`);
      writeFileSync(path, randomBytes(8 << 20));
      inputs.push(path);
    }
    const archive = join(dir, 'large.vev');
    assert.equal(spawnSync(join(BUILD, 'vevpack'), [archive, '0', ...inputs]).status, 0);
    const size = lstatSync(archive).size;

    await freshPage();
    await loadArchive(page, archive);
    await collectGarbage(page);
    const listed = browserMemory();
    const first = await runOnPage(page, 'x');
    assert.equal(first.status, 0);
    // The rest of Extract (worker, copies, the list of files) costs little beside the run.
    assert.ok(first.elapsedMs - first.runMs < 1500, `Extract took ${first.elapsedMs} ms, the program ${first.runMs} ms`);
    assert.equal(await page.textContent('#zip-status'), '');
    const second = await runOnPage(page, 'x');
    assert.equal(second.status, 0);
    await collectGarbage(page);
    await page.waitForTimeout(300);
    const grown = browserMemory() - listed;
    // The files once, with the room their buffers were given, and nothing of the run before.
    assert.ok(grown < 1.6 * size, `the browser grew by ${grown} bytes for ${size} bytes of files`);

    const zip = await download('#zip-button');
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(entries.map((e) => e.name), inputs.map((p) => basename(p)));
    inputs.forEach((path, i) => assert.equal(entries[i].hash, sha256(readFileSync(path))));
  });
});

test('screenshot of the page with the demo archive', async (t) => {
  const target = process.env.WEB_SCREENSHOT;
  if (!target) {
    t.skip('WEB_SCREENSHOT not set');
    return;
  }
  await freshPage({ width: 1600, height: 760 });
  await loadArchive(page, join(fixtures, 'demo.vev'));
  await runOnPage(page, 't');
  await page.screenshot({ path: target, fullPage: true });
});
