// The command line: `serve` starts the server, `secret put NAME` stores a secret read from standard
// input (so it never appears in the shell's history or the process list), `device list` and
// `device revoke ID` show and revoke registered devices (a running server heeds a revocation at once).
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { loadConfig } from './config.mjs';
import { DeviceJournal } from './devices.mjs';
import { DEVICE_ID_PATTERN, SECRET_NAMES, Store } from './store.mjs';
import { startServer } from './server.mjs';

const DEFAULT_CONFIG = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'upload-server.json');
const USAGE = `usage:
  qelvory-upload serve [--config FILE] [--port N]
  qelvory-upload secret put UPLOAD_TOKEN [--config FILE]   (reads the value from standard input)
  qelvory-upload device list [--config FILE]
  qelvory-upload device revoke ID [--config FILE]`;

function options(args) {
  const out = { config: DEFAULT_CONFIG, rest: [] };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--config') out.config = args[++i];
    else if (args[i] === '--port') out.port = Number(args[++i]);
    else out.rest.push(args[i]);
  }
  if (!out.config) throw new Error('--config needs a file');
  return out;
}

async function readSecret() {
  const rl = createInterface({ input: process.stdin, output: process.stdin.isTTY ? process.stderr : undefined, terminal: false });
  if (process.stdin.isTTY) process.stderr.write('Enter the secret value: ');
  for await (const line of rl) {
    rl.close();
    return line.trim();
  }
  return '';
}

export async function main(args) {
  const [command, ...more] = args;
  const opt = options(more);
  if (command === 'serve' && opt.rest.length === 0) {
    const cfg = await loadConfig(opt.config);
    if (opt.port !== undefined) {
      if (!Number.isInteger(opt.port) || opt.port < 0 || opt.port > 65535) throw new Error('bad --port');
      cfg.port = opt.port;
    }
    const { server, url } = await startServer(cfg);
    console.log(`[qelvory-upload] listening on ${url} (data in ${cfg.dataDir})`);
    const stop = () => server.close(() => process.exit(0));
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    return new Promise(() => {});
  }
  if (command === 'secret' && opt.rest[0] === 'put' && opt.rest.length === 2) {
    const name = opt.rest[1];
    if (!SECRET_NAMES.includes(name)) throw new Error(`unknown secret ${name}; known: ${SECRET_NAMES.join(', ')}`);
    const value = await readSecret();
    if (value === '') throw new Error('empty secret value');
    const cfg = await loadConfig(opt.config);
    await new Store(cfg.dataDir).setSecret(name, value);
    console.log(`[qelvory-upload] secret ${name} set`);
    return 0;
  }
  if (command === 'device' && opt.rest[0] === 'list' && opt.rest.length === 1) {
    const devices = new DeviceJournal((await loadConfig(opt.config)).dataDir);
    await devices.load();
    const when = (ms) => (ms === null ? '-' : new Date(ms).toISOString());
    for (const [id, e] of devices.devices) {
      console.log(`${id}  registered ${when(e.registeredAt)}  ${e.revoked ? `revoked ${when(e.revokedAt)}` : 'active'}`);
    }
    return 0;
  }
  if (command === 'device' && opt.rest[0] === 'revoke' && opt.rest.length === 2) {
    const id = opt.rest[1];
    if (!DEVICE_ID_PATTERN.test(id)) throw new Error('a device id is 24 lower-case hexadecimal digits');
    const devices = new DeviceJournal((await loadConfig(opt.config)).dataDir);
    if (!(await devices.revoke(id))) throw new Error(`no device ${id}`);
    console.log(`[qelvory-upload] device ${id} revoked`);
    return 0;
  }
  console.error(USAGE);
  return 2;
}
