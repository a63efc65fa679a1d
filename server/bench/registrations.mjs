// Benchmark of the device store: 10,000 registrations of new devices through POST /register, one
// after another, timed per block of 1,000, so that a cost growing with the number of devices shows;
// then 10,000 registrations of devices already known (the journal's rewrites fall among them), and a
// restart over the result. Not run by the tests.
//   node server/bench/registrations.mjs [DATA_PARENT_DIR]   (default: the system's temporary folder)
import { mkdtemp, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../src/server.mjs';

const COUNT = 10_000;
const BLOCK = 1_000;
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function register(url, deviceId) {
  return new Promise((resolve, reject) => {
    const req = http.request(url + '/register', { method: 'POST', agent, headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(JSON.stringify({ device_id: deviceId }));
  });
}

async function start(dataDir) {
  const t0 = process.hrtime.bigint();
  const s = await startServer({
    host: '127.0.0.1', port: 0, publicUrl: '', dataDir, allowedOrigins: [], maxUploadBytes: 1024,
    maxExpirySeconds: 3600, sweepSeconds: 3600, rateLimit: { windowSeconds: 60 },
  }, { log: () => {} });
  return { ...s, startMs: Number(process.hrtime.bigint() - t0) / 1e6 };
}

const stop = (s) => new Promise((resolve) => { s.server.closeAllConnections(); s.server.close(resolve); });
const id = (i) => i.toString(16).padStart(24, '0');

async function run(url, label, first) {
  const blocks = [];
  const t0 = process.hrtime.bigint();
  let tb = t0;
  for (let i = 0; i < COUNT; i++) {
    await register(url, id(first(i)));
    if ((i + 1) % BLOCK === 0) {
      const now = process.hrtime.bigint();
      blocks.push(Number(now - tb) / 1e6);
      tb = now;
    }
  }
  const total = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(`${label}: ${COUNT} in ${total.toFixed(0)} ms, ${(total / COUNT).toFixed(3)} ms each`);
  console.log(`  ms per ${BLOCK}: ${blocks.map((b) => b.toFixed(0)).join(' ')}`);
}

const parent = process.argv[2] ?? os.tmpdir();
const dir = await mkdtemp(path.join(parent, 'qelvory-bench-'));
try {
  let s = await start(dir);
  await run(s.url, 'new devices', (i) => i);
  await run(s.url, 'devices registering again', (i) => (i * 7919) % COUNT);
  await stop(s);
  const size = (await stat(path.join(dir, 'devices.log'))).size;
  s = await start(dir);
  console.log(`restart over ${COUNT} devices: ${s.startMs.toFixed(0)} ms; journal ${size} bytes before, `
    + `${(await stat(path.join(dir, 'devices.log'))).size} after`);
  await stop(s);
} finally {
  agent.destroy();
  await rm(dir, { recursive: true, force: true });
}
