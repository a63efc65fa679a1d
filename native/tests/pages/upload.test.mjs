// Page tests for the main page's upload client, against the project's real upload server on 127.0.0.1:
// registration and the token states, uploads, deletion, the test upload and the token buttons. They stay
// in Chromium with a fake shell, whose token store and history can be set to any state at once; the
// road itself (register, upload, link copied and recorded, delete, the token after a restart) runs in
// the program's own engine too: native/tests/e2e/test_main_page.sh.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startHarness, stopHarness, openPage, settle, setPageDefines, harnessOrigin } from './harness.mjs';
import { startUploadServer } from './upload_server.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP4z8BQDwAEgAF/posBPQAAAABJRU5ErkJggg==';
const GIF = Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1').toString('base64');
const SNAP = { path: '/home/u/Pictures/Qelvory/2024-05/snap_1.png', created_at: '2024-05-02T10:00:00+02:00',
  width: 10, height: 20, remote_url: null, delete_token: null, clipboard: true };
const UNAUTHORIZED = 'unauthorized — token mismatch. Press "↻ Reconnect" for a fresh auto token, or re-paste the server secret.';
const HINT = ' — if file read fails, Open folder + drag the PNG into chat.';
const SECRET = 'server-secret-0123456789';
const OFFLINE = 'Cloud: offline mode — snaps save on this device, will upload when online. (';

let srv;
before(async () => {
  await startHarness();
  srv = await startUploadServer({ origin: harnessOrigin() });
  await srv.setSecret(SECRET);
  setPageDefines({ QELVORY_DEFAULT_UPLOAD_URL: srv.url + '/upload' });
});
after(async () => {
  await srv?.stop();
  await srv?.remove();
  await stopHarness();
});

// What the server keeps of one upload: its metadata file, by the id in the link.
async function stored(link) {
  const id = link.slice(link.indexOf('/i/') + 3);
  return JSON.parse(await readFile(path.join(srv.dir, 'images', id + '.json'), 'utf8'));
}

async function openMain({ tokens = { 'qelvory.uploadToken': SECRET }, history = [SNAP], files, storage = {}, ...opts } = {}) {
  const fileTable = files ?? Object.fromEntries(history.map((s) => [s.path, s.path.toLowerCase().endsWith('.gif') ? GIF : PNG]));
  const o = await openPage('index.html', {
    ready: 'qelvory:new-snap', viewport: { width: 880, height: 620 }, fullscreen: false,
    storage: { 'qelvory.uploadUrl': srv.url + '/upload', ...storage }, tokens, history, files: fileTable, ...opts,
  });
  await o.page.waitForFunction(() => window.__calls.some((c) => c.name === 'get_history'));
  await settle(o.page);
  const r = {
    ...o,
    status: () => o.page.textContent('#status'),
    storage: () => o.page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
    // Waits for the status line to show a message that starts with the given text.
    waitStatus: (start) => o.page.waitForFunction((t) => document.getElementById('status').textContent.startsWith(t), start),
    // Clicks a card's button (first card unless told) and waits for the outcome message.
    cardButton: async (text, until, nth = 1) => {
      await o.page.click(`#grid .card:nth-child(${nth}) .actions button:text-is("${text}")`);
      await r.waitStatus(until);
    },
    // No token value, of any state, is left in page storage.
    noTokenInStorage: async () => {
      const values = Object.values(await r.storage()).join('\n');
      for (const t of Object.values(await o.tokens())) if (t) assert.ok(!values.includes(t), 'a token in page storage');
      for (const k of Object.keys(await r.storage())) assert.ok(!/token/i.test(k), k);
    },
  };
  return r;
}

