// The package in Debian's headless Chromium, from a page served with a CSP that allows
// scripts from its own origin and WebAssembly but no eval: a File listed and tested.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const PACKAGE = resolve(fileURLToPath(new URL('..', import.meta.url)));
const BUILD = process.env.DEDED_BUILD || join(PACKAGE, '../../build');
const CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const work = mkdtempSync(join(tmpdir(), 'deded-js-browser-'));
let server;
let context;

// The page at /, the package's folder at /deded/; nothing else.
function serve(request, response) {
  const path = normalize(new URL(request.url, 'http://localhost').pathname);
  const file = path === '/' ? join(PACKAGE, 'test-browser/page.html')
    : path === '/page.js' ? join(PACKAGE, 'test-browser/page.js')
      : path.startsWith('/deded/') ? join(PACKAGE, path.slice('/deded/'.length)) : null;
  try {
    if (file === null || !file.startsWith(PACKAGE + '/')) throw new Error('outside');
    const body = readFileSync(file);
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Content-Security-Policy': CSP });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
}

before(async () => {
  assert.equal(spawnSync(join(BUILD, 'make_web_fixtures'), [work]).status, 0);
  server = createServer(serve);
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a File listed and tested in a worker, under the CSP', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.setInputFiles('#archive', join(work, 'broken.vev'));
  await page.waitForFunction(() => window.report !== undefined, null, { timeout: 60000 });
  const report = await page.evaluate(() => window.report);
  assert.deepEqual(errors, []);
  assert.equal(report.error, undefined);
  assert.deepEqual(report.violations, []);
  assert.deepEqual(report.names, ['good.txt', 'docs/crc.txt', 'new-method.bin', 'secret.txt', 'docs/fine.txt',
    'docs/bad codes.txt', 'never.txt']);
  assert.equal(report.firstText, 'good line 1, with words that come back again and again');
  assert.deepEqual(report.statuses, ['ok', 'crc_error', 'unsupported', 'unsupported', 'ok', 'damaged', 'ok']);
});
