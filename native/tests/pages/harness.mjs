// Shared by the page tests: serves src/ over local http (with the build settings written into the page
// files, as the build does), starts headless Chromium and opens a page with the program's own page object
// (the shell's bridge.js) over a fake shell that records every invoke and answers from a table.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const SRC = path.join(ROOT, 'src');
const BRIDGE = path.join(ROOT, 'native/src/main/shell/gtk/bridge.js');
// Where the page object's file addresses start; the harness serves them under its own origin.
const FILE_URL_BASE = /const FILE_URL_BASE = '[^']*';/;
const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP4z8BQDwAEgAF/posBPQAAAABJRU5ErkJggg==';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

let server;
let origin;
let browser;
let bridgeScript;
// The files behind the file addresses (path -> bytes); any other path is a 1×1 PNG.
const served = new Map();
export function serveFile(filePath, bytes) {
  served.set(filePath, bytes);
}

// The build settings the pages carry; the loopback default keeps tests off the network.
const DEFINES = { QELVORY_DEFAULT_UPLOAD_URL: 'http://127.0.0.1:9/upload', QELVORY_PLATFORM: 'linux' };
export function setPageDefines(values) {
  Object.assign(DEFINES, values);
}
export const pageDefine = (name) => DEFINES[name];
export const harnessOrigin = () => origin;

export async function startHarness() {
  server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (pathname.startsWith('/__file/')) {
      const bytes = served.get(pathname.slice('/__file'.length)) ?? Buffer.from(PIXEL_PNG, 'base64');
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(bytes);
      return;
    }
    const name = path.normalize(pathname).replace(/^\/+/, '');
    const file = path.join(SRC, name);
    if (!file.startsWith(SRC + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      let body = await readFile(file);
      if (/\.(html|js|css)$/.test(file)) {
        body = body.toString('utf8').replace(/@(QELVORY_[A-Z0-9_]+)@/g, (m, name) => DEFINES[name] ?? m);
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const source = await readFile(BRIDGE, 'utf8');
  if (!FILE_URL_BASE.test(source)) throw new Error(`${BRIDGE}: no FILE_URL_BASE to point at the harness`);
  bridgeScript = source.replace(FILE_URL_BASE, `const FILE_URL_BASE = ${JSON.stringify(origin + '/__file')};`);
  browser = await chromium.launch(LAUNCH);
}

export async function stopHarness() {
  served.clear();
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
}

// Runs in the page before the shell's page object (the program's own bridge.js, put in next) and
// stands in for the shell behind it, the script message handler window.webkit.messageHandlers.qelvory:
// records every invoke, answers from window.__answers and lets the test fire events through
// window.__emit. The shell's services: `tokens` is a protected store that fails as the shell's does
// when `tokenFails` (window.__tokenFails) says so: `get`, a stored value that cannot be opened; `set`, a
// value that cannot be sealed (the empty text, a removal, needs no key); `readFileBytes` reads from
// `files` (path -> base64); `pickFolder`, `openWithSystem` and `openUrl` answer from window.__answers
// under those names. With `history`, get_history, set_remote_url and clear_remote_url work on that list
// of records as the back end does on its table.
function fakeShell({ storage, storageThrows, tokens, tokenFails, files, history }) {
  if (storageThrows) {
    Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); };
    Storage.prototype.setItem = () => { throw new DOMException('denied', 'SecurityError'); };
  } else if (storage) {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }
  window.__calls = [];
  window.__services = [];
  window.__answers = {};
  window.__tokens = { ...(tokens || {}) };
  window.__tokenFails = { ...(tokenFails || {}) };
  window.__history = history ? JSON.parse(JSON.stringify(history)) : null;
  window.__said = [];
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.target.id === 'status') for (const n of r.addedNodes) window.__said.push(n.textContent);
    }
  }).observe(document, { childList: true, subtree: true });
  const listened = new Set();
  const answer = (name) => {
    const a = window.__answers[name];
    if (a && 'reject' in a) return Promise.reject(a.reject);
    return Promise.resolve(a ? a.resolve : null);
  };
  const missing = (cmd, key) => Promise.reject(`invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`);
  const backEnd = {
    get_history({ limit } = {}) {
      return Promise.resolve(JSON.parse(JSON.stringify(window.__history.slice(0, limit ?? undefined))));
    },
    set_remote_url(args = {}) {
      if (typeof args.path !== 'string') return missing('set_remote_url', 'path');
      if (typeof args.url !== 'string') return missing('set_remote_url', 'url');
      for (const s of window.__history) {
        if (s.path === args.path) Object.assign(s, { remote_url: args.url, delete_token: args.deleteToken ?? null });
      }
      return Promise.resolve(null);
    },
    clear_remote_url(args = {}) {
      if (typeof args.path !== 'string') return missing('clear_remote_url', 'path');
      for (const s of window.__history) if (s.path === args.path) Object.assign(s, { remote_url: null, delete_token: null });
      return Promise.resolve(null);
    },
  };
  const TOKEN_NAMES = ['qelvory.uploadToken', 'qelvory.deviceToken'];
  // One answer per message kind, as the shell's router gives it.
  const kinds = {
    invoke({ name, args }) {
      const copy = args === undefined ? null : args;
      window.__calls.push({ name, args: copy });
      if (window.__history && backEnd[name] && !(name in window.__answers)) return backEnd[name](copy ?? undefined);
      return answer(name);
    },
    listen({ name }) {
      listened.add(name);
      return Promise.resolve(null);
    },
    unlisten({ name }) {
      listened.delete(name);
      return Promise.resolve(null);
    },
    tokenGet({ name }) {
      window.__services.push({ name: 'tokens.get', args: name });
      if (!TOKEN_NAMES.includes(name)) return Promise.reject(`unknown token ${name}`);
      const value = window.__tokens[name] ?? '';
      if (value !== '' && window.__tokenFails.get) return Promise.reject(window.__tokenFails.get);
      return Promise.resolve(value);
    },
    tokenSet({ name, value }) {
      window.__services.push({ name: 'tokens.set', args: name });
      if (!TOKEN_NAMES.includes(name)) return Promise.reject(`unknown token ${name}`);
      if (value !== '' && window.__tokenFails.set) return Promise.reject(window.__tokenFails.set);
      window.__tokens[name] = value;
      return Promise.resolve(null);
    },
    readFileBytes({ path: p }) {
      window.__services.push({ name: 'readFileBytes', args: p });
      const b64 = (files || {})[p];
      if (b64 === undefined) return Promise.reject('forbidden path: ' + p);
      return Promise.resolve(b64);
    },
    pickFolder({ title }) {
      window.__services.push({ name: 'pickFolder', args: { title } });
      return answer('pickFolder');
    },
    openWithSystem({ path: p }) {
      window.__services.push({ name: 'openWithSystem', args: p });
      return answer('openWithSystem');
    },
    openUrl({ url }) {
      window.__services.push({ name: 'openUrl', args: url });
      return answer('openUrl');
    },
  };
  window.webkit = {
    messageHandlers: {
      qelvory: {
        postMessage(text) {
          const message = JSON.parse(text);
          const run = kinds[message.kind];
          if (!run) return Promise.reject(`Command ${message.kind} not allowed by ACL`);
          return run(message).then((value) => JSON.stringify(value === undefined ? null : value));
        },
      },
    },
  };
  window.__emit = (name, payload = null) => window.__qelvoryEmit(name, JSON.stringify(payload));
  window.__listening = (name) => listened.has(name);
}

