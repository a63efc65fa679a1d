// The upload server: POST /upload (multipart, bearer token, optional expires_in), POST /register
// (device id -> token), GET and DELETE /i/{id}. Node's own http module; busboy parses the multipart
// body as it streams in, so an upload is never held whole in memory.
import { randomBytes } from 'node:crypto';
import { createReadStream, createWriteStream } from 'node:fs';
import { rm } from 'node:fs/promises';
import http from 'node:http';
import { BlockList, isIP } from 'node:net';
import path from 'node:path';
import { pipeline } from 'node:stream';
import busboy from 'busboy';
import { DeviceRevokedError } from './devices.mjs';
import { DEVICE_ID_PATTERN, ID_PATTERN, Store, digest } from './store.mjs';

const IMAGE_TYPES = {
  'image/png': (b) => b.length >= 8 && b.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])),
  'image/gif': (b) => b.length >= 6 && ['GIF87a', 'GIF89a'].includes(b.subarray(0, 6).toString('latin1')),
};
const MAX_JSON_BYTES = 4096;
// What is read and dropped of a body found too large, so that the client gets the 413 and not a reset.
const MAX_DRAIN_BYTES = 1024 * 1024;
const MAX_NAME_LENGTH = 200;

class HttpError extends Error {
  constructor(status, message, headers = {}) {
    super(message);
    this.status = status;
    this.headers = headers;
  }
}

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const type = typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json';
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

function bearer(req) {
  // The scheme name is case-insensitive (RFC 7235).
  const m = /^Bearer +(\S+) *$/i.exec(req.headers.authorization || '');
  return m ? m[1] : '';
}

function mediaType(req) {
  return String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
}

const plainAddress = (a) => (a.startsWith('::ffff:') && isIP(a.slice(7)) === 4 ? a.slice(7) : a);

// The client's address: the socket's, or behind trusted proxies the last address in X-Forwarded-For
// that no trusted proxy added. Without trusted proxies the header is ignored, as anyone can send it.
function clientAddressOf(trustedProxies) {
  const list = new BlockList();
  for (const entry of trustedProxies) {
    const [addr, bits] = entry.split('/');
    const type = isIP(addr) === 6 ? 'ipv6' : 'ipv4';
    if (bits === undefined) list.addAddress(addr, type);
    else list.addSubnet(addr, Number(bits), type);
  }
  const trusted = (a) => {
    const family = isIP(a);
    return family !== 0 && list.check(a, family === 6 ? 'ipv6' : 'ipv4');
  };
  return (req) => {
    let addr = plainAddress(req.socket.remoteAddress || '');
    if (!trusted(addr)) return addr;
    const hops = String(req.headers['x-forwarded-for'] || '').split(',').map((h) => h.trim()).filter(Boolean);
    for (let i = hops.length - 1; i >= 0; i--) {
      addr = plainAddress(hops[i]);
      if (!trusted(addr)) return addr;
    }
    return addr;
  };
}

// Fixed-window counters per client address and endpoint.
class RateLimit {
  constructor({ windowSeconds, ...limits }) {
    this.window = windowSeconds * 1000;
    this.limits = limits;
    this.counts = new Map();
  }

  // Seconds to wait when over the limit, else 0.
  hit(ip, kind) {
    const limit = this.limits[kind];
    if (!limit) return 0;
    const now = Date.now();
    const key = `${kind} ${ip}`;
    let c = this.counts.get(key);
    if (!c || now - c.start >= this.window) {
      c = { start: now, n: 0 };
      this.counts.set(key, c);
    }
    c.n++;
    if (this.counts.size > 10_000) {
      for (const [k, v] of this.counts) if (now - v.start >= this.window) this.counts.delete(k);
    }
    return c.n > limit ? Math.ceil((c.start + this.window - now) / 1000) : 0;
  }
}

function readJsonBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= MAX_JSON_BYTES) chunks.push(c);
      else if (size > MAX_DRAIN_BYTES) req.destroy();
      else reject(new HttpError(413, 'request body too large'));
    });
    req.on('end', () => {
      try {
        resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      } catch {
        reject(new HttpError(400, 'body is not JSON'));
      }
    });
    req.on('error', reject);
  });
}

// A display name only: the stored file is named by its id.
function cleanName(name) {
  const base = String(name || '').split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '');
  return base.slice(0, MAX_NAME_LENGTH) || 'snap.png';
}

function parseExpiry(text, max) {
  if (text === undefined || text === '') return null;
  if (!/^\d{1,10}$/.test(text)) throw new HttpError(400, 'expires_in must be a whole number of seconds');
  const seconds = Number(text);
  if (seconds === 0) return null;
  if (seconds > max) throw new HttpError(400, `expires_in may be at most ${max} seconds`);
  return seconds;
}

