// Reads the server's configuration file; every setting has a default, and dataDir is taken relative
// to the file's own folder so the server finds its data whatever the working directory.
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const DEFAULTS = {
  host: '127.0.0.1',
  port: 8787,
  publicUrl: '',
  dataDir: 'data',
  allowedOrigins: ['qelvory://app'],
  maxUploadBytes: 25 * 1024 * 1024,
  maxExpirySeconds: 30 * 24 * 3600,
  sweepSeconds: 60,
  rateLimit: { windowSeconds: 60, register: 10, upload: 120 },
};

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
  cfg.publicUrl = String(cfg.publicUrl || '').replace(/\/+$/, '');
  return cfg;
}
