// Main page: the capture buttons and the most recent captures.

const HISTORY_LIMIT = 3;

const $ = (id) => document.getElementById(id);
const statusLine = $('status');
const historyList = $('history');

function say(msg) {
  statusLine.textContent = msg;
}

function errText(err) {
  if (err === null || err === undefined) return 'unknown error';
  if (typeof err === 'string') return err;
  if (err.message) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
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