// Streams the multipart body: one part `file` into a temporary file, and the `expires_in` field.
function receiveUpload(req, store, cfg) {
  return new Promise((resolve, reject) => {
    if (req.destroyed) {
      reject(new HttpError(400, 'upload aborted'));
      return;
    }
    let bb;
    try {
      bb = busboy({
        headers: req.headers,
        limits: { files: 1, fields: 4, parts: 6, fileSize: cfg.maxUploadBytes, fieldSize: 64 },
      });
    } catch {
      reject(new HttpError(400, 'expected a multipart/form-data body'));
      return;
    }
    const id = store.newId();
    const tmp = path.join(store.images, `${id}.upload.tmp`);
    const fields = {};
    let file = null;
    let out = null;
    let parsed = false;
    let failed = null;
    let writing = Promise.resolve();
    const fail = (err) => { failed ??= err; };

    bb.on('file', (name, stream, info) => {
      if (name !== 'file' || file) {
        stream.resume();
        fail(new HttpError(400, `unexpected file part "${name}"`));
        return;
      }
      file = { name: cleanName(info.filename), type: String(info.mimeType).toLowerCase(), size: 0, head: Buffer.alloc(0) };
      out = createWriteStream(tmp, { mode: 0o600 });
      stream.on('data', (c) => {
        file.size += c.length;
        if (file.head.length < 8) file.head = Buffer.concat([file.head, c]).subarray(0, 8);
      });
      stream.on('limit', () => fail(new HttpError(413, `file larger than ${cfg.maxUploadBytes} bytes`)));
      // pipeline, not pipe: a file part cut off must close the temporary file too.
      writing = new Promise((done, bad) => pipeline(stream, out, (err) => (err ? bad(err) : done())));
    });
    bb.on('field', (name, value, info) => {
      if (info.valueTruncated) fail(new HttpError(400, `field "${name}" too long`));
      fields[name] = value;
    });
    bb.on('partsLimit', () => fail(new HttpError(400, 'too many parts')));
    bb.on('filesLimit', () => fail(new HttpError(400, 'only one file per upload')));
    bb.on('fieldsLimit', () => fail(new HttpError(400, 'too many fields')));
    bb.on('error', (err) => reject(new HttpError(400, `bad multipart body: ${err.message}`)));
    bb.on('close', async () => {
      parsed = true;
      try {
        await writing;
      } catch (err) {
        fail(err);
      }
      if (!failed && !file) fail(new HttpError(400, 'missing part "file"'));
      if (failed) {
        await rm(tmp, { force: true });
        reject(failed);
      } else resolve({ id, tmp, file, fields });
    });
    // A client gone mid-body: the parser and the file are closed and the file removed at once, as
    // the parser would otherwise wait for the rest for ever.
    let aborted = false;
    const abort = async () => {
      if (parsed || aborted) return;
      aborted = true;
      req.unpipe(bb);
      bb.destroy();
      if (out) {
        const closed = out.closed ? Promise.resolve() : new Promise((r) => out.once('close', r));
        out.destroy();
        await closed;
      }
      await rm(tmp, { force: true });
      reject(new HttpError(400, 'upload aborted'));
    };
    req.on('aborted', abort);
    req.on('close', () => {
      if (!req.complete) abort();
    });
    req.pipe(bb);
  });
}

