// The project's upload server for the page tests: the real server, in this process, on 127.0.0.1 with
// a fresh data folder, allowing the harness's page origin. Its access log lines are kept for checks.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../../server/src/server.mjs';
import { Store } from '../../../server/src/store.mjs';

export async function startUploadServer({ origin, dataDir, rateLimit = {}, ...cfg } = {}) {
  const dir = dataDir ?? await mkdtemp(path.join(os.tmpdir(), 'qelvory-upload-'));
  const log = [];
  const config = {
    host: '127.0.0.1', port: 0, publicUrl: '', dataDir: dir, allowedOrigins: [origin],
    maxUploadBytes: 1024 * 1024, maxExpirySeconds: 30 * 24 * 3600, sweepSeconds: 60,
    rateLimit: { windowSeconds: 60, register: 0, upload: 0, ...rateLimit }, ...cfg,
  };
  const { server, url } = await startServer(config, { log: (line) => log.push(line) });
  return {
    url,
    dir,
    log,
    // The log lines of one kind of request, e.g. 'POST /upload'.
    requests: (what) => log.filter((l) => l.startsWith(`[qelvory-upload] ${what} `)),
    setSecret: (value) => new Store(dir).setSecret('UPLOAD_TOKEN', value),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}