export async function openPage(file, {
  storage, storageThrows = false, answers = {}, clock = false, ready, tokens, tokenFails, files, history, confirm = true,
  viewport = { width: 1280, height: 720 }, fullscreen = true,
} = {}) {
  const context = await browser.newContext({ viewport });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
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
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    (confirm ? d.accept() : d.dismiss()).catch(() => {});
  });
  if (clock) await page.clock.install();
  await page.addInitScript(fakeShell, { storage, storageThrows, tokens, tokenFails, files, history });
  await page.addInitScript((a) => { window.__answers = a; }, answers);
  await page.addInitScript({ content: bridgeScript });
  await page.goto(`${origin}/${file}`);
  await page.waitForFunction((name) => window.__listening(name), ready);
  // Stop the installed clock's natural flow: from here on only runFor moves the page's time.
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
  return {
    page,
    errors,
    logs,
    dialogs,
    emit: (name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]),
    calls: () => page.evaluate(() => window.__calls),
    answer: (name, a) => page.evaluate(([n, v]) => { window.__answers[n] = v; }, [name, a]),
    services: () => page.evaluate(() => window.__services),
    said: () => page.evaluate(() => window.__said),
    tokens: () => page.evaluate(() => window.__tokens),
    history: () => page.evaluate(() => window.__history),
    clipboard: () => page.evaluate(() => navigator.clipboard.readText()),
    close: () => context.close(),
  };
}

// Lets the page's pending promise callbacks run (no timers: some tests install a fake clock).
export const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