describe('upload client: registration and token states', () => {
  test('first run: registers the device, stores the issued token in the protected store only, and reuses it', async () => {
    const before = srv.requests('POST /register').length;
    const o = await openMain({ tokens: {}, storage: {} });
    await o.waitStatus('Cloud: connected');
    assert.deepEqual((await o.said()).filter((m) => m.startsWith('Cloud')),
      ['Cloud: setting up this device…', 'Cloud: connected (auto) — snaps upload with zero setup.']);
    const tokens = await o.tokens();
    assert.match(tokens['qelvory.uploadToken'], /^[A-Za-z0-9_-]{43}$/);
    assert.equal(tokens['qelvory.deviceToken'], tokens['qelvory.uploadToken']);
    assert.equal(await o.page.inputValue('#uploadToken'), tokens['qelvory.uploadToken']);
    const deviceId = (await o.storage())['qelvory.deviceId'];
    assert.match(deviceId, /^[0-9a-f]{24}$/);
    assert.equal(srv.requests('POST /register').length, before + 1);
    // The grid waits for the registration.
    const names = (await o.calls()).map((c) => c.name);
    assert.equal(names.at(-1), 'get_history');
    await o.noTokenInStorage();
    await o.close();

    // Next start: the field holds the stored token, so it counts as a manual one; nothing is sent.
    const again = await openMain({ tokens, storage: { 'qelvory.deviceId': deviceId } });
    assert.equal(await again.status(), 'Cloud: manual token in use.');
    assert.equal(srv.requests('POST /register').length, before + 1);
    await again.close();

    // The issued token uploads.
    const up = await openMain({ tokens });
    await up.cardButton('Upload', 'Link copied: ');
    await up.close();
  });

  test('an empty field with a device token stored goes back to the automatic token without a request', async () => {
    const before = srv.requests('POST /register').length;
    const o = await openMain({ tokens: { 'qelvory.uploadToken': '', 'qelvory.deviceToken': 'dev-tok' } });
    assert.equal(await o.status(), 'Cloud: connected (auto).');
    assert.equal(await o.page.inputValue('#uploadToken'), 'dev-tok');
    assert.equal((await o.tokens())['qelvory.uploadToken'], 'dev-tok');
    assert.equal(srv.requests('POST /register').length, before);
    await o.close();
  });

  test('a plain token left in page storage moves to the protected store and fills the field', async () => {
    const o = await openMain({ tokens: {}, storage: { 'qelvory.uploadToken': 'plain-old', 'qelvory.deviceToken': 'plain-dev' } });
    assert.equal(await o.page.inputValue('#uploadToken'), 'plain-old');
    assert.equal(await o.status(), 'Cloud: manual token in use.');
    assert.deepEqual(await o.tokens(), { 'qelvory.uploadToken': 'plain-old', 'qelvory.deviceToken': 'plain-dev' });
    await o.noTokenInStorage();
    // Reconnect really forgets both: no stale plain copy comes back.
    assert.deepEqual(o.errors, []);
    await o.page.fill('#uploadToken', '');
    await o.page.click('#reconnectCloud');
    await o.waitStatus('Cloud: connected (auto) —');
    await o.noTokenInStorage();
    assert.deepEqual(Object.keys(await o.storage()).sort(), ['qelvory.deviceId', 'qelvory.uploadUrl']);
    await o.close();
  });

  const failCases = [
    // The page origin serves no /register: its 404 reply body (empty) is the failure text.
    { name: 'a server without the endpoint', url: () => harnessOrigin() + '/upload', text: '' },
    { name: 'no connection', url: () => 'http://127.0.0.1:9/upload', text: 'Failed to fetch' },
  ];
  for (const c of failCases) {
    test(`registration failure: ${c.name}; nothing is stored but the device id`, async () => {
      const o = await openMain({ tokens: {}, storage: { 'qelvory.uploadUrl': c.url() } });
      await o.waitStatus(OFFLINE);
      assert.equal(await o.status(), OFFLINE + c.text + ')');
      assert.deepEqual(await o.tokens(), {});
      assert.deepEqual(Object.keys(await o.storage()).sort(), ['qelvory.deviceId', 'qelvory.uploadUrl']);
      await o.close();
    });
  }

  test('registration goes to the origin of a custom URL, and to the default server when the URL does not parse', async () => {
    const before = srv.requests('POST /register').length;
    const custom = await openMain({ tokens: {}, storage: { 'qelvory.uploadUrl': ` ${srv.url}/some/where/upload?x=1 ` } });
    await custom.waitStatus('Cloud: connected (auto) —');
    await custom.close();
    const broken = await openMain({ tokens: {}, storage: { 'qelvory.uploadUrl': 'not a url' } });
    await broken.waitStatus('Cloud: connected (auto) —');
    await broken.close();
    assert.equal(srv.requests('POST /register').length, before + 2);
  });

  test('Reconnect forgets both tokens, keeps the device id and registers again; the old token stops working', async () => {
    const o = await openMain({ tokens: {} });
    await o.waitStatus('Cloud: connected (auto) —');
    const first = (await o.tokens())['qelvory.deviceToken'];
    const id = (await o.storage())['qelvory.deviceId'];
    await o.page.click('#reconnectCloud');
    await o.page.waitForFunction((t) => document.getElementById('uploadToken').value !== t
      && document.getElementById('status').textContent.startsWith('Cloud: connected (auto) —'), first);
    const second = await o.tokens();
    assert.notEqual(second['qelvory.deviceToken'], first);
    assert.equal(second['qelvory.uploadToken'], second['qelvory.deviceToken']);
    assert.equal((await o.storage())['qelvory.deviceId'], id);
    await o.noTokenInStorage();
    await o.close();

    const stale = await openMain({ tokens: { 'qelvory.uploadToken': first } });
    await stale.cardButton('Upload', 'Upload failed');
    assert.equal(await stale.status(), 'Upload failed: ' + UNAUTHORIZED + HINT);
    await stale.close();
  });

  test('Reconnect without a connection leaves both tokens empty; uploads then go without a token', async () => {
    const o = await openMain({ tokens: { 'qelvory.uploadToken': 'tok', 'qelvory.deviceToken': 'tok' },
      storage: { 'qelvory.uploadUrl': 'http://127.0.0.1:9/upload' } });
    await o.page.click('#reconnectCloud');
    await o.waitStatus(OFFLINE);
    assert.deepEqual(await o.tokens(), { 'qelvory.uploadToken': '', 'qelvory.deviceToken': '' });
    await o.page.fill('#uploadUrl', srv.url + '/upload');
    const before = srv.requests('POST /upload').length;
    await o.cardButton('Upload', 'Upload failed');
    assert.deepEqual(srv.requests('POST /upload').slice(before), ['[qelvory-upload] POST /upload 401 auth=no']);
    await o.close();
  });
});

