// The page in headless Chromium: members, verdicts and files against the native
// vevtool and deded on the same archives; names decoded once; salvage, the text
// viewer, the layout down to 360 px, the keyboard, and archive text kept as text.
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

const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const BUILD = resolve(process.env.DEDED_BUILD || join(ROOT, 'build'));
const work = mkdtempSync(join(tmpdir(), 'deded-web-test-'));
const fixtures = join(work, 'fixtures');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

// vevtool's JSON records of a command, with salvage past damage.
function vevtool(command, archive) {
  const result = spawnSync(join(BUILD, 'vevtool'), [command, '--json', '--salvage', archive], { encoding: 'utf8' });
  return result.stdout.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// What the page calls vevtool's statuses that are not damage.
const VERDICTS = { ok: 'intact', unsupported: 'refused' };

// Every file deded x writes, by its path's bytes as latin1, to its SHA-256.
function nativeFiles(archive) {
  const dir = mkdtempSync(join(work, 'native-x-'));
  copyFileSync(archive, join(dir, 'a.vev'));
  spawnSync(join(BUILD, 'deded'), ['x', 'a.vev'], { cwd: dir });
  const hashes = new Map();
  const walk = (path, prefix) => {
    for (const entry of readdirSync(path, { encoding: 'buffer' })) {
      const full = Buffer.concat([path, Buffer.from('/'), entry]);
      const relative = Buffer.concat([prefix, entry]);
      if (lstatSync(full).isDirectory()) walk(full, Buffer.concat([relative, Buffer.from('/')]));
      else if (latin1(relative) !== 'a.vev') hashes.set(latin1(relative), sha256(readFileSync(full)));
    }
  };
  walk(Buffer.from(dir), Buffer.alloc(0));
  return hashes;
}

// The entries of a zip as its central directory names them, with their contents' hashes.
function zipEntries(zip) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const contents = unzipSync(new Uint8Array(zip));
  const entries = [];
  for (let i = 0; i < count; i++) {
    const flags = view.getUint16(at + 8, true);
    const nameLength = view.getUint16(at + 28, true);
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const name = zip.subarray(at + 46, at + 46 + nameLength);
    const key = Buffer.from(name).toString(flags & 0x800 ? 'utf8' : 'latin1');
    entries.push({ name: latin1(name), hash: sha256(contents[key]) });
    at += 46 + skip;
  }
  return entries;
}

let browser;
let page;
const dialogs = [];
const pageErrors = [];
const violations = [];

before(async () => {
  mkdirSync(fixtures, { recursive: true });
  const made = spawnSync(join(BUILD, 'make_web_fixtures'), [fixtures], { stdio: 'inherit' });
  assert.equal(made.status, 0, 'make_web_fixtures failed');
  copyFileSync(join(ROOT, 'examples/demo.vev'), join(fixtures, 'demo.vev'));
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
  await opened.exposeFunction('cspViolation', (directive) => violations.push(directive));
  await opened.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (event) => window.cspViolation(event.violatedDirective)));
  await opened.goto(browser.url);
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

