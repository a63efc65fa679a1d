// The upload server on its own, in this process on 127.0.0.1: aborted uploads, the registration
// settings, revoking devices from the command line, the rate limit behind a proxy, the data folder of
// the previous version, and small protocol cases.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { appendFile, readFile, readdir, readlink, writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { loadConfig } from '../../../server/src/config.mjs';
import { digest } from '../../../server/src/store.mjs';
import { startUploadServer } from '../pages/upload_server.mjs';

const ORIGIN = 'qelvory://app';
const SECRET = 'server-secret-0123456789';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP4z8BQDwAEgAF/posBPQAAAABJRU5ErkJggg==', 'base64');
const CLI = path.resolve('server/bin/qelvory-upload');
const BOUNDARY = 'qelvory-test-boundary';

// One request; resolves with the status and body text, rejects on a reset.
function request(url, { method = 'POST', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const filePartHead = (type = 'image/png') => Buffer.from(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="a.png"\r\n`
  + `Content-Type: ${type}\r\n\r\n`);
const multipart = (file) => Buffer.concat([filePartHead(), file, Buffer.from(`\r\n--${BOUNDARY}--\r\n`)]);

function upload(s, token, headers = {}) {
  return request(s.url + '/upload', {
    headers: { 'Content-Type': `multipart/form-data; boundary=${BOUNDARY}`, ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
    body: multipart(PNG),
  });
}

function register(s, deviceId, headers = {}) {
  return request(s.url + '/register', { headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify({ device_id: deviceId }) });
}

async function registered(s, deviceId) {
  const r = await register(s, deviceId);
  assert.equal(r.status, 200, r.text);
  return JSON.parse(r.text).token;
}

const cli = (s, ...args) => promisify(execFile)(process.execPath, [CLI, ...args, '--config', path.join(s.dir, 'config.json')]);

async function withServer(cfg, fn) {
  const s = await startUploadServer({ origin: ORIGIN, ...cfg });
  await writeFile(path.join(s.dir, 'config.json'), JSON.stringify({ dataDir: '.' }));
  try {
    await fn(s);
  } finally {
    await s.stop();
    await s.remove();
  }
}

// Polls until check() holds; a deadline, not a fixed wait.
async function until(check, what, ms = 10_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`still not so after ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function openFiles() {
  const out = [];
  for (const fd of await readdir('/proc/self/fd')) out.push(await readlink(`/proc/self/fd/${fd}`).catch(() => ''));
  return out;
}

describe('upload server', () => {
  test('aborted uploads leave no open file and no temporary file behind', async () => {
    await withServer({ maxUploadBytes: 64 * 1024 * 1024 }, async (s) => {
      await s.setSecret(SECRET);
      const images = path.join(s.dir, 'images');
      const temporary = async () => (await readdir(images)).filter((n) => n.endsWith('.tmp'));
      assert.equal((await upload(s, SECRET)).status, 200);
      const baseline = (await openFiles()).length;
      for (let i = 0; i < 12; i++) {
        const req = http.request(s.url + '/upload', { method: 'POST', agent: false, headers: {
          'Content-Type': `multipart/form-data; boundary=${BOUNDARY}`, Authorization: `Bearer ${SECRET}`,
          'Content-Length': String(32 * 1024 * 1024) } });
        req.on('error', () => {});
        req.write(filePartHead());
        req.write(Buffer.concat([PNG, Buffer.alloc(256 * 1024)]));
        await until(async () => (await temporary()).length > 0, 'the upload reached its temporary file');
        req.destroy();
      }
      await until(async () => (await temporary()).length === 0, 'temporary files removed');
      await until(async () => {
        const files = await openFiles();
        return files.length <= baseline && !files.some((f) => f.includes('.upload.tmp'));
      }, 'the handles of aborted uploads closed');
      assert.equal((await upload(s, SECRET)).status, 200);
    });
  });

  test('registration settings: open, secret and closed; JSON only', async () => {
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      // [request, headers, status when open, secret, closed]
      ['no token', json, 200, 401, 403],
      ['the secret', { ...json, Authorization: `Bearer ${SECRET}` }, 200, 200, 403],
      ['the secret, scheme in lower case', { ...json, Authorization: `bearer ${SECRET}` }, 200, 200, 403],
      ['a wrong token', { ...json, Authorization: 'Bearer nope' }, 200, 401, 403],
      ['JSON with a charset', { 'Content-Type': 'Application/JSON; charset=utf-8' }, 200, 401, 403],
      ['text/plain from another origin', { 'Content-Type': 'text/plain', Origin: 'https://evil.example' }, 415, 415, 403],
      ['text/plain with the secret', { 'Content-Type': 'text/plain', Authorization: `Bearer ${SECRET}` }, 415, 415, 403],
      ['no Content-Type', {}, 415, 415, 403],
    ];
    for (const [mode, column] of [['open', 2], ['secret', 3], ['closed', 4]]) {
      await withServer({ registration: mode }, async (s) => {
        await s.setSecret(SECRET);
        const got = [];
        for (const [i, [name, headers]] of cases.entries()) {
          const res = await request(s.url + '/register', { headers, body: JSON.stringify({ device_id: i.toString(16).padStart(24, '0') }) });
          got.push([name, res.status]);
          if (res.status === 200) assert.equal((await upload(s, JSON.parse(res.text).token)).status, 200, `${mode}: ${name}`);
        }
        assert.deepEqual(got, cases.map((c) => [c[0], c[column]]), mode);
        if (mode === 'closed') assert.equal((await upload(s, SECRET)).status, 200, 'the shared secret still uploads');
        await writeFile(path.join(s.dir, 'bad.json'), JSON.stringify({ registration: 'anyone' }));
        await assert.rejects(loadConfig(path.join(s.dir, 'bad.json')), /registration must be one of open, secret, closed/);
      });
    }
  });

  test('a revoked device is refused at once, after the next registration and after a restart', async () => {
    await withServer({}, async (s) => {
      const [a, b, c] = ['a', 'b', 'c'].map((x) => x.repeat(24));
      const tokenA = await registered(s, a);
      const tokenB = await registered(s, b);
      assert.equal((await upload(s, tokenA)).status, 200);
      assert.match((await cli(s, 'device', 'revoke', a)).stdout, /device a{24} revoked/);
      assert.equal((await upload(s, tokenA)).status, 401, 'refused at once by the running server');
      await registered(s, c);
      assert.equal((await upload(s, tokenA)).status, 401, 'the next registration does not bring it back');
      assert.deepEqual([(await register(s, a)).status, (await upload(s, tokenB)).status], [403, 200]);
      const list = (await cli(s, 'device', 'list')).stdout.trim().split('\n');
      assert.deepEqual(list.map((l) => [l.slice(0, 24), / revoked /.test(l) ? 'revoked' : l.endsWith('active') ? 'active' : l]),
        [[a, 'revoked'], [b, 'active'], [c, 'active']]);
      await assert.rejects(cli(s, 'device', 'revoke', 'd'.repeat(24)), /no device d{24}/);

      await s.stop();
      const again = await startUploadServer({ origin: ORIGIN, dataDir: s.dir });
      try {
        assert.deepEqual([(await upload(again, tokenA)).status, (await upload(again, tokenB)).status], [401, 200]);
        assert.equal((await register(again, a)).status, 403);
      } finally {
        await again.stop();
      }
    });
  });

  test('registrations and token checks at once: every issued token works, also after a restart', async () => {
    await withServer({}, async (s) => {
      const first = await registered(s, 'f'.repeat(24));
      const ids = Array.from({ length: 60 }, (_, i) => i.toString(16).padStart(24, '0'));
      const replies = await Promise.all(ids.map((d, i) => (i % 2 ? upload(s, first) : Promise.resolve(null)).then(() => register(s, d))));
      assert.deepEqual(replies.map((r) => r.status), ids.map(() => 200));
      const tokens = [first, ...replies.map((r) => JSON.parse(r.text).token)];
      const check = async (srv) => Promise.all(tokens.map(async (t) => (await upload(srv, t)).status));
      assert.deepEqual(await check(s), tokens.map(() => 200));
      await s.stop();
      const again = await startUploadServer({ origin: ORIGIN, dataDir: s.dir });
      try {
        assert.deepEqual(await check(again), tokens.map(() => 200));
      } finally {
        await again.stop();
      }
    });
  });

  test('the journal drops superseded lines once they pile up; tokens and revocations survive it', async () => {
    await withServer({}, async (s) => {
      const [a, b] = ['a', 'b'].map((x) => x.repeat(24));
      await registered(s, a);
      await cli(s, 'device', 'revoke', a);
      let token;
      for (let i = 0; i < 1100; i++) token = await registered(s, b);
      const lines = (await readFile(path.join(s.dir, 'devices.log'), 'utf8')).split('\n').filter(Boolean);
      assert.ok(lines.length < 200, `${lines.length} lines`);
      assert.deepEqual([(await upload(s, token)).status, (await register(s, a)).status], [200, 403]);
      await cli(s, 'device', 'revoke', b);
      assert.equal((await upload(s, token)).status, 401, 'a revocation after the rewrite reaches the server');
    });
  });

  test('a previous version\'s data folder keeps working: devices.json moves into the journal', async () => {
    await withServer({}, async (s) => {
      await s.stop();
      const old = 'old-device-token';
      await writeFile(path.join(s.dir, 'devices.json'), JSON.stringify({ ['e'.repeat(24)]: digest(old) }, null, 1));
      await writeFile(path.join(s.dir, 'secrets.json'), JSON.stringify({ UPLOAD_TOKEN: digest(SECRET) }, null, 1));
      let again = await startUploadServer({ origin: ORIGIN, dataDir: s.dir });
      assert.deepEqual([(await upload(again, old)).status, (await upload(again, SECRET)).status], [200, 200]);
      assert.ok(!(await readdir(s.dir)).includes('devices.json'));
      // A line cut short by a crash is dropped at the next start; what came before stays.
      await again.stop();
      await appendFile(path.join(s.dir, 'devices.log'), '{"device":"ffffff');
      again = await startUploadServer({ origin: ORIGIN, dataDir: s.dir });
      try {
        const fresh = await registered(again, 'f'.repeat(24));
        assert.deepEqual([(await upload(again, old)).status, (await upload(again, fresh)).status], [200, 200]);
      } finally {
        await again.stop();
      }
    });
  });

  test('rate limit: behind a trusted proxy each forwarded client has its own allowance; refused requests count apart', async () => {
    const rateLimit = { upload: 3, refused: 2 };
    await withServer({ trustedProxies: ['10.0.0.0/8', '127.0.0.1'], rateLimit }, async (s) => {
      await s.setSecret(SECRET);
      const from = (xff) => ({ 'X-Forwarded-For': xff });
      const x = from('203.0.113.5');
      const statuses = async (list) => { const out = []; for (const [t, h] of list) out.push((await upload(s, t, h)).status); return out; };
      assert.deepEqual(await statuses([[null, x], ['wrong', x], ['wrong', x]]), [401, 401, 429]);
      assert.deepEqual(await statuses([[SECRET, x], [SECRET, x], [SECRET, x], [SECRET, x]]), [200, 200, 200, 429]);
      assert.deepEqual(await statuses([
        [SECRET, from('198.51.100.7')],  // another client
        [SECRET, from('198.51.100.8, 10.1.2.3')],  // through two trusted proxies
        [SECRET, from('203.0.113.5, 198.51.100.9')],  // a spoofed first entry: the client is the last untrusted one
        [SECRET, from('203.0.113.6, 198.51.100.9')],
        [SECRET, from('198.51.100.9')],
        [SECRET, from('198.51.100.9')],
      ]), [200, 200, 200, 200, 200, 429]);
    });
    // Without trusted proxies the header is the client's own word, and ignored.
    await withServer({ rateLimit }, async (s) => {
      await s.setSecret(SECRET);
      const got = [];
      for (let i = 0; i < 4; i++) got.push((await upload(s, SECRET, { 'X-Forwarded-For': `203.0.113.${i}` })).status);
      assert.deepEqual(got, [200, 200, 200, 429]);
    });
  });

  test('protocol: a /register body over 4 KiB gets 413, not a reset; the bearer scheme in any case', async () => {
    await withServer({}, async (s) => {
      await s.setSecret(SECRET);
      for (const size of [4097, 200 * 1024]) {
        const body = JSON.stringify({ device_id: 'a'.repeat(24), pad: 'x'.repeat(size) });
        const r = await request(s.url + '/register', { headers: { 'Content-Type': 'application/json' }, body });
        assert.equal(r.status, 413, `${size} bytes`);
      }
      const token = await registered(s, 'b'.repeat(24));
      for (const scheme of ['Bearer', 'bearer', 'BEARER']) {
        assert.equal((await upload(s, null, { Authorization: `${scheme} ${token}` })).status, 200, scheme);
      }
      assert.equal((await upload(s, null, { Authorization: `Basic ${token}` })).status, 401);
    });
  });
});
