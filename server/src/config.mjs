// Reads the server's configuration file; every setting has a default, and dataDir is taken relative
// to the file's own folder so the server finds its data whatever the working directory.
import { readFile } from 'node:fs/promises';
import { isIP } from 'node:net';
import path from 'node:path';

export const REGISTRATION_MODES = ['open', 'secret', 'closed'];

const DEFAULTS = {
  host: '127.0.0.1',
  port: 8787,
  publicUrl: '',
  dataDir: 'data',
  allowedOrigins: ['qelvory://app'],
  maxUploadBytes: 25 * 1024 * 1024,
  maxExpirySeconds: 30 * 24 * 3600,
  sweepSeconds: 60,
  // open: any caller gets a device token; secret: only with the shared secret as bearer token;
  // closed: no registration, only the shared secret and devices registered earlier.
  registration: 'open',
  // Reverse proxies (addresses or address/prefix) whose X-Forwarded-For names the client.
  trustedProxies: [],
  // Per client and window; `refused` counts requests turned away for a missing or wrong token.
  rateLimit: { windowSeconds: 60, register: 10, upload: 120, refused: 60 },
};

function validProxy(entry) {
  if (typeof entry !== 'string') return false;
  const [addr, bits, ...more] = entry.split('/');
  const family = isIP(addr);
  if (!family || more.length) return false;
  return bits === undefined || (/^\d{1,3}$/.test(bits) && Number(bits) <= (family === 4 ? 32 : 128));
}

export async function loadConfig(file) {
  const text = await readFile(file, 'utf8');
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (err) {
    throw new Error(`${file}: not JSON (${err.message})`);
  }
  const cfg = { ...DEFAULTS, ...raw, rateLimit: { ...DEFAULTS.rateLimit, ...(raw.rateLimit || {}) } };
  cfg.dataDir = path.resolve(path.dirname(path.resolve(file)), cfg.dataDir);
  if (!Number.isInteger(cfg.port) || cfg.port < 0 || cfg.port > 65535) throw new Error(`${file}: bad port`);
  if (!Array.isArray(cfg.allowedOrigins)) throw new Error(`${file}: allowedOrigins must be a list`);
  if (!REGISTRATION_MODES.includes(cfg.registration)) {
    throw new Error(`${file}: registration must be one of ${REGISTRATION_MODES.join(', ')}`);
  }
  if (!Array.isArray(cfg.trustedProxies) || !cfg.trustedProxies.every(validProxy)) {
    throw new Error(`${file}: trustedProxies must be a list of addresses or address/prefix`);
  }
  cfg.publicUrl = String(cfg.publicUrl || '').replace(/\/+$/, '');
  return cfg;
}
