// The editor's cases that only a fake shell in headless Chromium can reach: answers the real program
// does not give (a close that fails, a token store that refuses), an upload endpoint that answers with
// an empty delete token (the project's server always issues one) and the build's default upload address
// (a public host). Everything else about the editor runs in the program's own engine:
// native/tests/e2e/test_editor_page.sh.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHarness, stopHarness, openPage, pageDefine, serveFile } from './harness.mjs';

// The editor window's size.
const VIEWPORT = { width: 980, height: 720 };
const IMG = '/p/2024-05/snap_a.png';
const GIF = '/p/2024-05/snap_c.gif';

// Records every upload; the reply is set per test.
let upload;
let uploads = [];
let reply = { status: 200, body: { url: 'https://up.example/i/abc', delete_token: 'dt1' } };

before(async () => {
  await startHarness();
  upload = http.createServer(async (req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Allow-Methods': 'POST, DELETE',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const form = await new Request('http://x' + req.url, { method: 'POST', headers: req.headers, body }).formData();
    const file = form.get('file');
    uploads.push({
      url: req.url,
      auth: req.headers.authorization ?? null,
      parts: [...form.keys()],
      name: file?.name,
      type: file?.type,
      bytes: file ? Buffer.from(await file.arrayBuffer()) : null,
      expires: form.get('expires_in'),
    });
    const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    res.writeHead(reply.status, { ...cors, 'Content-Type': 'application/json' }).end(text);
  });
  await new Promise((resolve) => upload.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  await new Promise((resolve) => upload.close(resolve));
  await stopHarness();
});
const uploadUrl = () => `http://127.0.0.1:${upload.address().port}/upload`;

// Opens the editor; the harness serves generated images (a colour ramp, every pixel opaque) at the
// captures' file addresses, and the fake shell a token store.
async function openEditor({ storage, token = '' } = {}) {
  const o = await openPage('editor.html', {
    ready: 'qelvory:edit', viewport: VIEWPORT, fullscreen: false, storage, tokens: { 'qelvory.uploadToken': token },
  });
  const made = await o.page.evaluate((images) => {
    const made = {};
    for (const [path, [w, h]] of Object.entries(images)) {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      for (let y = 0; y < h; y += 10) {
        for (let x = 0; x < w; x += 10) {
          g.fillStyle = `rgb(${(x * 3) % 256},${(y * 5) % 256},${((x + y) * 7) % 256})`;
          g.fillRect(x, y, 10, 10);
        }
      }
      made[path] = c.toDataURL('image/png');
    }
    return made;
  }, { [IMG]: [400, 300], [GIF]: [64, 48] });
  for (const [path, url] of Object.entries(made)) serveFile(path, Buffer.from(url.split(',')[1], 'base64'));
  const status = () => o.page.textContent('#status');
  return {
    ...o,
    status,
    async load(path = IMG) {
      await o.emit('qelvory:edit', { path });
      await o.page.waitForFunction(() => !document.getElementById('status').textContent.startsWith('Loading'));
    },
  };
}

describe('editor page', () => {
  test('a close that fails shows its text', async () => {
    const e = await openEditor();
    await e.answer('close_editor', { reject: 'window gone' });
    await e.page.click('#close');
    await e.page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.equal(await e.status(), 'window gone');
    await e.close();
  });

  describe('save & upload', () => {
    const waitDone = (e) => e.page.waitForFunction(() => /^(Uploaded|Upload failed|Save failed)/.test(document.getElementById('status').textContent));

    test('a GIF capture goes up as image/png under its own name; an empty delete token is null', async () => {
      uploads = [];
      reply = { status: 200, body: { url: 'https://up.example/i/g1', delete_token: '' } };
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': uploadUrl(), 'qelvory.expiry': '0' } });
      await e.load(GIF);
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Uploaded: https://up.example/i/g1 (link copied)');
      const u = uploads[0];
      assert.deepEqual([u.auth, u.parts, u.name, u.type], [null, ['file'], 'snap_c.gif', 'image/png']);
      assert.deepEqual((await e.calls())[1].args, { path: GIF, url: 'https://up.example/i/g1', deleteToken: null });
      await e.close();
    });

    test('with no stored address it posts to the default one, with no expiry part', async () => {
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': '' } });
      const seen = [];
      await e.page.route('**/*', async (route) => {
        const req = route.request();
        if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' } });
        if (req.method() !== 'POST') return route.continue();
        seen.push([req.url(), req.postData().includes('name="expires_in"'), req.headers().authorization ?? null]);
        return route.fulfill({ status: 200, headers: { 'Access-Control-Allow-Origin': '*' }, contentType: 'application/json', body: '{"url":"https://d.example/i/x"}' });
      });
      await e.load();
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Uploaded: https://d.example/i/x (link copied)');
      assert.equal(seen.length, 1);
      assert.equal(seen[0][0], pageDefine('QELVORY_DEFAULT_UPLOAD_URL'));
      assert.deepEqual(seen[0].slice(1), [false, null]);
      await e.close();
    });

    test('a token store that refuses is an upload failure', async () => {
      reply = { status: 200, body: { url: 'https://up.example/i/abc' } };
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': uploadUrl() } });
      await e.load();
      await e.page.evaluate(() => {
        window.__tokens['qelvory.uploadToken'] = 'kept';
        window.__tokenFails.get = 'store locked';
      });
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Upload failed: store locked');
      await e.close();
    });
  });
});