describe('upload client: tokens the store cannot read or keep', () => {
  const AWAY = 'the keyring that holds the protection key is not running';
  const LOCKED = 'the keyring that holds the protection key is locked or not answering';
  const notRead = (why) => 'Cloud: stored token not read — ' + why
    + '. Nothing is written over it; type a token, 🎲 Generate or ↻ Reconnect to replace it.';
  const writes = async (o) => (await o.services()).filter((c) => c.name === 'tokens.set');

  test('a stored token that cannot be read: with the server reachable, nothing registers and nothing is written', async () => {
    for (const tokens of [{ 'qelvory.uploadToken': 'manual-tok' }, { 'qelvory.deviceToken': 'dev-tok' }]) {
      const before = srv.requests('POST /register').length;
      const o = await openMain({ tokens, tokenFails: { get: AWAY } });
      assert.equal(await o.status(), notRead(AWAY));
      assert.equal(await o.page.inputValue('#uploadToken'), '');
      assert.equal(srv.requests('POST /register').length, before);
      assert.deepEqual(await writes(o), []);
      assert.deepEqual(await o.tokens(), tokens);
      await o.close();
    }
    // The keyring back: the manual token is the one in use.
    const back = await openMain({ tokens: { 'qelvory.uploadToken': 'manual-tok' } });
    assert.equal(await back.page.inputValue('#uploadToken'), 'manual-tok');
    assert.equal(await back.status(), 'Cloud: manual token in use.');
    await back.close();
  });

  test('the user replaces an unreadable token by typing, by Generate or by Reconnect', async () => {
    const open = () => openMain({ tokens: { 'qelvory.uploadToken': 'manual-tok' }, tokenFails: { get: AWAY } });
    const typed = await open();
    await typed.page.fill('#uploadToken', 'typed-now');
    assert.equal((await typed.tokens())['qelvory.uploadToken'], 'typed-now');
    await typed.close();

    const generated = await open();
    await generated.page.click('#genToken');
    await generated.waitStatus('Link copied: ');
    assert.equal((await generated.tokens())['qelvory.uploadToken'], await generated.page.inputValue('#uploadToken'));
    await generated.close();

    const before = srv.requests('POST /register').length;
    const reconnected = await open();
    await reconnected.page.click('#reconnectCloud');
    await reconnected.waitStatus('Cloud: connected (auto) —');
    assert.equal(srv.requests('POST /register').length, before + 1);
    await reconnected.close();
  });

  test('a token the store cannot keep is said, never shown as connected', async () => {
    // Registration: the issued token uploads in this run, and the status says it is not kept.
    const o = await openMain({ tokens: {}, tokenFails: { set: LOCKED } });
    await o.waitStatus('Cloud: token not saved');
    assert.equal(await o.status(), 'Cloud: token not saved — ' + LOCKED);
    assert.ok(!(await o.said()).some((m) => m.startsWith('Cloud: connected')), String(await o.said()));
    assert.match(await o.page.inputValue('#uploadToken'), /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(await o.tokens(), {});
    await o.cardButton('Upload', 'Link copied: ');
    // A typed token and a generated one, the same.
    await o.page.fill('#uploadToken', 'typed');
    await o.waitStatus('Cloud: token not saved');
    assert.equal(await o.status(), 'Cloud: token not saved — ' + LOCKED);
    await o.page.click('#genToken');
    await o.page.waitForFunction((t) => document.getElementById('status').textContent === t, 'Cloud: token not saved — ' + LOCKED);
    assert.deepEqual(await o.tokens(), {});
    await o.close();

    // A stored device token that cannot be copied to the upload token.
    const reuse = await openMain({ tokens: { 'qelvory.deviceToken': 'dev-tok' }, tokenFails: { set: LOCKED } });
    assert.equal(await reuse.status(), 'Cloud: token not saved — ' + LOCKED);
    await reuse.close();
  });
});

describe('upload client: uploads', () => {
  test('Upload: file name, content type and expiry reach the server; the link and delete token are recorded', async () => {
    const o = await openMain({ storage: { 'qelvory.expiry': '3600' } });
    const t0 = Date.now();
    await o.cardButton('Upload', 'Link copied: ');
    const [rec] = await o.history();
    assert.match(rec.remote_url, new RegExp(`^${srv.url}/i/[A-Za-z0-9_-]{16}$`));
    assert.match(rec.delete_token, /^[A-Za-z0-9_-]{32}$/);
    assert.equal(await o.status(), 'Link copied: ' + rec.remote_url);
    assert.equal(await o.clipboard(), rec.remote_url);
    const meta = await stored(rec.remote_url);
    assert.deepEqual([meta.name, meta.type, meta.size], ['snap_1.png', 'image/png', 70]);
    assert.ok(Math.abs(meta.expires_at - (t0 + 3600_000)) < 60_000, String(meta.expires_at - t0));
    assert.deepEqual((await o.calls()).filter((c) => c.name === 'set_remote_url').map((c) => c.args),
      [{ path: SNAP.path, url: rec.remote_url, deleteToken: rec.delete_token }]);
    // The reloaded card offers the link and its deletion.
    await o.page.waitForSelector('#grid .card .actions button:text-is("☁🗑")');
    assert.equal(await o.page.getAttribute('#grid .card .actions a', 'href'), rec.remote_url);
    const image = await fetch(rec.remote_url);
    assert.equal(image.headers.get('content-type'), 'image/png');
    assert.equal(Buffer.from(await image.arrayBuffer()).toString('base64'), PNG);
    await o.noTokenInStorage();
    await o.close();
  });

  const nameCases = [
    { name: 'a capital .GIF is sent as image/gif', path: 'C:\\Users\\u\\Pictures\\Qelvory\\2024-05\\SNAP_2.GIF', file: GIF, want: ['SNAP_2.GIF', 'image/gif'] },
    { name: 'a path ending in a separator is sent as snap.png', path: '/home/u/odd/', file: PNG, want: ['snap.png', 'image/png'] },
    { name: 'both separators cut the name', path: '/home/u/a\\b/x.png', file: PNG, want: ['x.png', 'image/png'] },
  ];
  for (const c of nameCases) {
    test(`file names and types: ${c.name}`, async () => {
      const o = await openMain({ history: [{ ...SNAP, path: c.path }], files: { [c.path]: c.file } });
      await o.cardButton('Upload', 'Link copied: ');
      const meta = await stored((await o.history())[0].remote_url);
      assert.deepEqual([meta.name, meta.type], c.want);
      await o.close();
    });
  }

  const expiryCases = [
    { name: '"0" sends no expiry part', expiry: '0' },
    { name: 'a stored value that is no option sends none', expiry: '42' },
  ];
  for (const c of expiryCases) {
    test(`expiry: ${c.name}`, async () => {
      const o = await openMain({ storage: { 'qelvory.expiry': c.expiry } });
      await o.cardButton('Upload', 'Link copied: ');
      assert.equal((await stored((await o.history())[0].remote_url)).expires_at, null);
      await o.close();
    });
  }

  test('the upload base drops one trailing "/", not two', async () => {
    const one = await openMain({ storage: { 'qelvory.uploadUrl': `  ${srv.url}/upload/ ` } });
    await one.cardButton('Upload', 'Link copied: ');
    await one.close();
    const before = srv.requests('POST /upload/').length;
    const two = await openMain({ storage: { 'qelvory.uploadUrl': `${srv.url}/upload//` } });
    await two.cardButton('Upload', 'Upload failed');
    assert.equal(await two.status(), 'Upload failed: not found' + HINT);
    assert.equal(srv.requests('POST /upload/').length, before + 1);
    assert.deepEqual(await two.history(), [SNAP]);
    await two.close();
  });

  const failCases = [
    { name: 'a wrong token gives the 401 text', tokens: { 'qelvory.uploadToken': 'wrong' }, status: 'Upload failed: ' + UNAUTHORIZED + HINT },
    { name: 'an empty token sends no Authorization header', tokens: {}, url: true, status: 'Upload failed: ' + UNAUTHORIZED + HINT, log: 'auth=no' },
    { name: 'a file outside the read scope', files: {}, status: 'Upload failed: forbidden path: ' + SNAP.path + HINT },
  ];
  for (const c of failCases) {
    test(`upload failure: ${c.name}; nothing is recorded`, async () => {
      // With no token at all the page registers first; a server without /register keeps it tokenless.
      const o = await openMain({ tokens: c.tokens, files: c.files,
        storage: c.url ? { 'qelvory.uploadUrl': harnessOrigin() + '/upload' } : {} });
      if (c.url) {
        await o.waitStatus(OFFLINE);
        await o.page.fill('#uploadUrl', srv.url + '/upload');
      }
      const before = srv.requests('POST /upload').length;
      await o.cardButton('Upload', 'Upload failed');
      assert.equal(await o.status(), c.status);
      if (c.log) assert.deepEqual(srv.requests('POST /upload').slice(before), [`[qelvory-upload] POST /upload 401 ${c.log}`]);
      assert.deepEqual(await o.history(), [SNAP]);
      assert.equal((await o.calls()).filter((x) => x.name === 'set_remote_url').length, 0);
      await o.close();
    });
  }

  test('an empty upload URL sends nothing; copy-link off names the link and keeps the image in the clipboard', async () => {
    const o = await openMain({ storage: { 'qelvory.copyLink': '0' } });
    await o.page.fill('#uploadUrl', '   ');
    await o.page.click('#grid .card .actions button:text-is("Upload")');
    await settle(o.page);
    assert.equal(await o.status(), 'Set Upload URL in settings first.');
    assert.deepEqual(await o.services().then((s) => s.filter((x) => x.name === 'readFileBytes')), []);
    await o.page.fill('#uploadUrl', srv.url + '/upload');
    await o.cardButton('Upload', 'Uploaded: ');
    const [rec] = await o.history();
    assert.equal(await o.status(), `Uploaded: ${rec.remote_url} (image kept in clipboard)`);
    await o.close();
  });

  test('auto-upload after a capture, then the grid reload; off or without a URL it is skipped', async () => {
    const o = await openMain({ storage: { 'qelvory.autoUpload': '1' }, history: [], files: { [SNAP.path]: PNG } });
    await o.page.evaluate((s) => window.__history.push(s), SNAP);
    await o.emit('qelvory:new-snap', SNAP);
    await o.waitStatus('Link copied: ');
    await o.page.waitForSelector('#grid .card .actions button:text-is("Copy link")');
    const names = (await o.calls()).map((c) => c.name);
    assert.deepEqual(names.slice(names.indexOf('set_remote_url')), ['set_remote_url', 'get_history', 'get_history']);
    await o.page.click('#autoUpload');
    await o.emit('qelvory:new-snap', { ...SNAP, path: '/p/other.png' });
    await settle(o.page);
    await o.page.click('#autoUpload');
    await o.page.fill('#uploadUrl', ' ');
    await o.emit('qelvory:new-snap', { ...SNAP, path: '/p/other.png' });
    await settle(o.page);
    assert.equal((await o.calls()).filter((c) => c.name === 'set_remote_url').length, 1);
    assert.equal(await o.status(), 'Saved 10×20 — image in clipboard. File: /p/other.png');
    await o.close();
  });

  test('the server\'s rate limit: the 429 reply text is the failure', async () => {
    const limited = await startUploadServer({ origin: harnessOrigin(), rateLimit: { upload: 1 } });
    await limited.setSecret(SECRET);
    try {
      const o = await openMain({ storage: { 'qelvory.uploadUrl': limited.url + '/upload' }, history: [SNAP, { ...SNAP, path: '/p/b.png' }] });
      await o.cardButton('Upload', 'Link copied: ');
      await o.page.waitForSelector('#grid .card:nth-child(1) .actions button:text-is("Copy link")');
      await o.cardButton('Upload', 'Upload failed', 2);
      assert.match(await o.status(), /^Upload failed: rate limited — try again in \d+ s — if file read fails/);
      await o.close();
    } finally {
      await limited.stop();
      await limited.remove();
    }
  });

  const replyCases = [
    { name: 'without a delete token records null and offers no ☁🗑', body: { url: 'https://cdn.example/i/abc' },
      status: 'Link copied: https://cdn.example/i/abc', token: null },
    { name: 'with an empty delete token records null', body: { url: 'https://cdn.example/i/abc', delete_token: '' },
      status: 'Link copied: https://cdn.example/i/abc', token: null },
    { name: 'without a url fails in set_remote_url', body: { delete_token: 'x' },
      status: 'Upload failed: invalid args `url` for command `set_remote_url`: command set_remote_url missing required key url' + HINT },
    { name: 'that is no JSON fails', text: '<html>proxy</html>', statusPrefix: 'Upload failed: ' },
  ];
  for (const c of replyCases) {
    test(`a success reply ${c.name}`, async () => {
      const o = await openMain();
      // A stand-in for a server that answers so; the page's request is what the real one gets.
      await o.page.route(srv.url + '/upload', (route) => route.fulfill({
        status: 200, headers: { 'Access-Control-Allow-Origin': harnessOrigin(), 'Content-Type': 'application/json' },
        body: c.text ?? JSON.stringify(c.body),
      }));
      await o.cardButton('Upload', c.statusPrefix ?? c.status.slice(0, 12));
      if (c.status) assert.equal(await o.status(), c.status);
      else assert.ok((await o.status()).endsWith(HINT));
      if ('token' in c) {
        assert.equal((await o.history())[0].delete_token, c.token);
        await o.page.waitForSelector('#grid .card .actions button:text-is("Copy link")');
        assert.equal(await o.page.locator('#grid .card .actions button:text-is("☁🗑")').count(), 0);
      } else {
        assert.deepEqual(await o.history(), [SNAP]);
      }
      await o.close();
    });
  }
});

describe('upload client: deletion', () => {
  async function uploaded(opts = {}) {
    const o = await openMain(opts);
    await o.cardButton('Upload', 'Link copied: ');
    await o.page.waitForSelector('#grid .card .actions button:text-is("☁🗑")');
    return { o, rec: (await o.history())[0] };
  }

  test('☁🗑 asks, deletes at the server, forgets the link and reloads the grid', async () => {
    const { o, rec } = await uploaded();
    await o.cardButton('☁🗑', 'Deleted');
    assert.deepEqual(o.dialogs, ['Delete from cloud? Local file stays.']);
    assert.ok((await o.said()).includes('Deleting from cloud…'));
    assert.equal(await o.status(), 'Deleted from cloud (local file kept).');
    assert.equal((await fetch(rec.remote_url)).status, 404);
    assert.deepEqual(await o.history(), [SNAP]);
    assert.deepEqual((await o.calls()).filter((c) => c.name === 'clear_remote_url').map((c) => c.args), [{ path: SNAP.path }]);
    await o.page.waitForSelector('#grid .card .actions button:text-is("Upload")');
    await o.close();
  });

  test('declining the question sends nothing and says nothing', async () => {
    const { o, rec } = await uploaded({ confirm: false });
    const before = srv.requests('DELETE').length;
    await o.page.click('#grid .card .actions button:text-is("☁🗑")');
    await settle(o.page);
    assert.equal(await o.status(), 'Link copied: ' + rec.remote_url);
    assert.equal(srv.requests('DELETE').length, before);
    assert.equal((await fetch(rec.remote_url)).status, 200);
    await o.close();
  });

  test('the id is cut from the link, and the request goes to the current upload URL\'s origin', async () => {
    const { o, rec } = await uploaded();
    const id = rec.remote_url.slice(rec.remote_url.indexOf('/i/') + 3);
    const before = srv.requests('DELETE').length;
    // A link naming another host, with a query: still deleted at the configured server.
    const other = { ...rec, remote_url: `https://elsewhere.example/i/${id}?dl=1` };
    await o.page.evaluate((r) => { window.__history[0] = r; }, other);
    await o.page.fill('#uploadUrl', srv.url + '/other/path/upload/');
    await o.emit('qelvory:edited', {});
    await o.page.waitForSelector('#grid .card a[href^="https://elsewhere"]');
    await o.cardButton('☁🗑', 'Deleted');
    assert.deepEqual(srv.requests('DELETE').slice(before), [`[qelvory-upload] DELETE /i/${id} 200 auth=yes`]);
    await o.close();
  });

  const failCases = [
    { name: 'a link without "/i/" sends nothing', link: 'https://cdn.example/x/abc', status: 'Delete failed: link has no "/i/" part: https://cdn.example/x/abc', sent: 0 },
    { name: 'a wrong delete token shows the server\'s text', token: 'nope', status: 'Delete failed: wrong delete token', sent: 1 },
    { name: 'an upload URL that does not parse', url: 'nowhere', status: 'Delete failed: Failed to construct \'URL\': Invalid URL', sent: 0 },
    { name: 'a second "/i/" ends the id', cut: true, status: 'Delete failed: no such image', sent: 1 },
  ];
  for (const c of failCases) {
    test(`deletion failure: ${c.name}; the history keeps the link`, async () => {
      const { o, rec } = await uploaded();
      const changed = { ...rec, remote_url: c.link ?? (c.cut ? rec.remote_url.replace('/i/', '/i/zzzzzzzzzzzzzzzz/i/') : rec.remote_url), delete_token: c.token ?? rec.delete_token };
      await o.page.evaluate((r) => { window.__history[0] = r; }, changed);
      if (c.url) await o.page.fill('#uploadUrl', c.url);
      await o.emit('qelvory:edited', {});
      await o.page.waitForFunction(() => document.getElementById('status').textContent === 'Edit saved.');
      await o.page.waitForSelector('#grid .card .actions button:text-is("☁🗑")');
      const before = srv.requests('DELETE').length;
      await o.cardButton('☁🗑', 'Delete failed');
      assert.equal(await o.status(), c.status);
      assert.equal(srv.requests('DELETE').length - before, c.sent);
      assert.deepEqual(await o.history(), [changed]);
      assert.equal((await fetch(rec.remote_url)).status, 200);
      await o.close();
    });
  }
});

describe('upload client: test connection and the token buttons', () => {
  test('Test connection uploads the built-in image without expiry, copies its link and records nothing', async () => {
    const o = await openMain({ storage: { 'qelvory.expiry': '3600' } });
    await o.page.click('#testConn');
    await o.waitStatus('Link copied: ');
    assert.ok((await o.said()).includes('Testing… uploading 1px PNG.'));
    const link = (await o.status()).slice('Link copied: '.length);
    const meta = await stored(link);
    assert.deepEqual([meta.name, meta.type, meta.size, meta.expires_at], ['test.png', 'image/png', 70, null]);
    const png = Buffer.from(await (await fetch(link)).arrayBuffer());
    assert.equal(png.length, 70);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1, 1, 8, 6]);
    assert.equal(png.toString('latin1').split('IDAT').length, 2);
    assert.deepEqual(await o.history(), [SNAP]);
    assert.ok(!(await o.calls()).some((c) => c.name === 'set_remote_url'));
    await o.close();
  });

  test('Test connection: no token sends nothing; an empty URL tests the default server; a wrong token gives the 401 text', async () => {
    const o = await openMain();
    await o.page.fill('#uploadToken', ' ');
    const before = srv.requests('POST /upload').length;
    await o.page.click('#testConn');
    await settle(o.page);
    assert.equal(await o.status(), 'Paste a token first (or Generate one + set server secret).');
    assert.equal(srv.requests('POST /upload').length, before);
    await o.page.fill('#uploadUrl', '');
    await o.page.fill('#uploadToken', SECRET);
    await o.page.click('#testConn');
    await o.waitStatus('Link copied: ');
    await o.page.fill('#uploadToken', 'wrong');
    await o.page.click('#testConn');
    await o.waitStatus('Test failed');
    assert.equal(await o.status(), 'Test failed: ' + UNAUTHORIZED);
    await o.close();
  });

  test('Generate: a 44-character token in the field and the store, the instruction copied without it', async () => {
    const o = await openMain({ tokens: { 'qelvory.uploadToken': 'old', 'qelvory.deviceToken': 'dev' } });
    await o.page.click('#genToken');
    await o.waitStatus('Link copied: ');
    const token = await o.page.inputValue('#uploadToken');
    assert.match(token, /^[A-Za-z0-9+/]{43}=$/);
    assert.deepEqual(await o.tokens(), { 'qelvory.uploadToken': token, 'qelvory.deviceToken': 'dev' });
    const text = 'New token generated + filled. Run this once on your PC to match the server:\n'
      + 'qelvory-upload secret put UPLOAD_TOKEN --config "$(npm root -g)/qelvory-upload-server/upload-server.json"';
    assert.equal(await o.clipboard(), text);
    assert.equal(await o.status(), 'Link copied: ' + text);
    assert.ok(!(await o.status()).includes(token));
    await o.noTokenInStorage();

    // Once the server holds it as its secret, the generated token uploads.
    await srv.setSecret(token);
    try {
      await o.cardButton('Upload', 'Link copied: ');
    } finally {
      await srv.setSecret(SECRET);
    }
    await o.page.click('#copySrvCmd');
    await o.page.waitForFunction(() => document.getElementById('status').textContent.includes('server/bin/'));
    assert.equal(await o.clipboard(), 'server/bin/qelvory-upload secret put UPLOAD_TOKEN --config server/upload-server.json');
    await o.close();
  });

  test('the instruction\'s command sets the secret from any folder once `npm install -g ./server` put the tool on the PATH', async () => {
    const o = await openMain({ tokens: {} });
    await o.page.click('#genToken');
    await o.waitStatus('Link copied: ');
    const token = await o.page.inputValue('#uploadToken');
    const command = (await o.clipboard()).split('\n')[1];
    await o.close();

    // What the global install makes, in a prefix of the test's own: the package linked under
    // lib/node_modules (here with a configuration and data folder of its own) and its bin link.
    const root = await mkdtemp(path.join(os.tmpdir(), 'qelvory-npm-'));
    const serverDir = path.resolve('server');
    const pkg = path.join(root, 'lib', 'node_modules', 'qelvory-upload-server');
    await mkdir(pkg, { recursive: true });
    for (const f of ['bin', 'src', 'package.json']) await symlink(path.join(serverDir, f), path.join(pkg, f));
    await writeFile(path.join(pkg, 'upload-server.json'), JSON.stringify({ dataDir: 'data' }));
    await mkdir(path.join(root, 'bin'));
    await symlink(path.join(pkg, 'bin', 'qelvory-upload'), path.join(root, 'bin', 'qelvory-upload'));
    const elsewhere = await mkdtemp(path.join(os.tmpdir(), 'qelvory-operator-'));
    const run = spawnSync('sh', ['-c', command], {
      cwd: elsewhere, input: token + '\n', encoding: 'utf8',
      env: { ...process.env, PATH: path.join(root, 'bin') + ':' + process.env.PATH, npm_config_prefix: root },
    });
    assert.equal(run.status, 0, run.stderr);

    // The server on that configuration's data takes the token.
    const hosted = await startUploadServer({ origin: harnessOrigin(), dataDir: path.join(pkg, 'data') });
    try {
      const form = new FormData();
      form.append('file', new Blob([Buffer.from(PNG, 'base64')], { type: 'image/png' }), 'a.png');
      const res = await fetch(hosted.url + '/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
      assert.equal(res.status, 200, await res.text());
    } finally {
      await hosted.stop();
      await rm(root, { recursive: true, force: true });
      await rm(elsewhere, { recursive: true, force: true });
    }
  });

  test('typing a token stores it as typed, in the protected store only', async () => {
    const o = await openMain({ tokens: {}, storage: { 'qelvory.uploadUrl': 'http://127.0.0.1:9/upload' } });
    await o.waitStatus(OFFLINE);
    await o.page.fill('#uploadToken', ' typed token ');
    assert.equal((await o.tokens())['qelvory.uploadToken'], ' typed token ');
    await o.noTokenInStorage();
    await o.close();
  });
});

