// Main page: the capture buttons, the update bar, the settings, the three newest captures and the
// upload client that talks to the upload server.

// Build settings, put in when the pages are embedded into the program.
const DEFAULT_UPLOAD_URL = '@QELVORY_DEFAULT_UPLOAD_URL@';
const PLATFORM = '@QELVORY_PLATFORM@';

const HISTORY_LIMIT = 3;
const DEFAULT_HOTKEY_PRESET = 'ctrl-shift-s';
const DEFAULT_EXPIRY = '86400';
const UPLOAD_TOKEN_KEY = 'qelvory.uploadToken';
const DEVICE_TOKEN_KEY = 'qelvory.deviceToken';

// The upload server's command that sets its UPLOAD_TOKEN secret (it asks for the value, so the token
// never travels in the copied text): by command name, and by its launcher in the server folder.
const SERVER_COMMAND_ARGS = 'secret put UPLOAD_TOKEN --config server/upload-server.json';
const SERVER_COMMAND = 'qelvory-upload ' + SERVER_COMMAND_ARGS;
const SERVER_COMMAND_FULL = 'server/bin/qelvory-upload ' + SERVER_COMMAND_ARGS;

const UNAUTHORIZED = 'unauthorized — token mismatch. Press "↻ Reconnect" for a fresh auto token, or re-paste the server secret.';
const UPLOAD_HINT = ' — if file read fails, Open folder + drag the PNG into chat.';
// 1×1 RGBA PNG, one red pixel at half alpha.
const TEST_PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP4z8BQDwAEgAF/posBPQAAAABJRU5ErkJggg==';

// Texts that name places of the system the program runs on.
const PLATFORM_TEXTS = {
  windows: {
    autoStartLabel: 'Start with Windows (Task Manager → Startup apps)',
    autoStartOn: 'Auto-start ON — check Task Manager → Startup apps.',
    defaultDir: 'Pictures\\Qelvory',
    savedHint: 'Saved locally to Pictures\\Qelvory\\YYYY-MM — never auto-deleted. Only cloud links expire (24h default).',
  },
  linux: {
    autoStartLabel: 'Start at login (~/.config/autostart)',
    autoStartOn: 'Auto-start ON — check ~/.config/autostart/Qelvory.desktop.',
    defaultDir: 'Pictures/Qelvory',
    savedHint: 'Saved locally to Pictures/Qelvory/YYYY-MM — never auto-deleted. Only cloud links expire (24h default).',
  },
};
const TEXTS = PLATFORM_TEXTS[PLATFORM] || PLATFORM_TEXTS.linux;

const $ = (id) => document.getElementById(id);
const statusLine = $('status');
const grid = $('grid');
const uploadUrlField = $('uploadUrl');
const tokenField = $('uploadToken');
const saveDirField = $('saveDir');
const expirySelect = $('expiry');
const hotkeySelect = $('hotkeyPreset');
const autoUploadBox = $('autoUpload');
const copyLinkBox = $('copyLink');
const autoStartBox = $('autoStart');
const updateNowBtn = $('updateNow');

// Page storage shared with the other pages. A refused read gives the default and a refused write is
// dropped, so a locked-down storage never stops the page.
const store = {
  get(key, def = '') {
    try {
      const v = localStorage.getItem(key);
      return v === null ? def : v;
    } catch {
      return def;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      // ignored: the setting just is not remembered
    }
  },
};

// The two tokens live in the shell's protected store, never in page storage. Like page storage, a
// refused read gives the empty default and a refused write only goes unremembered.
const secrets = {
  async get(name) {
    try {
      const v = await bridge.tokens.get(name);
      return typeof v === 'string' ? v : '';
    } catch (err) {
      console.log(`[page] token read failed: ${errText(err)}`);
      return '';
    }
  },
  async set(name, value) {
    try {
      await bridge.tokens.set(name, value);
    } catch (err) {
      console.log(`[page] token write failed: ${errText(err)}`);
    }
  },
};

function say(msg) {
  statusLine.textContent = msg;
}