export async function startServer(cfg, { log = (line) => console.log(line) } = {}) {
  const store = new Store(cfg.dataDir);
  await store.open();
  await store.sweep();
  const limits = new RateLimit(cfg.rateLimit);
  const registration = cfg.registration ?? 'open';
  const clientAddress = clientAddressOf(cfg.trustedProxies ?? []);
  const allowAll = cfg.allowedOrigins.includes('*');

  function cors(req, res) {
    const origin = req.headers.origin;
    if (origin && (allowAll || cfg.allowedOrigins.includes(origin))) {
      res.setHeader('Access-Control-Allow-Origin', origin);
    }
    res.setHeader('Vary', 'Origin');
  }

  function limited(req, kind) {
    const wait = limits.hit(clientAddress(req), kind);
    if (wait) throw new HttpError(429, `rate limited — try again in ${wait} s`, { 'Retry-After': String(wait) });
  }

  const linkBase = () => cfg.publicUrl || `http://${cfg.host.includes(':') ? `[${cfg.host}]` : cfg.host}:${server.address().port}`;

  // A request turned away: counted apart, so that refused requests do not use up the allowance of
  // the client's good ones.
  function refused(req, status, message) {
    limited(req, 'refused');
    return new HttpError(status, message);
  }

  async function upload(req, res) {
    if (!(await store.mayUpload(bearer(req)))) throw refused(req, 401, 'unauthorized');
    limited(req, 'upload');
    const { id, tmp, file, fields } = await receiveUpload(req, store, cfg);
    try {
      const check = IMAGE_TYPES[file.type];
      if (!check) throw new HttpError(415, 'only image/png and image/gif uploads are accepted');
      if (!check(file.head)) throw new HttpError(415, `the file is not a ${file.type} image`);
      const expiresIn = parseExpiry(fields.expires_in, cfg.maxExpirySeconds);
      const deleteToken = randomBytes(24).toString('base64url');
      const now = Date.now();
      const meta = {
        type: file.type, name: file.name, size: file.size, created_at: now,
        expires_at: expiresIn === null ? null : now + expiresIn * 1000,
        delete_digest: digest(deleteToken),
      };
      await store.add(id, tmp, meta);
      send(res, 200, {
        url: `${linkBase()}/i/${id}`, delete_token: deleteToken, id,
        expires_at: meta.expires_at === null ? null : new Date(meta.expires_at).toISOString(),
      });
    } finally {
      await rm(tmp, { force: true });
    }
  }

  async function register(req, res) {
    if (registration === 'closed') throw refused(req, 403, 'registration is closed');
    // A browser sends a cross-origin JSON body only after a preflight that CORS answers.
    if (mediaType(req) !== 'application/json') throw refused(req, 415, 'registration needs Content-Type: application/json');
    if (registration === 'secret' && !(await store.isSecret(bearer(req)))) throw refused(req, 401, 'unauthorized');
    limited(req, 'register');
    const body = await readJsonBody(req);
    const deviceId = body && typeof body === 'object' ? body.device_id : undefined;
    if (typeof deviceId !== 'string' || !DEVICE_ID_PATTERN.test(deviceId)) {
      throw new HttpError(400, 'device_id must be 24 lower-case hexadecimal digits');
    }
    let token;
    try {
      token = await store.register(deviceId);
    } catch (err) {
      if (err instanceof DeviceRevokedError) throw new HttpError(403, 'device revoked');
      throw err;
    }
    send(res, 200, { token });
  }

  async function image(req, res, id) {
    const meta = await store.meta(id);
    if (!meta) throw new HttpError(404, 'no such image');
    if (req.method === 'DELETE') {
      if (!store.deleteTokenMatches(meta, bearer(req))) throw new HttpError(403, 'wrong delete token');
      await store.remove(id);
      send(res, 200, { deleted: id });
      return;
    }
    const headers = {
      'Content-Type': meta.type, 'Content-Length': meta.size,
      'X-Content-Type-Options': 'nosniff', 'Content-Security-Policy': "default-src 'none'",
      'Cache-Control': meta.expires_at === null ? 'public, max-age=86400' : 'no-cache',
    };
    res.writeHead(200, headers);
    if (req.method === 'HEAD') res.end();
    else createReadStream(store.imagePath(id)).on('error', () => res.destroy()).pipe(res);
  }

  async function route(req, res) {
    const url = new URL(req.url, 'http://server');
    cors(req, res);
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, HEAD, POST, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    if (url.pathname === '/upload' && req.method === 'POST') return upload(req, res);
    if (url.pathname === '/register' && req.method === 'POST') return register(req, res);
    const m = /^\/i\/([^/]+)$/.exec(url.pathname);
    if (m && ['GET', 'HEAD', 'DELETE'].includes(req.method)) {
      if (!ID_PATTERN.test(m[1])) throw new HttpError(404, 'no such image');
      return image(req, res, m[1]);
    }
    throw new HttpError(404, 'not found');
  }

  const server = http.createServer((req, res) => {
    const auth = req.headers.authorization ? 'yes' : 'no';
    res.on('finish', () => log(`[qelvory-upload] ${req.method} ${req.url.split('?')[0]} ${res.statusCode} auth=${auth}`));
    route(req, res).catch((err) => {
      const status = err instanceof HttpError ? err.status : 500;
      if (status === 500) log(`[qelvory-upload] error: ${err?.stack ?? err}`);
      if (res.headersSent) res.destroy();
      else if (status === 500) send(res, 500, 'internal error');
      else send(res, status, err.message, err.headers);
      req.resume();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(cfg.port, cfg.host, resolve);
  });
  const timer = setInterval(() => store.sweep().catch((err) => log(`[qelvory-upload] sweep failed: ${err.message}`)),
    Math.max(1, cfg.sweepSeconds) * 1000);
  timer.unref();
  server.on('close', () => {
    clearInterval(timer);
    store.close().catch(() => {});
  });
  return { server, store, url: linkBase() };
}
