// Page tests for the annotation editor (editor.html), in headless Chromium with a fake `bridge`, images
// from generated data URLs and a small local upload endpoint.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { SRC, startHarness, stopHarness, openPage, settle } from './harness.mjs';

// The editor window's size.
const VIEWPORT = { width: 980, height: 720 };
const IMG = '/p/2024-05/snap_a.png';
const BIG = '/p/2024-05/snap_big.png';
const GIF = '/p/2024-05/snap_c.gif';
const MISSING = '/p/gone.png';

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

// Opens the editor; the fake bridge serves generated images (a colour ramp, every pixel opaque) and a
// token store.
async function openEditor({ storage, token = '' } = {}) {
  const o = await openPage('editor.html', { ready: 'qelvory:edit', viewport: VIEWPORT, fullscreen: false, storage });
  await o.page.evaluate(({ images, token }) => {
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
    window.bridge.fileUrl = (p) => made[p] || 'http://127.0.0.1:9/none.png';
    window.__token = token;
    window.bridge.tokens = { get: async (name) => (name === 'qelvory.uploadToken' ? window.__token : '') };
  }, { images: { [IMG]: [400, 300], [BIG]: [2000, 1500], [GIF]: [64, 48] }, token });
  const status = () => o.page.textContent('#status');
  return {
    ...o,
    status,
    async load(path = IMG) {
      await o.emit('qelvory:edit', { path });
      await o.page.waitForFunction(() => !document.getElementById('status').textContent.startsWith('Loading'));
    },
    // Canvas pixel (x, y) as [r, g, b, a].
    pixel: (x, y) => o.page.evaluate(([x, y]) => [...document.getElementById('cv').getContext('2d').getImageData(x, y, 1, 1).data], [x, y]),
    // A digest of every canvas pixel, to tell whether the picture changed.
    picture: () => o.page.evaluate(() => {
      const cv = document.getElementById('cv');
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let h = 0;
      for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]) >>> 0;
      return `${cv.width}x${cv.height}:${h}`;
    }),
    // Page point of canvas pixel (x, y).
    at: (x, y) => o.page.evaluate(([x, y]) => {
      const cv = document.getElementById('cv');
      const r = cv.getBoundingClientRect();
      return [r.left + (x * r.width) / cv.width, r.top + (y * r.height) / cv.height];
    }, [x, y]),
    tool: (name) => o.page.click(`[data-tool="${name}"]`),
    setWidth: (w) => o.page.$eval('#width', (el, v) => { el.value = String(v); }, w),
  };
}

// Drags between two canvas pixels with the given button, through a few moves.
async function drag(e, from, to, { button = 'left', steps = 4 } = {}) {
  const [x0, y0] = await e.at(...from);
  const [x1, y1] = await e.at(...to);
  await e.page.mouse.move(x0, y0);
  await e.page.mouse.down({ button });
  await e.page.mouse.move(x1, y1, { steps });
  await e.page.mouse.up({ button });
}

const RED = [255, 59, 48, 255];

