// Drives the page in Debian's Chromium, headless, for the tests and the benchmark.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { startServer } from './serve.mjs';

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

export async function openBrowser() {
  const server = await startServer();
  const profile = mkdtempSync(join(tmpdir(), 'deded-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1500, height: 900 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  // ?test: the page then keeps each command's result in window.dededRuns.
  const url = `http://127.0.0.1:${server.address().port}/?test`;
  return {
    context,
    url,
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Gives the page one archive and waits until it is listed.
export async function loadArchive(page, path) {
  await page.evaluate(() => { window.dededRuns = {}; });
  await page.setInputFiles('#file-input', path);
  await page.waitForFunction(() => window.dededRuns.l !== undefined, null, { timeout: 120000 });
  return page.evaluate(() => window.dededRuns.l);
}

const BUTTONS = { t: '#test-button', x: '#extract-button' };

// Clicks the command's button and waits for its report.
export async function runOnPage(page, command) {
  await page.evaluate((c) => { delete window.dededRuns[c]; }, command);
  await page.click(BUTTONS[command]);
  await page.waitForFunction((c) => window.dededRuns[c] !== undefined, command, { timeout: 300000 });
  return page.evaluate((c) => window.dededRuns[c], command);
}

// The memory that this process's browser holds, in bytes: the proportional set size
// of every process below this one, so that memory shared between them counts once.
export function browserMemory() {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const visit = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${child}/smaps_rollup`, 'utf8'));
        if (match) total += Number(match[1]) * 1024;
      } catch {
        // gone meanwhile
      }
      visit(child);
    }
  };
  visit(process.pid);
  return total;
}

// Asks the page's and its workers' engines to collect garbage now.
export async function collectGarbage(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('HeapProfiler.collectGarbage');
  await session.detach();
}
