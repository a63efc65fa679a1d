// The registered devices, kept in an append-only journal (devices.log, one JSON object a line): a
// registration appends one line and syncs it, so its cost does not grow with the number of devices.
// The server rewrites the journal without superseded lines at start and when they outnumber the live
// ones. `qelvory-upload device revoke` appends to the same file, and the server reads lines appended
// by others before every token check, so a revocation takes effect at once. A lock file keeps a
// revocation from landing in a journal that the server is replacing.
import { constants } from 'node:fs';
import { open, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';

const LOCK_WAIT_MS = 5000;
const LOCK_POLL_MS = 20;

export class DeviceRevokedError extends Error {}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// Runs fn while holding the lock file; without `wait` returns undefined at once when it is taken.
// A lock left by a process that no longer runs is taken over.
async function withLock(file, fn, { wait = true } = {}) {
  const deadline = Date.now() + LOCK_WAIT_MS;
  for (;;) {
    try {
      await writeFile(file, String(process.pid), { flag: 'wx', mode: 0o600 });
      break;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
    const holder = Number(await readFile(file, 'utf8').catch(() => ''));
    if (Number.isInteger(holder) && holder > 0 && !alive(holder)) {
      await rm(file, { force: true });
      continue;
    }
    if (!wait) return undefined;
    if (Date.now() > deadline) throw new Error(`${file} is held by process ${holder || '?'}`);
    await new Promise((resolve) => setTimeout(resolve, LOCK_POLL_MS));
  }
  try {
    return await fn();
  } finally {
    await rm(file, { force: true });
  }
}

async function syncDir(dir) {
  const fh = await open(dir, constants.O_RDONLY);
  try {
    await fh.sync();
  } finally {
    await fh.close();
  }
}

export class DeviceJournal {
  constructor(dataDir) {
    this.dir = dataDir;
    this.file = path.join(dataDir, 'devices.log');
    this.legacyFile = path.join(dataDir, 'devices.json');
    this.lockFile = path.join(dataDir, 'devices.lock');
    this.clear();
    this.fh = null;  // the server's append handle
    this.queue = Promise.resolve();  // orders the server's appends and rewrites
    this.reading = Promise.resolve();  // one read of new lines at a time: each moves the offset
  }

  clear() {
    this.devices = new Map();  // device id -> { digest, registeredAt, revoked, revokedAt }
    this.byDigest = new Map();  // token digest -> device id, live devices only
    this.lines = 0;
    this.offset = 0;
    this.ino = null;
  }

  apply(line) {
    let rec;
    try {
      rec = JSON.parse(line);
    } catch {
      return;  // a line cut short by a crash
    }
    if (!rec || typeof rec.device !== 'string') return;
    this.lines++;
    const old = this.devices.get(rec.device);
    if (rec.revoked === true) {
      if (old?.digest) this.byDigest.delete(old.digest);
      this.devices.set(rec.device, { digest: null, registeredAt: old?.registeredAt ?? null, revoked: true, revokedAt: rec.at ?? null });
    } else if (typeof rec.digest === 'string' && !old?.revoked) {
      // A revocation is final: a registration racing it does not bring the device back.
      if (old?.digest) this.byDigest.delete(old.digest);
      this.devices.set(rec.device, { digest: rec.digest, registeredAt: rec.at ?? null, revoked: false, revokedAt: null });
      this.byDigest.set(rec.digest, rec.device);
    }
  }

  // Applies the lines appended since the last read; a replaced file is read again whole.
  refresh(whole = false) {
    const run = this.reading.then(() => this.readNew(whole));
    this.reading = run.catch(() => {});
    return run;
  }

  async readNew(whole) {
    if (whole) this.clear();
    let st;
    try {
      st = await stat(this.file);
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw err;
    }
    if (st.ino !== this.ino || st.size < this.offset) {
      this.clear();
      this.ino = st.ino;
    }
    if (st.size === this.offset) return;
    const fh = await open(this.file, 'r');
    let text;
    try {
      const buf = Buffer.alloc(st.size - this.offset);
      const { bytesRead } = await fh.read(buf, 0, buf.length, this.offset);
      text = buf.subarray(0, bytesRead);
    } finally {
      await fh.close();
    }
    const end = text.lastIndexOf(10);  // a line still being written waits for its newline
    if (end < 0) return;
    for (const line of text.subarray(0, end).toString('utf8').split('\n')) if (line) this.apply(line);
    this.offset += end + 1;
  }

  // Reads the journal, first turning a previous version's devices.json into one.
  async load() {
    await withLock(this.lockFile, async () => {
      await this.migrate();
      await this.refresh();
    });
  }

  async migrate() {
    let legacy;
    try {
      legacy = JSON.parse(await readFile(this.legacyFile, 'utf8'));
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw new Error(`${this.legacyFile}: ${err.message}`);
    }
    // Devices the journal does not know yet: all of them, unless a start was cut short here before.
    await this.refresh();
    const lines = Object.entries(legacy ?? {})
      .filter(([device, d]) => typeof d === 'string' && !this.devices.has(device))
      .map(([device, d]) => JSON.stringify({ device, digest: d, at: null }) + '\n');  // the old file kept no times
    if (lines.length) {
      const fh = await open(this.file, 'a', 0o600);
      try {
        await fh.write(lines.join(''));
        await fh.sync();
      } finally {
        await fh.close();
      }
    }
    // Kept aside, not deleted, and never read again: edits to it would no longer mean anything.
    await rename(this.legacyFile, `${this.legacyFile}.migrated`);
  }

  async writeWhole(text) {
    const tmp = `${this.file}.tmp`;
    const fh = await open(tmp, 'w', 0o600);
    try {
      await fh.writeFile(text);
      await fh.sync();
    } finally {
      await fh.close();
    }
    await rename(tmp, this.file);
    await syncDir(this.dir);
  }

  serial(fn) {
    const run = this.queue.then(fn, fn);
    this.queue = run.catch(() => {});
    return run;
  }

  // The server's start: load, rewrite without superseded lines, keep an append handle.
  async openForServer() {
    await withLock(this.lockFile, async () => {
      await this.migrate();
      await this.refresh();
      await this.rewrite();
    });
  }

  // Under the lock: one line per device (two for a revoked one), then a fresh append handle.
  async rewrite() {
    const out = [];
    for (const [device, e] of this.devices) {
      if (e.digest) out.push(JSON.stringify({ device, digest: e.digest, at: e.registeredAt }));
      if (e.revoked) out.push(JSON.stringify({ device, revoked: true, at: e.revokedAt }));
    }
    await this.fh?.close();
    this.fh = null;
    await this.writeWhole(out.map((l) => l + '\n').join(''));
    await this.refresh(true);
    this.fh = await open(this.file, 'a', 0o600);
  }

  async close() {
    await this.queue;
    await this.fh?.close();
    this.fh = null;
  }

  // The server's registration: the device's new token digest replaces its old one.
  register(deviceId, digest) {
    return this.serial(async () => {
      await this.refresh();
      if (this.devices.get(deviceId)?.revoked) throw new DeviceRevokedError(deviceId);
      await this.fh.write(JSON.stringify({ device: deviceId, digest, at: Date.now() }) + '\n');
      await this.fh.datasync();
      await this.refresh();
      if (this.lines > 2 * this.devices.size + 1000) {
        await withLock(this.lockFile, async () => {
          await this.refresh();
          await this.rewrite();
        }, { wait: false });
      }
    });
  }

  async deviceOf(digest) {
    await this.refresh();
    return this.byDigest.get(digest);
  }

  // From the command line, beside a running server or not. False when the device is unknown.
  async revoke(deviceId) {
    return withLock(this.lockFile, async () => {
      await this.migrate();
      await this.refresh();
      const e = this.devices.get(deviceId);
      if (!e) return false;
      if (e.revoked) return true;
      const fh = await open(this.file, 'a+', 0o600);
      try {
        const { size } = await fh.stat();
        const last = Buffer.alloc(1);
        if (size > 0) await fh.read(last, 0, 1, size - 1);
        const lead = size > 0 && last[0] !== 10 ? '\n' : '';  // end a line a crash cut short
        await fh.write(lead + JSON.stringify({ device: deviceId, revoked: true, at: Date.now() }) + '\n');
        await fh.sync();
      } finally {
        await fh.close();
      }
      await this.refresh();
      return true;
    });
  }
}