describe('upload server', () => {
  test('a restart keeps uploads and device tokens', async () => {
    const s = await startUploadServer({ origin: harnessOrigin() });
    const reg = await fetch(s.url + '/register', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ device_id: 'aa'.repeat(12) }) });
    const { token } = await reg.json();
    const form = new FormData();
    form.append('file', new Blob([Buffer.from(PNG, 'base64')], { type: 'image/png' }), 'a.png');
    const up = await (await fetch(s.url + '/upload', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + token } })).json();
    await s.stop();
    const again = await startUploadServer({ origin: harnessOrigin(), dataDir: s.dir });
    try {
      const link = up.url.replace(s.url, again.url);
      assert.equal((await fetch(link)).status, 200);
      const res = await fetch(again.url + '/upload', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + token } });
      assert.equal(res.status, 200);
      const del = await fetch(link, { method: 'DELETE', headers: { Authorization: 'Bearer ' + up.delete_token } });
      assert.equal(del.status, 200);
      // No token is kept in clear on disk.
      for (const name of [...await readdir(again.dir), ...(await readdir(path.join(again.dir, 'images'))).map((n) => 'images/' + n)]) {
        if (!name.endsWith('.json')) continue;
        const text = await readFile(path.join(again.dir, name), 'utf8');
        assert.ok(!text.includes(token) && !text.includes(up.delete_token), name);
      }
    } finally {
      await again.stop();
      await again.remove();
    }
  });

  test('inputs are checked: ids, device ids, types, sizes; expired uploads are gone; CORS for the page origin only', async () => {
    const s = await startUploadServer({ origin: harnessOrigin(), maxUploadBytes: 100 });
    await s.setSecret(SECRET);
    const auth = { Authorization: 'Bearer ' + SECRET };
    const json = { 'Content-Type': 'application/json' };
    const post = (file, type, name = 'x.png', extra = {}) => {
      const f = new FormData();
      f.append('file', new Blob([file], { type }), name);
      for (const [k, v] of Object.entries(extra)) f.append(k, v);
      return fetch(s.url + '/upload', { method: 'POST', body: f, headers: auth });
    };
    try {
      const cases = [
        [await post(Buffer.from('<svg/>'), 'image/svg+xml'), 415],
        [await post(Buffer.from('not a png at all'), 'image/png'), 415],
        [await post(Buffer.alloc(200), 'image/png'), 413],
        [await post(Buffer.from(PNG, 'base64'), 'image/png', 'x.png', { expires_in: '-5' }), 400],
        [await post(Buffer.from(PNG, 'base64'), 'image/png', 'x.png', { expires_in: String(400 * 24 * 3600) }), 400],
        [await fetch(s.url + '/register', { method: 'POST', headers: json, body: JSON.stringify({ device_id: '../../etc' }) }), 400],
        [await fetch(s.url + '/register', { method: 'POST', headers: json, body: 'nope' }), 400],
        [await fetch(s.url + '/i/..%2F..%2Fdevices.json'), 404],
        [await fetch(s.url + '/i/devices.json', { method: 'DELETE' }), 404],
      ];
      assert.deepEqual(cases.map(([r]) => r.status), cases.map(([, want]) => want));

      const short = await (await post(Buffer.from(PNG, 'base64'), 'image/png', 'x.png', { expires_in: '1' })).json();
      assert.equal(short.url.includes('/i/'), true);
      await new Promise((r) => setTimeout(r, 1100));
      assert.equal((await fetch(short.url)).status, 404);

      const pre = (origin) => fetch(s.url + '/upload', { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'DELETE' } });
      const ok = await pre(harnessOrigin());
      assert.equal(ok.headers.get('access-control-allow-origin'), harnessOrigin());
      assert.match(ok.headers.get('access-control-allow-headers'), /Authorization/);
      assert.match(ok.headers.get('access-control-allow-methods'), /DELETE/);
      assert.equal((await pre('https://evil.example')).headers.get('access-control-allow-origin'), null);
    } finally {
      await s.stop();
      await s.remove();
    }
  });
});