function errText(err) {
  if (err === null || err === undefined) return 'unknown error';
  if (typeof err === 'string') return err;
  if (err.message) return err.message;
  try {
    // undefined for values JSON cannot express (a function, a symbol)
    const json = JSON.stringify(err);
    if (json !== undefined) return json;
  } catch {
    // cyclic or BigInt: fall through to the plain text form
  }
  return String(err);
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    say('Link copied: ' + text);
  } catch {
    say('Copy failed — link: ' + text);
  }
}

const isSet = (v) => v !== null && v !== undefined && v !== '';

// ---------------------------------------------------------------------------------------------
// Upload client

function uploadBase() {
  const text = uploadUrlField.value.trim();
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

function registerUrl() {
  try {
    return new URL(uploadUrlField.value.trim()).origin + '/register';
  } catch {
    return DEFAULT_UPLOAD_URL.replace(/\/upload$/, '/register');
  }
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function getDeviceId() {
  let id = store.get('qelvory.deviceId');
  if (id === '') {
    id = hex(crypto.getRandomValues(new Uint8Array(12)));
    store.set('qelvory.deviceId', id);
  }
  return id;
}

function randomToken() {
  return btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32))));
}

// The last path segment, cut at both separators, so Windows and Unix paths both give a file name.
function uploadFileName(path) {
  const name = String(path).split(/[\\/]/).pop();
  return name === '' ? 'snap.png' : name;
}

const uploadContentType = (name) => (name.toLowerCase().endsWith('.gif') ? 'image/gif' : 'image/png');

// A status outside 200-299 fails with the reply body as its text.
async function expectOk(res) {
  if (!res.ok) throw await res.text();
  return res;
}

// The upload id: after the first "/i/", up to the next "/i/" or the first "?".
function remoteId(link) {
  const at = link.indexOf('/i/');
  if (at < 0) throw 'link has no "/i/" part: ' + link;
  const rest = link.slice(at + 3);
  const ends = [rest.indexOf('/i/'), rest.indexOf('?')].filter((n) => n >= 0);
  return ends.length ? rest.slice(0, Math.min(...ends)) : rest;
}

async function postImage(url, token, file) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  const res = await fetch(url, { method: 'POST', headers, body: file });
  if (res.status === 401) throw UNAUTHORIZED;
  await expectOk(res);
  return res.json();
}

async function ensureCloud() {
  if (tokenField.value.trim() !== '') {
    say('Cloud: manual token in use.');
    return;
  }
  const deviceToken = await secrets.get(DEVICE_TOKEN_KEY);
  if (deviceToken !== '') {
    tokenField.value = deviceToken;
    await secrets.set(UPLOAD_TOKEN_KEY, deviceToken);
    say('Cloud: connected (auto).');
    return;
  }
  say('Cloud: setting up this device…');
  try {
    const res = await fetch(registerUrl(), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ device_id: getDeviceId() }),
    });
    await expectOk(res);
    const { token } = await res.json();
    if (typeof token !== 'string' || token === '') throw 'the server issued no token';
    tokenField.value = token;
    await secrets.set(UPLOAD_TOKEN_KEY, token);
    await secrets.set(DEVICE_TOKEN_KEY, token);
    say('Cloud: connected (auto) — snaps upload with zero setup.');
  } catch (err) {
    say('Cloud: offline mode — snaps save on this device, will upload when online. (' + errText(err) + ')');
  }
}

async function uploadSnap(path) {
  const base = uploadBase();
  const token = tokenField.value.trim();
  if (base === '') {
    say('Set Upload URL in settings first.');
    return;
  }
  say('Uploading…');
  try {
    const bytes = await bridge.readFileBytes(path);
    const name = uploadFileName(path);
    const form = new FormData();
    form.append('file', new Blob([bytes], { type: uploadContentType(name) }), name);
    const expiry = expirySelect.value || '0';
    if (expiry !== '0') form.append('expires_in', expiry);
    const reply = await postImage(base, token, form);
    await bridge.invoke('set_remote_url', {
      path, url: reply.url, deleteToken: isSet(reply.delete_token) ? reply.delete_token : null,
    });
    if (copyLinkBox.checked) await copyText(reply.url);
    else say('Uploaded: ' + reply.url + ' (image kept in clipboard)');
    loadHistory();
  } catch (err) {
    say('Upload failed: ' + errText(err) + UPLOAD_HINT);
  }
}

