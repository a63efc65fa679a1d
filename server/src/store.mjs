// The server's disk: uploaded images with their metadata, registered devices (devices.mjs) and the
// shared secret. Tokens are kept only as SHA-256 digests (they are long random values, so a digest is
// enough), and every file is written whole to a temporary name and renamed, so a crash never leaves
// half a file.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { mkdir, open, readFile, readdir, rename, rm, stat } from 'node:fs/promises';
import path from 'node:path';
import { DeviceJournal } from './devices.mjs';

export const ID_PATTERN = /^[A-Za-z0-9_-]{16}$/;
export const DEVICE_ID_PATTERN = /^[0-9a-f]{24}$/;
export const SECRET_NAMES = ['UPLOAD_TOKEN'];

export const digest = (token) => createHash('sha256').update(token, 'utf8').digest('hex');

function sameDigest(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a.length !== b.length) return false;
  return timingSafeEqual(Buffer.from(a), Buffer.from(b));
}

export async function writeAtomic(file, data, mode = 0o600) {
  const tmp = `${file}.${randomBytes(6).toString('hex')}.tmp`;
  const fh = await open(tmp, 'wx', mode);
  try {
    await fh.writeFile(data);
    await fh.sync();
  } finally {
    await fh.close();
  }
  await rename(tmp, file);
}

async function readJson(file, fallback) {
  try {
    return JSON.parse(await readFile(file, 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT') return fallback;
    throw err;
  }
}

export class Store {
  constructor(dataDir) {
    this.dir = dataDir;
    this.images = path.join(dataDir, 'images');
    this.secretsFile = path.join(dataDir, 'secrets.json');
    this.devices = new DeviceJournal(dataDir);
  }

  async open() {
    await mkdir(this.images, { recursive: true, mode: 0o700 });
    await this.devices.openForServer();
    // Leftovers of writes cut short by a crash.
    for (const name of await readdir(this.images)) {
      if (name.endsWith('.tmp')) await rm(path.join(this.images, name), { force: true });
    }
  }

  close() {
    return this.devices.close();
  }

  // Issues a fresh token for the device; the device's earlier token stops working. A revoked
  // device gets none (DeviceRevokedError).
  async register(deviceId) {
    const token = randomBytes(32).toString('base64url');
    await this.devices.register(deviceId, digest(token));
    return token;
  }

  async setSecret(name, value) {
    const secrets = await readJson(this.secretsFile, {});
    secrets[name] = digest(value);
    await mkdir(this.dir, { recursive: true, mode: 0o700 });
    await writeAtomic(this.secretsFile, JSON.stringify(secrets, null, 1));
  }

  // Whether the token is the shared secret. The secrets file is read each time, so `secret put`
  // takes effect without a restart.
  async isSecret(token) {
    if (!token) return false;
    const secrets = await readJson(this.secretsFile, {});
    return SECRET_NAMES.some((n) => sameDigest(secrets[n], digest(token)));
  }

  // Whether a bearer token may upload: the shared secret or a live device's token.
  async mayUpload(token) {
    if (!token) return false;
    if (await this.isSecret(token)) return true;
    return (await this.devices.deviceOf(digest(token))) !== undefined;
  }

  imagePath(id) {
    return path.join(this.images, id);
  }

  metaPath(id) {
    return path.join(this.images, `${id}.json`);
  }

  newId() {
    return randomBytes(12).toString('base64url');
  }

  // Moves a fully received upload into place; the metadata is written last, so an image without it
  // is never served.
  async add(id, tmpFile, meta) {
    await rename(tmpFile, this.imagePath(id));
    await writeAtomic(this.metaPath(id), JSON.stringify(meta));
  }

  async meta(id) {
    const meta = await readJson(this.metaPath(id), null);
    if (meta && meta.expires_at !== null && meta.expires_at <= Date.now()) {
      await this.remove(id);
      return null;
    }
    return meta;
  }

  async remove(id) {
    await rm(this.metaPath(id), { force: true });
    await rm(this.imagePath(id), { force: true });
  }

  deleteTokenMatches(meta, token) {
    return sameDigest(meta.delete_digest, digest(token));
  }

  // Removes expired uploads and images whose metadata never got written.
  async sweep() {
    let removed = 0;
    for (const name of await readdir(this.images)) {
      if (name.endsWith('.json')) {
        const id = name.slice(0, -5);
        if (ID_PATTERN.test(id) && (await this.meta(id)) === null) removed++;
      } else if (ID_PATTERN.test(name)) {
        try {
          await stat(this.metaPath(name));
        } catch {
          const age = Date.now() - (await stat(this.imagePath(name))).mtimeMs;
          if (age > 60_000) await rm(this.imagePath(name), { force: true });
        }
      }
    }
    return removed;
  }
}