const DOWNLOAD_PACE_MS = 250;
async function download(action) {
  await page.waitForTimeout(DOWNLOAD_PACE_MS);
  const [file] = await Promise.all([page.waitForEvent('download'),
    typeof action === 'string' ? page.click(action) : action()]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

const ARCHIVES = ['demo.vev', 'methods.vev', 'tree.vev', 'names.vev', 'damaged.vev', 'broken.vev',
  'unsupported.vev', 'truncated.vev', 'hostile.vev', 'five.vev', 'dos.vev'];

describe('members and verdicts are the library\'s, as vevtool gives them', () => {
  for (const name of ARCHIVES) {
    test(name, async () => {
      const archive = join(fixtures, name);
      const listing = await loadArchive(page, archive);
      const native = vevtool('list', archive).filter((r) => r.type === 'member');
      const fields = (m) => [Buffer.from(m.nameBytes).toString('base64'), m.originalSize, m.crc32.toUpperCase()];
      assert.deepEqual(listing.members.map(fields), native.map((m) => [m.name_bytes, m.original_size, m.crc32]));

      const tested = await runOnPage(page, 't');
      const verdicts = vevtool('test', archive).filter((r) => r.type === 'member');
      // vevtool ends an archive at data it cannot decode; the page goes on past it.
      verdicts.forEach((m, i) => {
        // Damage past the end of the file is partial, whatever made it show.
        const expected = m.status === 'ok' || m.status === 'unsupported' ? [VERDICTS[m.status]] : ['damaged', 'partial'];
        assert.ok(expected.includes(tested.members[i].verdict), `${name}, ${m.name}: ${m.status} is ${tested.members[i].verdict}`);
      });
      assert.ok(tested.members.every((m) => m.verdict), `${name}: a member was not tested`);
      assert.deepEqual(pageErrors, []);
      assert.deepEqual(violations, []);
    });
  }

  for (const [name, expected] of [['plain.txt', /not a VEV archive/], ['empty.vev', /not a VEV archive|cannot/]]) {
    test(`${name}: no archive, no members, and no command to run`, async () => {
      const listing = await loadArchive(page, join(fixtures, name));
      assert.match(listing.status, expected);
      assert.deepEqual(listing.members, []);
      assert.equal(await page.getAttribute('#test-button', 'aria-disabled'), 'true');
      assert.equal(await page.isVisible('#damage'), false);
    });
  }
});

// deded stops at data it cannot decode; the page reads on to the members after it.
const PAST_DEDED = { 'broken.vev': ['never.txt'] };

describe('extraction gives the native files, one by one and as a zip', () => {
  for (const name of ['demo.vev', 'methods.vev', 'names.vev', 'damaged.vev', 'broken.vev']) {
    test(name, async () => {
      const archive = join(fixtures, name);
      await freshPage();
      await loadArchive(page, archive);
      const extracted = await runOnPage(page, 'x');
      const expected = nativeFiles(archive);
      const intact = extracted.files.filter((f) => f.verdict === 'intact').map((f) => latin1(f.path));
      const beyond = intact.filter((path) => !expected.has(path));
      assert.deepEqual(beyond, PAST_DEDED[name] || [], 'intact files that deded did not write');
      const links = await page.locator('#file-links a').count();
      assert.equal(links, extracted.files.length);
      for (let i = 0; i < links; i++) {
        const path = latin1(extracted.files[i].path);
        const file = await download(`#file-links li:nth-child(${i + 1}) a`);
        if (extracted.files[i].verdict === 'intact' && expected.has(path)) assert.equal(sha256(file.bytes), expected.get(path), path);
        if (/^[\x20-\x7e]*$/.test(path)) assert.equal(file.name, basename(path));
      }
      const zip = await download('#zip-button');
      const entries = zipEntries(zip.bytes);
      assert.deepEqual(entries.map((e) => e.name), intact);
      for (const entry of entries) if (expected.has(entry.name)) assert.equal(entry.hash, expected.get(entry.name), entry.name);
    });
  }
});

// Each of these the page before this one got wrong.
describe('one name is shown one way, and the words fit the records', () => {
  const CYRILLIC = 'Åα¿óÑΓ.txt';   // bytes 8F E0 A8 A2 A5 E2 in cp437
  test('a name in bytes outside UTF-8 reads the same in the tree, the viewer and the downloads, in any code page', async () => {
    await freshPage();
    const listing = await loadArchive(page, join(fixtures, 'dos.vev'));
    assert.equal(listing.guess, 'cp437');
    assert.match(await page.textContent('#code-page-guess'), /cp437/);
    await runOnPage(page, 'x');
    const shown = async () => ({
      tree: await page.locator('.member .name').nth(1).textContent(),
      title: await page.locator('.member').nth(1).getAttribute('title'),
      link: await page.locator('#file-links a').nth(1).textContent(),
      viewer: await (async () => { await page.locator('.member').nth(1).click(); return page.textContent('#viewer-title'); })(),
    });
    const cp437 = await shown();
    assert.deepEqual(new Set(Object.values(cp437)), new Set([CYRILLIC]));
    await page.selectOption('#code-page', 'cp866');
    const cp866 = await shown();
    assert.deepEqual(new Set(Object.values(cp866)), new Set(['Привет.txt']));
    assert.equal((await download(() => page.locator('#file-links a').nth(1).click())).name, 'Привет.txt');
  });

  test('names that mix UTF-8 and other bytes all take the one page guessed for the archive', async () => {
    const listing = await loadArchive(page, join(fixtures, 'names.vev'));
    assert.equal(listing.guess, 'cp437');
    assert.ok(listing.members.every((m) => m.name === Buffer.from(m.nameBytes).toString('latin1')
      .replace(/[\x80-\xff]/g, (c) => CP437_HIGH[c.charCodeAt(0) - 0x80])));
    // the UTF-8 name too, as cp437 reads its bytes
    assert.ok(listing.members.some((m) => m.name.startsWith('na├»ve/')));
    await page.selectOption('#code-page', 'utf-8');
    assert.ok((await page.locator('.tree summary').allTextContents()).includes('naïve/'));
  });

  test('refused unsafe paths are called refused, not failed, and are left out of the files', async () => {
    await loadArchive(page, join(fixtures, 'hostile.vev'));
    const run = await runOnPage(page, 'x');
    assert.equal(run.status, '6 members: 4 intact, 2 refused.');
    assert.doesNotMatch(await page.textContent('#result'), /failed their check/);
    const refused = run.members.filter((m) => m.verdict === 'refused').map((m) => [m.name, m.reason]);
    assert.deepEqual(refused, [['../outside.txt', 'its path leaves the folder'], ['/tmp/absolute.txt', 'its path leaves the folder']]);
    assert.ok(run.files.every((f) => !/outside|absolute/.test(latin1(f.path))));
  });

  test('a damaged archive of five is not "all intact": salvage reads past the damage and maps it', async () => {
    const listing = await loadArchive(page, join(fixtures, 'five.vev'));
    assert.equal(listing.walkError, 'VEV_E_HEADER_CRC');
    assert.deepEqual(listing.members.map((m) => [m.name, m.found]),
      [['one.txt', 'walk'], ['two.txt', 'walk'], ['four.txt', 'salvage'], ['five.txt', 'salvage']]);
    assert.deepEqual(listing.damage.map((d) => d.kind), ['header']);
    assert.equal(await page.isVisible('#damage-map .damaged'), true);
    assert.match(await page.textContent('#damage-list'), /header at byte \d+/);
    const run = await runOnPage(page, 't');
    assert.doesNotMatch(run.status, /All \d+ members are intact/);
    assert.match(run.status, /^4 members: 4 intact\. The archive is damaged: .*skipping 1 damaged stretch\.$/);
    assert.equal(await page.getAttribute('#status', 'class'), 'failed');
  });

  test('damaged, partial, refused and intact are counted apart', async () => {
    await loadArchive(page, join(fixtures, 'broken.vev'));
    assert.equal((await runOnPage(page, 't')).status, '7 members: 3 intact, 2 damaged, 2 refused.');
    await loadArchive(page, join(fixtures, 'truncated.vev'));
    const cut = await runOnPage(page, 't');
    assert.match(cut.status, /^2 members: 1 intact, 1 partial\. The archive is damaged/);
    assert.deepEqual(await page.locator('#counts li').allTextContents(), ['1 intact', '0 damaged', '1 partial', '0 refused']);
  });
});

// Code page 437's bytes 0x80 to 0xFF, for the names test.
const CP437_HIGH = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ';

describe('the text viewer shows DOS text as it looked', () => {
  test('box drawing and control glyphs of code page 437, CR LF as line ends, nothing after the Ctrl-Z', async () => {
    await loadArchive(page, join(fixtures, 'dos.vev'));
    await page.locator('.member').first().click();
    await page.waitForFunction(() => window.dededRuns.view !== undefined);
    const view = await page.evaluate(() => window.dededRuns.view);
    assert.equal(view.name, 'README.DOS');
    assert.equal(view.text, '╔══╗\n║☺ ║\n╚══╝\nend');
    assert.match(view.facts, /shown in cp437 · line ends CR LF · the text ends at a Ctrl-Z at byte 23; 8 bytes after it not shown/);
    assert.doesNotMatch(await page.textContent('#viewer-text'), /leftover/);
  });
});

describe('names from the archive are text, never markup', () => {
  test('markup in member names is shown as its characters and nothing runs', async () => {
    await loadArchive(page, join(fixtures, 'hostile.vev'));
    await runOnPage(page, 't');
    await runOnPage(page, 'x');
    // Folders first, from the names' slashes: the script tag's own slash makes one.
    assert.deepEqual(await page.locator('.tree summary').allTextContents(), ['"><script>alert(2)</', '../', '/', 'tmp/']);
    assert.deepEqual(await page.locator('.member .name').allTextContents(),
      ['script>', 'outside.txt', 'absolute.txt', '<img src=x onerror=alert(1)>', 'a&amp;b.txt', 'inside.txt']);
    assert.equal(await page.getAttribute('.member >> nth=0', 'title'), '"><script>alert(2)</script>');
    const links = await page.locator('#file-links a').allTextContents();
    assert.deepEqual(links, ['<img src=x onerror=alert(1)>', '"><script>alert(2)</script>', 'a&amp;b.txt', 'inside.txt']);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.locator('script').count(), 1);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(pageErrors, []);
  });
});

describe('the layout fits every width from 360 px', () => {
  for (const width of [360, 390, 1280]) {
    test(`${width} px: no horizontal scroll, one line a row, the result above the tree`, async () => {
      await freshPage({ width, height: 800 });
      for (const name of ['names.vev', 'broken.vev', 'five.vev']) {
        await loadArchive(page, join(fixtures, name));
        await runOnPage(page, 't');
        const boxes = await page.evaluate(() => {
          const box = (element) => element.getBoundingClientRect().toJSON();
          const rows = [...document.querySelectorAll('.member')];
          const line = parseFloat(getComputedStyle(rows[0]).lineHeight) || 20;
          return {
            pageWidth: document.documentElement.scrollWidth,
            tallRows: rows.filter((row) => row.getBoundingClientRect().height > 2 * line).map((row) => row.title),
            tallFolders: [...document.querySelectorAll('.tree summary')]
              .filter((folder) => folder.getBoundingClientRect().height > 2 * line).map((folder) => folder.title),
            status: box(document.getElementById('status')),
            tree: box(document.getElementById('tree')),
            viewport: innerHeight,
          };
        });
        assert.ok(boxes.pageWidth <= width, `${name}: the page is ${boxes.pageWidth} px wide`);
        assert.deepEqual(boxes.tallRows, [], `${name}: rows on more than one line`);
        assert.deepEqual(boxes.tallFolders, [], `${name}: folders on more than one line`);
        assert.ok(boxes.status.bottom <= boxes.tree.top, `${name}: the result is below the tree`);
        assert.ok(boxes.status.bottom <= boxes.viewport, `${name}: the result is out of sight`);
      }
      // The longest name, cut short in its row, shows whole while the row has focus.
      await loadArchive(page, join(fixtures, 'names.vev'));
      const long = page.locator(`.member[title^="www"]`);
      const clipped = await long.locator('.name').evaluate((e) => e.scrollWidth > e.clientWidth);
      assert.equal(clipped, true);
      assert.equal(await long.getAttribute('title'), `${'w'.repeat(200)}/${'n'.repeat(150)}.txt`);
      await long.focus();
      assert.equal(await long.locator('.name').evaluate((e) => e.scrollWidth <= e.clientWidth), true);
      if (process.env.WEB_SCREENSHOTS) await page.screenshot({ path: join(process.env.WEB_SCREENSHOTS, `page-${width}.png`), fullPage: true });
    });
  }
});

describe('the keyboard alone does everything', () => {
  test('test, extract, pick a code page and view a member with Tab, Enter and Space', async () => {
    await freshPage();
    await loadArchive(page, join(fixtures, 'demo.vev'));
    await page.focus('#test-button');
    await page.evaluate(() => { delete window.dededRuns.t; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.dededRuns.t !== undefined);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'test-button');
    await page.keyboard.press('Tab');
    await page.evaluate(() => { delete window.dededRuns.x; });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.dededRuns.x !== undefined);
    await page.focus('.member[title="README.TXT"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.dededRuns.view !== undefined);
    assert.equal(await page.textContent('#viewer-title'), 'README.TXT');
  });
});

describe('runs can be stopped', () => {
  test('Stop ends a test at once and the archive can be tested again', async () => {
    const dir = join(work, 'stop');
    mkdirSync(dir, { recursive: true });
    const input = join(dir, 'noise.bin');
    writeFileSync(input, randomBytes(8 << 20));
    const archive = join(dir, 'stop.vev');
    assert.equal(spawnSync(join(BUILD, 'vevpack'), [archive, '1', '--repeat', '4', input]).status, 0);
    await loadArchive(page, archive);
    await page.evaluate(() => { delete window.dededRuns.t; });
    await page.click('#test-button');
    await page.click('#stop-button');
    await page.waitForFunction(() => /Stopped/.test(document.getElementById('status-text').textContent));
    await page.waitForFunction(() => document.getElementById('test-button').getAttribute('aria-disabled') === 'false');
    const again = await runOnPage(page, 't');
    assert.equal(again.status, 'All 4 members are intact.');
  });
});

describe('Extract on a large archive', () => {
  test('holds the files once, and not the runs before', async () => {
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
    const grown = [];
    for (let run = 0; run < 3; run++) {
      await runOnPage(page, 'x');
      await collectGarbage(page);
      await page.waitForTimeout(300);
      grown.push(browserMemory() - listed);
    }
    assert.equal(await page.textContent('#zip-status'), '');
    // The files once after a run; the decoder's worker may keep the slices it read a
    // while, but a run's files kept for the next would reach three times their size.
    assert.ok(grown[0] < 1.6 * size, `the browser grew by ${grown[0]} bytes for ${size} bytes of files`);
    assert.ok(grown[2] < 2.5 * size, `after three runs the browser grew by ${grown[2]} bytes for ${size} bytes of files`);
    const zip = await download('#zip-button');
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(entries.map((e) => e.name), inputs.map((p) => basename(p)));
    inputs.forEach((path, i) => assert.equal(entries[i].hash, sha256(readFileSync(path))));
  });
});

describe('the test hook', () => {
  test('window.dededRuns is there only with ?test', async () => {
    const plain = await browser.context.newPage();
    await plain.goto(browser.url.replace('?test', ''));
    assert.equal(await plain.evaluate(() => typeof window.dededRuns), 'undefined');
    await plain.close();
  });
});

test('screenshot of the page with the demo archive', async (t) => {
  const target = process.env.WEB_SCREENSHOT;
  if (!target) {
    t.skip('WEB_SCREENSHOT not set');
    return;
  }
  await freshPage({ width: 1400, height: 760 });
  await loadArchive(page, join(fixtures, 'demo.vev'));
  await runOnPage(page, 't');
  await page.locator('.member').first().click();
  await page.waitForFunction(() => window.dededRuns.view !== undefined);
  await page.screenshot({ path: target, fullPage: true });
});