async function deleteRemote(s) {
  const base = uploadBase();
  if (!isSet(s.delete_token)) {
    say('No delete token — re-upload this snap for delete support.');
    return;
  }
  if (!confirm('Delete from cloud? Local file stays.')) return;
  say('Deleting from cloud…');
  try {
    // The request goes to the current server, whatever host the link names.
    const origin = new URL(base).origin;
    const id = remoteId(String(s.remote_url ?? ''));
    const res = await fetch(origin + '/i/' + id, {
      method: 'DELETE', headers: { Authorization: 'Bearer ' + s.delete_token },
    });
    await expectOk(res);
    await bridge.invoke('clear_remote_url', { path: s.path });
    say('Deleted from cloud (local file kept).');
    loadHistory();
  } catch (err) {
    say('Delete failed: ' + errText(err));
  }
}

async function testConnection() {
  const url = uploadBase() || DEFAULT_UPLOAD_URL;
  const token = tokenField.value.trim();
  if (token === '') {
    say('Paste a token first (or Generate one + set server secret).');
    return;
  }
  say('Testing… uploading 1px PNG.');
  try {
    const png = Uint8Array.from(atob(TEST_PNG_BASE64), (c) => c.charCodeAt(0));
    const form = new FormData();
    form.append('file', new Blob([png], { type: 'image/png' }), 'test.png');
    const reply = await postImage(url, token, form);
    await copyText(reply.url);
  } catch (err) {
    say('Test failed: ' + errText(err));
  }
}

function generateToken() {
  const token = randomToken();
  tokenField.value = token;
  secrets.set(UPLOAD_TOKEN_KEY, token);
  copyText('New token generated + filled. Run this once on your PC to match the server:\n' + SERVER_COMMAND);
}

async function reconnect() {
  tokenField.value = '';
  await secrets.set(UPLOAD_TOKEN_KEY, '');
  await secrets.set(DEVICE_TOKEN_KEY, '');
  await ensureCloud();
}

// ---------------------------------------------------------------------------------------------
// Grid

function openFile(path) {
  bridge.openWithSystem(path).catch((err) => say('Open failed: ' + errText(err)));
}