describe('editor page', () => {
  test('document: title, bar in order, the default canvas and an empty status', async () => {
    const e = await openEditor();
    assert.equal(await e.page.title(), 'Qelvory Editor');
    const doc = await e.page.evaluate(() => ({
      lang: document.documentElement.lang,
      bar: [...document.getElementById('bar').children].map((el) => [el.id || el.dataset.tool, el.tagName === 'INPUT' ? el.type : el.textContent, el.className, el.title]),
      width: ['min', 'max', 'value'].map((k) => document.getElementById('width')[k]),
      color: document.getElementById('color').value,
      canvas: [document.getElementById('cv').width, document.getElementById('cv').height, document.getElementById('cv').parentElement.id],
      module: [document.querySelector('script').type, document.querySelector('script').getAttribute('src')],
    }));
    assert.deepEqual(doc, {
      lang: 'en',
      bar: [
        ['arrow', '➤ Arrow', 'active', ''], ['box', '▢ Box', '', ''], ['blur', '🌫 Blur', '', ''], ['pen', '✏ Pen', '', ''],
        ['color', 'color', '', 'Color'], ['width', 'range', '', 'Line width'],
        ['undo', '↩ Undo', '', ''], ['save', '💾 Save', 'primary', ''], ['saveUpload', '💾+☁ Save & Upload', 'primary', ''],
        ['close', '✕ Close', '', ''], ['status', '', '', ''],
      ],
      width: ['2', '12', '4'],
      color: '#ff3b30',
      canvas: [300, 150, 'stage'],
      module: ['module', 'editor.js'],
    });
    await e.tool('blur');
    assert.deepEqual(await e.page.$$eval('[data-tool]', (els) => els.filter((b) => b.classList.contains('active')).map((b) => b.dataset.tool)), ['blur']);
    assert.deepEqual(e.errors, []);
    await e.close();
  });

  test('loading: size message, load failure, and no drawing or saving without an image', async () => {
    const e = await openEditor();
    await e.page.click('#save');
    assert.equal(await e.status(), 'No image loaded.');

    await e.load(IMG);
    assert.equal(await e.status(), '400×300 — pick a tool and drag.');
    assert.deepEqual(await e.page.$eval('#cv', (c) => [c.width, c.height]), [400, 300]);
    const loaded = await e.picture();

    await e.load(MISSING);
    assert.equal(await e.status(), 'Load failed: ' + MISSING);
    assert.equal(await e.picture(), loaded, 'the canvas keeps what it showed');
    await drag(e, [10, 10], [100, 100]);
    assert.equal(await e.picture(), loaded, 'no drawing without an image');
    for (const id of ['#save', '#saveUpload']) {
      await e.page.click(id);
      await settle(e.page);
      assert.equal(await e.status(), 'No image loaded.');
    }
    assert.deepEqual(await e.calls(), []);
    await e.close();
  });

  test('arrow head is max(10, 3 × width) long on both sides, π/7 off the shaft', async () => {
    const e = await openEditor();
    await e.load();
    await e.page.evaluate(() => {
      window.__path = [];
      const proto = CanvasRenderingContext2D.prototype;
      for (const op of ['moveTo', 'lineTo']) {
        const orig = proto[op];
        proto[op] = function (x, y) { window.__path.push([op, x, y]); return orig.call(this, x, y); };
      }
    });
    for (const [width, length] of [[2, 10], [3, 10], [4, 12], [12, 36]]) {
      await e.setWidth(width);
      await e.page.evaluate(() => { window.__path = []; });
      await drag(e, [50, 200], [250, 100]);
      const path = await e.page.evaluate(() => window.__path.slice(-5));
      assert.deepEqual(path.map((p) => p[0]), ['moveTo', 'lineTo', 'moveTo', 'lineTo', 'lineTo']);
      const [[, sx, sy], [, tx, ty], tip, [, ax, ay], [, bx, by]] = path;
      assert.deepEqual(tip.slice(1), [tx, ty]);
      const shaft = Math.atan2(ty - sy, tx - sx);
      const sides = [];
      for (const [hx, hy] of [[ax, ay], [bx, by]]) {
        assert.ok(Math.abs(Math.hypot(tx - hx, ty - hy) - length) < 1e-9, `width ${width}`);
        let d = Math.atan2(ty - hy, tx - hx) - shaft;
        d = Math.atan2(Math.sin(d), Math.cos(d));
        sides.push(d);
      }
      assert.ok(Math.abs(sides[0] + Math.PI / 7) < 1e-9 && Math.abs(sides[1] - Math.PI / 7) < 1e-9, `width ${width}: ${sides}`);
    }
    await e.close();
  });

  test('16 strokes give 15 undos; the first stroke stays', async () => {
    const e = await openEditor();
    await e.load();
    await e.tool('box');
    const loaded = await e.picture();
    for (let i = 0; i < 16; i++) await drag(e, [10 + i * 20, 20], [20 + i * 20, 60]);
    assert.deepEqual(await e.pixel(10, 40), RED);
    assert.deepEqual(await e.pixel(30, 40), RED);
    for (let i = 0; i < 15; i++) {
      await e.page.click('#undo');
      assert.equal(await e.status(), 'Undone.');
    }
    assert.deepEqual(await e.pixel(10, 40), RED, 'the first stroke stays');
    assert.notDeepEqual(await e.pixel(30, 40), RED, 'the second stroke is undone');
    const afterUndos = await e.picture();
    assert.notEqual(afterUndos, loaded);
    await e.page.click('#undo');
    assert.equal(await e.picture(), afterUndos, 'an empty stack does nothing');

    // A new load empties the stack.
    await drag(e, [100, 100], [150, 150]);
    await e.load();
    const reloaded = await e.picture();
    await e.page.click('#undo');
    assert.equal(await e.status(), '400×300 — pick a tool and drag.');
    assert.equal(await e.picture(), reloaded);
    await e.close();
  });

  test('a right-button press pushes nothing; a click without movement pushes one entry', async () => {
    const e = await openEditor();
    await e.load();
    await e.tool('box');
    const loaded = await e.picture();
    await drag(e, [50, 50], [150, 150], { button: 'right' });
    assert.equal(await e.picture(), loaded);
    await e.page.click('#undo');
    assert.equal(await e.status(), '400×300 — pick a tool and drag.', 'nothing to undo');

    const [x, y] = await e.at(80, 80);
    await e.page.mouse.click(x, y);
    assert.equal(await e.picture(), loaded);
    await e.page.click('#undo');
    assert.equal(await e.status(), 'Undone.');
    assert.equal(await e.picture(), loaded);
    await e.close();
  });

  test('blur: 2 pixels or less changes nothing; a real one blurs only its region and keeps its outline', async () => {
    const e = await openEditor();
    await e.load();
    await e.tool('blur');
    const loaded = await e.picture();
    for (const [from, to] of [[[100, 100], [102, 180]], [[100, 100], [180, 102]], [[150, 150], [148, 148]]]) {
      await drag(e, from, to);
      assert.equal(await e.picture(), loaded, `${from} → ${to}`);
    }
    // Just outside the outline, on block edges of the ramp that a blur would change.
    const near = [[183, 130], [140, 163], [97, 120], [120, 97]];
    const outside = await Promise.all(near.map(([x, y]) => e.pixel(x, y)));
    const inside = await e.pixel(130, 130);
    await drag(e, [100, 100], [180, 160], { steps: 8 });
    assert.notDeepEqual(await e.pixel(130, 130), inside);
    assert.deepEqual(await Promise.all(near.map(([x, y]) => e.pixel(x, y))), outside, 'the blur stays inside its rectangle');
    // Dragging on does not blur further: one more move back to the same end gives the same picture.
    const once = await e.picture();
    await e.page.click('#undo');
    const [x0, y0] = await e.at(100, 100);
    const [x1, y1] = await e.at(180, 160);
    await e.page.mouse.move(x0, y0);
    await e.page.mouse.down();
    for (let i = 0; i < 5; i++) {
      await e.page.mouse.move(x1 + 10, y1 + 10);
      await e.page.mouse.move(x1, y1);
    }
    await e.page.mouse.up();
    assert.equal(await e.picture(), once);
    await e.close();
  });

  test('a box dragged either way covers the same pixels', async () => {
    const e = await openEditor();
    await e.load();
    await e.tool('box');
    await drag(e, [60, 50], [220, 170]);
    const forward = await e.picture();
    await e.page.click('#undo');
    await drag(e, [220, 170], [60, 50]);
    assert.equal(await e.picture(), forward);
    await e.close();
  });

  test('a large image is shown scaled down and strokes land under the pointer', async () => {
    const e = await openEditor();
    await e.load(BIG);
    const box = await e.page.$eval('#cv', (c) => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
    assert.ok(box[0] < 2000 && box[1] < 1500, `shown at ${box}`);
    await e.tool('pen');
    await e.setWidth(12);
    await drag(e, [500, 700], [1500, 700], { steps: 10 });
    for (const x of [520, 1000, 1480]) assert.deepEqual(await e.pixel(x, 700), RED, `pen at ${x}`);
    assert.notDeepEqual(await e.pixel(1000, 760), RED);
    await e.close();
  });

  test('save sends the canvas as PNG to save_edited and reports the outcome', async () => {
    const e = await openEditor();
    await e.load();
    await e.tool('box');
    await drag(e, [10, 10], [60, 60]);
    await e.page.click('#save');
    await e.page.waitForFunction(() => document.getElementById('status').textContent === 'Saved.');
    const [call] = await e.calls();
    assert.equal(call.name, 'save_edited');
    assert.equal(call.args.path, IMG);
    assert.ok(call.args.dataUrl.startsWith('data:image/png;base64,'));
    const decoded = await e.page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      c.getContext('2d').drawImage(img, 0, 0);
      return [img.width, img.height, [...c.getContext('2d').getImageData(10, 30, 1, 1).data]];
    }, call.args.dataUrl);
    assert.deepEqual(decoded, [400, 300, RED]);

    // qelvory:edited changes nothing here.
    const before = [await e.status(), await e.picture()];
    await e.emit('qelvory:edited', { path: IMG });
    assert.deepEqual([await e.status(), await e.picture()], before);

    await e.answer('save_edited', { reject: 'edited image too large' });
    await e.page.click('#save');
    await e.page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Save failed'));
    assert.equal(await e.status(), 'Save failed: edited image too large');
    await e.close();
  });

  test('close calls close_editor; a failure shows its text', async () => {
    const e = await openEditor();
    await e.page.click('#close');
    await settle(e.page);
    assert.deepEqual(await e.calls(), [{ name: 'close_editor', args: null }]);
    await e.answer('close_editor', { reject: 'window gone' });
    await e.page.click('#close');
    await e.page.waitForFunction(() => document.getElementById('status').textContent !== '');
    assert.equal(await e.status(), 'window gone');
    await e.close();
  });

  describe('save & upload', () => {
    const waitDone = (e) => e.page.waitForFunction(() => /^(Uploaded|Upload failed|Save failed)/.test(document.getElementById('status').textContent));

    test('uploads the saved picture with token and expiry, records the link and reports it', async () => {
      uploads = [];
      reply = { status: 200, body: { url: 'https://up.example/i/abc', delete_token: 'dt1' } };
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': uploadUrl() + '/', 'qelvory.expiry': '3600' }, token: 'tok-1' });
      await e.load();
      await e.tool('box');
      await drag(e, [10, 10], [60, 60]);
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Uploaded: https://up.example/i/abc (link copied)');
      assert.equal(uploads.length, 1);
      const u = uploads[0];
      assert.deepEqual([u.url, u.auth, u.parts, u.name, u.type, u.expires], ['/upload', 'Bearer tok-1', ['file', 'expires_in'], 'snap_a.png', 'image/png', '3600']);
      assert.deepEqual([...u.bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
      const calls = await e.calls();
      assert.deepEqual(calls.map((c) => c.name), ['save_edited', 'set_remote_url']);
      assert.deepEqual(calls[1].args, { path: IMG, url: 'https://up.example/i/abc', deleteToken: 'dt1' });
      // The uploaded bytes are the saved picture.
      assert.equal('data:image/png;base64,' + u.bytes.toString('base64'), calls[0].args.dataUrl);
      await e.close();
    });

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

    test('a 401 shows the reply body; a failed save uploads nothing', async () => {
      uploads = [];
      reply = { status: 401, body: 'bad token' };
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': uploadUrl() }, token: 'wrong' });
      await e.load();
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Upload failed: bad token');
      assert.deepEqual((await e.calls()).map((c) => c.name), ['save_edited']);

      await e.answer('save_edited', { reject: 'save failed: No space left on device (os error 28)' });
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Save failed: save failed: No space left on device (os error 28)');
      assert.equal(uploads.length, 1);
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
      const source = await readFile(path.join(SRC, 'editor.js'), 'utf8');
      const defaultUrl = source.match(/const DEFAULT_UPLOAD_URL = '([^']+)'/)[1];
      assert.equal(seen.length, 1);
      assert.ok(defaultUrl.startsWith('https://') && defaultUrl.endsWith('/upload'), defaultUrl);
      assert.equal(seen[0][0], defaultUrl);
      assert.deepEqual(seen[0].slice(1), [false, null]);
      await e.close();
    });

    test('a refused storage read or a failed set_remote_url is an upload failure', async () => {
      reply = { status: 200, body: { url: 'https://up.example/i/abc' } };
      const e = await openEditor({ storage: { 'qelvory.uploadUrl': uploadUrl() } });
      await e.load();
      await e.answer('set_remote_url', { reject: 'database is locked' });
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Upload failed: database is locked');

      await e.page.evaluate(() => { window.bridge.tokens.get = () => Promise.reject(new Error('store locked')); });
      await e.page.click('#saveUpload');
      await waitDone(e);
      assert.equal(await e.status(), 'Upload failed: store locked');
      await e.close();
    });
  });
});
