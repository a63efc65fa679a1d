// Shared by the page tests: serves src/ over local http, starts headless Chromium and opens a page with a
// fake `bridge` that records every invoke and answers from a table.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src');
const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

let server;
let origin;
let browser;

export async function startHarness() {
  server = http.createServer(async (req, res) => {
    const name = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = path.join(SRC, name);
    if (!file.startsWith(SRC + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch(LAUNCH);
}

export async function stopHarness() {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
}

// Runs in the page before its scripts: records every invoke, answers from window.__answers and lets the
// test fire events through window.__emit.
function fakeBridge({ storage, storageThrows }) {
  if (storageThrows) {
    Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); };
    Storage.prototype.setItem = () => { throw new DOMException('denied', 'SecurityError'); };
  } else if (storage) {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }
  window.__calls = [];
  window.__answers = {};
  const listeners = {};
  window.bridge = {
    invoke(name, args) {
      window.__calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const a = window.__answers[name];
      if (a && 'reject' in a) return Promise.reject(a.reject);
      return Promise.resolve(a ? a.resolve : null);
    },
    listen(name, handler) {
      (listeners[name] ||= []).push(handler);
      return () => { listeners[name] = listeners[name].filter((h) => h !== handler); };
    },
    fileUrl: (p) => 'qelvory-file://localhost' + p.split('/').map(encodeURIComponent).join('/'),
  };
  window.__emit = (name, payload = null) => {
    for (const h of listeners[name] || []) h({ event: name, payload });
  };
  window.__listening = (name) => (listeners[name] || []).length > 0;
}

export async function openPage(file, {
  storage, storageThrows = false, answers = {}, clock = false, ready,
  viewport = { width: 1280, height: 720 }, fullscreen = true,
} = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (fullscreen) {
    // Like the overlay window: the client area starts at the screen origin, so screen and client
    // coordinates agree (a normal headless window has an offset and a toolbar).
    const cdp = await context.newCDPSession(page);
    const { windowId } = await cdp.send('Browser.getWindowForTarget');
    await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'fullscreen' } });
  }
  const errors = [];
  const logs = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => logs.push(m.text()));
  if (clock) await page.clock.install();
  await page.addInitScript(fakeBridge, { storage, storageThrows });
  await page.addInitScript((a) => { window.__answers = a; }, answers);
  await page.goto(`${origin}/${file}`);
  await page.waitForFunction((name) => window.__listening(name), ready);
  // Stop the installed clock's natural flow: from here on only runFor moves the page's time.
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
  return {
    page,
    errors,
    logs,
    emit: (name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]),
    calls: () => page.evaluate(() => window.__calls),
    answer: (name, a) => page.evaluate(([n, v]) => { window.__answers[n] = v; }, [name, a]),
    close: () => context.close(),
  };
}

// Lets the page's pending promise callbacks run (no timers: some tests install a fake clock).
export const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