function button(text, onClick, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

// A control whose only text is an emoji names nothing to a screen reader: these words name it.
function named(el, label) {
  el.setAttribute('aria-label', label);
  return el;
}

// An emoji button: its tooltip's words are its accessible name too.
function iconButton(icon, onClick, title) {
  return named(button(icon, onClick, title), title);
}

function metaLine(text) {
  const div = document.createElement('div');
  div.className = 'meta';
  div.textContent = text;
  return div;
}

function card(s) {
  const el = document.createElement('div');
  el.className = 'card';

  const img = document.createElement('img');
  img.loading = 'lazy';
  img.title = 'Click to open full size';
  img.alt = '';
  img.addEventListener('error', () => img.replaceWith(metaLine('Preview blocked: ' + s.path)), { once: true });
  img.addEventListener('click', () => openFile(s.path));
  img.src = bridge.fileUrl(s.path);

  const when = new Date(s.created_at);
  const shown = Number.isNaN(when.getTime()) ? String(s.created_at) : when.toLocaleString();
  const meta = metaLine(`${s.width}×${s.height} · ${shown}`);

  const actions = document.createElement('div');
  actions.className = 'actions';
  if (isSet(s.remote_url)) actions.append(button('Copy link', () => copyText(s.remote_url)));
  else actions.append(button('Upload', () => uploadSnap(s.path)));
  actions.append(button('Open', () => openFile(s.path)));
  actions.append(iconButton('✏️', () => {
    bridge.invoke('open_editor', { path: s.path }).catch((err) => say('Editor failed: ' + errText(err)));
  }, 'Annotate (arrow / box / blur / pen)'));
  if (isSet(s.remote_url)) {
    const a = document.createElement('a');
    a.textContent = '↗';
    named(a, 'Open link in browser');
    a.target = '_blank';
    a.rel = 'noopener';
    // The link comes from the upload server: only a web address becomes a live link.
    if (/^https?:\/\//i.test(s.remote_url)) a.href = s.remote_url;
    actions.append(a);
  }
  if (isSet(s.remote_url) && isSet(s.delete_token)) {
    actions.append(iconButton('☁🗑', () => deleteRemote(s), 'Delete from cloud (keeps local file)'));
  }
  el.append(img, meta, actions);
  return el;
}

async function loadHistory() {
  let snaps;
  try {
    snaps = await bridge.invoke('get_history', { limit: HISTORY_LIMIT });
  } catch (err) {
    console.log(`[page] history error ${err}`);
    say('History error: ' + String(err));
    return;
  }
  const list = Array.isArray(snaps) ? snaps : [];
  console.log(`[page] history ${list.length}`);
  grid.replaceChildren(...list.map(card));
  if (list.length === 0) say('No snaps yet — press Ctrl+Shift+S anywhere.');
}

// ---------------------------------------------------------------------------------------------
// Load sequence

for (const el of document.querySelectorAll('[data-platform-text]')) el.textContent = TEXTS[el.dataset.platformText];
const defaultDirPlaceholder = '(default: ' + TEXTS.defaultDir + ')';
saveDirField.placeholder = defaultDirPlaceholder;

// 1. The token field; typing before the stored token arrives wins over it. Both tokens are read now,
// so the shell moves any plain value left in page storage into the protected store at once (a later
// write of an empty token then cannot be undone by a stale plain copy).
let tokenTyped = false;
const tokenLoaded = Promise.all([secrets.get(UPLOAD_TOKEN_KEY), secrets.get(DEVICE_TOKEN_KEY)]).then(([t]) => {
  if (!tokenTyped) tokenField.value = t;
});
tokenField.addEventListener('input', () => {
  tokenTyped = true;
  secrets.set(UPLOAD_TOKEN_KEY, tokenField.value);
});

// 2. The upload URL; the default is stored only once the user edits the field.
uploadUrlField.value = store.get('qelvory.uploadUrl') || DEFAULT_UPLOAD_URL;
uploadUrlField.addEventListener('input', () => store.set('qelvory.uploadUrl', uploadUrlField.value));

// 3. The save folder; asking for the default folder also creates it.
saveDirField.value = store.get('qelvory.saveDir');
bridge.invoke('get_snaps_dir').then((dir) => {
  if (typeof dir === 'string' && store.get('qelvory.saveDir') === '') saveDirField.placeholder = '(default: ' + dir + ')';
}, () => {});

// 4. Save folder actions and the token buttons.
saveDirField.addEventListener('input', () => store.set('qelvory.saveDir', saveDirField.value.trim()));
$('changeDir').addEventListener('click', async () => {
  let folder;
  try {
    folder = await bridge.pickFolder({ title: 'Qelvory save folder' });
  } catch (err) {
    say('Folder picker failed: ' + errText(err));
    return;
  }
  if (typeof folder !== 'string' || folder === '') return;  // cancelled
  saveDirField.value = folder;
  store.set('qelvory.saveDir', folder);
  say('Save folder: ' + folder);
});
$('openDir').addEventListener('click', () => {
  const dir = saveDirField.value.trim();
  bridge.invoke('open_snaps_dir', { dir: dir === '' ? null : dir })
    .catch((err) => say('Open folder failed: ' + errText(err)));
});
$('genToken').addEventListener('click', generateToken);
$('copySrvCmd').addEventListener('click', () => copyText(SERVER_COMMAND_FULL));
$('testConn').addEventListener('click', testConnection);
$('reconnectCloud').addEventListener('click', reconnect);

// 5. Upload choices.
autoUploadBox.checked = store.get('qelvory.autoUpload', '0') === '1';
copyLinkBox.checked = store.get('qelvory.copyLink', '1') === '1';
autoUploadBox.addEventListener('change', () => store.set('qelvory.autoUpload', autoUploadBox.checked ? '1' : '0'));
copyLinkBox.addEventListener('change', () => store.set('qelvory.copyLink', copyLinkBox.checked ? '1' : '0'));

// 6. Link expiry; a stored value that matches no option leaves the select empty (no expiry sent).
expirySelect.value = store.get('qelvory.expiry', DEFAULT_EXPIRY);
expirySelect.addEventListener('change', () => store.set('qelvory.expiry', expirySelect.value));

// 7. The start-up entry is the only record of this choice, so the box always shows what the system has.
bridge.invoke('is_autostart').then((on) => { autoStartBox.checked = on === true; }, () => {});
autoStartBox.addEventListener('change', async () => {
  const enable = autoStartBox.checked;
  try {
    await bridge.invoke('set_autostart', { enable });
    say(enable ? TEXTS.autoStartOn : 'Auto-start OFF.');
  } catch (err) {
    autoStartBox.checked = !enable;
    say('Auto-start failed: ' + errText(err));
  }
});

// 8. The back end forgets the preset on exit; re-applying the stored one here is what makes it stick.
// An id that matches no option leaves the select empty and sends '' (the back end then uses the default).
hotkeySelect.value = store.get('qelvory.hotkey', DEFAULT_HOTKEY_PRESET);
bridge.invoke('set_hotkey_preset', { preset: hotkeySelect.value }).catch((err) => say('Hotkey: ' + errText(err)));
hotkeySelect.addEventListener('change', async () => {
  const preset = hotkeySelect.value;
  const label = hotkeySelect.selectedOptions[0]?.textContent ?? preset;
  try {
    await bridge.invoke('set_hotkey_preset', { preset });
    store.set('qelvory.hotkey', preset);
    say('Hotkey set: ' + label);
  } catch (err) {
    // The stored id stays the last one that worked, so the next start applies that one again.
    say('Hotkey failed: ' + errText(err));
  }
});

// 9. Capture buttons.
$('snapBtn').addEventListener('click', () => {
  bridge.invoke('start_selection').catch((err) => say(errText(err)));
});
$('gifBtn').addEventListener('click', () => {
  say('GIF: drag a region — recording 3s after mouse-up.');
  bridge.invoke('start_gif_selection').catch((err) => say(errText(err)));
});

// 10. Events from the back end.
bridge.listen('qelvory:new-snap', async (e) => {
  const s = e.payload || {};
  let saved = s.clipboard === false
    ? `Saved ${s.width}×${s.height} to ${s.path} (clipboard copy failed — file is safe).`
    : `Saved ${s.width}×${s.height} — image in clipboard. File: ${s.path}`;
  // The back end adds history_error when the capture's row could not be written.
  const missing = typeof s.history_error === 'string' && s.history_error !== '';
  if (missing) saved += ` — not added to the history: ${s.history_error}`;
  say(saved);
  if (autoUploadBox.checked && uploadUrlField.value.trim() !== '') await uploadSnap(s.path);
  await loadHistory();
  // The reload cannot list this capture: what it says must not stand in for why.
  if (missing) say(saved);
});
// A recording that failed after the overlay closed: its hint above must not stay as if it ran.
bridge.listen('qelvory:gif-failed', (e) => say('GIF failed: ' + errText(e.payload)));
bridge.listen('qelvory:edited', () => {
  say('Edit saved.');
  loadHistory();
});

// 11-12. Updates. A failure (including a back end without the command) means no update is offered.
bridge.invoke('check_update').then((v) => {
  if (typeof v === 'string' && v !== '') {
    $('updateVer').textContent = 'v' + v;
    $('updateBar').hidden = false;
  }
}, () => {});
updateNowBtn.addEventListener('click', async () => {
  updateNowBtn.disabled = true;
  say('Downloading update… the app will restart itself.');
  try {
    await bridge.invoke('install_update');
    say('Already up to date.');
  } catch (err) {
    say('Update failed: ' + errText(err));
    updateNowBtn.disabled = false;
  }
});

// 13. A token first, then the grid.
tokenLoaded.then(ensureCloud).then(loadHistory);
