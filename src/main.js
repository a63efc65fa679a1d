// Main page: the capture buttons, the settings and the most recent captures.

const HISTORY_LIMIT = 3;
const DEFAULT_HOTKEY_PRESET = 'ctrl-shift-s';

const $ = (id) => document.getElementById(id);
const statusLine = $('status');
const historyList = $('history');
const autoStartBox = $('autoStart');
const hotkeySelect = $('hotkeyPreset');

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
  historyList.replaceChildren(...list.map((s) => {
    const li = document.createElement('li');
    li.textContent = s.path;
    return li;
  }));
  if (list.length === 0) say('No snaps yet — press Ctrl+Shift+S anywhere.');
}

// The start-up entry is the only record of this choice, so the box always shows what the system has.
bridge.invoke('is_autostart').then((on) => { autoStartBox.checked = on === true; }, () => {});
autoStartBox.addEventListener('change', async () => {
  const enable = autoStartBox.checked;
  try {
    await bridge.invoke('set_autostart', { enable });
    say(enable ? 'Auto-start ON — check Task Manager → Startup apps.' : 'Auto-start OFF.');
  } catch (err) {
    autoStartBox.checked = !enable;
    say('Auto-start failed: ' + errText(err));
  }
});

// The back end forgets the preset on exit; re-applying the stored one here is what makes it stick.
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

$('snapBtn').addEventListener('click', () => {
  bridge.invoke('start_selection').catch((err) => say(errText(err)));
});

$('gifBtn').addEventListener('click', () => {
  say('GIF: drag a region — recording 3s after mouse-up.');
  bridge.invoke('start_gif_selection').catch((err) => say(errText(err)));
});

bridge.listen('qelvory:new-snap', (e) => {
  const s = e.payload || {};
  if (s.clipboard === false) {
    say(`Saved ${s.width}×${s.height} to ${s.path} (clipboard copy failed — file is safe).`);
  } else {
    say(`Saved ${s.width}×${s.height} — image in clipboard. File: ${s.path}`);
  }
  loadHistory();
});

bridge.listen('qelvory:edited', () => {
  say('Edit saved.');
  loadHistory();
});

loadHistory();
