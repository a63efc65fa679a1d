// Editor page: annotates one capture on a canvas (arrow, box, blur, pen), with undo, then saves it back
// over its file and can upload it like the main page does.

const MAX_UNDO = 15;
// The build's default upload address, the same as the main page's.
const DEFAULT_UPLOAD_URL = '@QELVORY_DEFAULT_UPLOAD_URL@';
const BLUR_FILTER = 'blur(10px)';
const BLUR_OUTLINE = 'rgba(255,255,255,.4)';
const MIN_ARROW_HEAD = 10;
const ARROW_HEAD_SPREAD = Math.PI / 7;

const $ = (id) => document.getElementById(id);
const cv = $('cv');
const ctx = cv.getContext('2d');
const colorInput = $('color');
const widthInput = $('width');
const statusLine = $('status');
const toolButtons = [...document.querySelectorAll('#bar [data-tool]')];

let tool = 'arrow';
let drawing = false;
let start = null;
let currentPath = '';
let undoStack = [];
let snapshot = null;

function say(msg) {
  statusLine.textContent = msg;
}

// A command's error is its text; network and parsing failures carry a message.
const reason = (err) => (err && err.message ? err.message : String(err));

function style() {
  ctx.strokeStyle = colorInput.value;
  ctx.fillStyle = colorInput.value;
  ctx.lineWidth = parseInt(widthInput.value, 10);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
}

// Canvas pixels under the pointer, also when the canvas is shown scaled down.
function cvPos(e) {
  const r = cv.getBoundingClientRect();
  return {
    x: (e.clientX - r.left) * (cv.width / r.width),
    y: (e.clientY - r.top) * (cv.height / r.height),
  };
}

function wholeCanvas() {
  return ctx.getImageData(0, 0, cv.width, cv.height);
}

function pushUndo() {
  try {
    undoStack.push(wholeCanvas());
  } catch {
    return;
  }
  if (undoStack.length > MAX_UNDO) undoStack.shift();
}

function drawArrow(from, to) {
  style();
  const a = Math.atan2(to.y - from.y, to.x - from.x);
  const head = Math.max(MIN_ARROW_HEAD, 3 * ctx.lineWidth);
  ctx.beginPath();
  ctx.moveTo(from.x, from.y);
  ctx.lineTo(to.x, to.y);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(to.x, to.y);
  ctx.lineTo(to.x - head * Math.cos(a - ARROW_HEAD_SPREAD), to.y - head * Math.sin(a - ARROW_HEAD_SPREAD));
  ctx.lineTo(to.x - head * Math.cos(a + ARROW_HEAD_SPREAD), to.y - head * Math.sin(a + ARROW_HEAD_SPREAD));
  ctx.closePath();
  ctx.fill();
}

function drawBlur(from, to) {
  const x = Math.min(from.x, to.x);
  const y = Math.min(from.y, to.y);
  const w = Math.abs(to.x - from.x);
  const h = Math.abs(to.y - from.y);
  if (!(w > 2 && h > 2)) return;
  ctx.save();
  // The filter spreads the region's pixels beyond its edges: keep the blur inside the rectangle.
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  ctx.filter = BLUR_FILTER;
  ctx.drawImage(cv, x, y, w, h, x, y, w, h);
  ctx.restore();
  ctx.lineWidth = 1;
  ctx.strokeStyle = BLUR_OUTLINE;
  ctx.strokeRect(x, y, w, h);
}

function load(path) {
  undoStack = [];
  currentPath = '';
  say('Loading…');
  try {
    const img = new Image();
    // Keeps the canvas exportable: the file scheme answers with an allow-origin header.
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      const w = img.naturalWidth;
      const h = img.naturalHeight;
      cv.width = w;
      cv.height = h;
      ctx.drawImage(img, 0, 0);
      currentPath = path;
      say(`${w}×${h} — pick a tool and drag.`);
    };
    img.onerror = () => say('Load failed: ' + path);
    img.src = bridge.fileUrl(path);
  } catch (err) {
    say('Load failed: ' + String(err));
  }
}

async function save() {
  if (!currentPath) {
    say('No image loaded.');
    return false;
  }
  say('Saving…');
  try {
    const path = currentPath;
    const dataUrl = cv.toDataURL('image/png');
    await bridge.invoke('save_edited', { path, dataUrl });
    say('Saved.');
    return true;
  } catch (err) {
    say('Save failed: ' + reason(err));
    return false;
  }
}

function fromBase64(b64) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function saveAndUpload() {
  if (!(await save())) return;
  try {
    const dataUrl = cv.toDataURL('image/png');
    const bytes = fromBase64(dataUrl.slice(dataUrl.indexOf(',') + 1));
    const path = currentPath;
    let target = localStorage.getItem('qelvory.uploadUrl') || DEFAULT_UPLOAD_URL;
    if (target.endsWith('/')) target = target.slice(0, -1);
    const token = await bridge.tokens.get('qelvory.uploadToken');
    const expiry = localStorage.getItem('qelvory.expiry') || '0';

    const form = new FormData();
    form.append('file', new Blob([bytes], { type: 'image/png' }), path.split(/[\\/]/).pop() || 'snap.png');
    if (expiry !== '0') form.append('expires_in', expiry);
    const headers = {};
    if (token) headers.Authorization = 'Bearer ' + token;
    const res = await fetch(target, { method: 'POST', headers, body: form });
    if (!res.ok) throw new Error(await res.text());
    const reply = await res.json();
    const url = reply.url;
    await bridge.invoke('set_remote_url', { path, url, deleteToken: reply.delete_token ? reply.delete_token : null });
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      // the link is in the message either way
    }
    say('Uploaded: ' + url + ' (link copied)');
  } catch (err) {
    say('Upload failed: ' + reason(err));
  }
}

for (const button of toolButtons) {
  button.addEventListener('click', () => {
    for (const b of toolButtons) b.classList.toggle('active', b === button);
    tool = button.dataset.tool;
  });
}

cv.addEventListener('mousedown', (e) => {
  if (!currentPath || e.button !== 0) return;
  drawing = true;
  start = cvPos(e);
  try {
    snapshot = wholeCanvas();
  } catch {
    snapshot = null;
  }
  pushUndo();
  if (tool === 'pen') {
    style();
    ctx.beginPath();
    ctx.moveTo(start.x, start.y);
  }
});

cv.addEventListener('mousemove', (e) => {
  if (!drawing || !start) return;
  const p = cvPos(e);
  if (tool === 'pen') {
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    return;
  }
  // Each move draws the shape afresh on the picture as it was at mouse down.
  if (snapshot) ctx.putImageData(snapshot, 0, 0);
  style();
  if (tool === 'box') ctx.strokeRect(start.x, start.y, p.x - start.x, p.y - start.y);
  else if (tool === 'arrow') drawArrow(start, p);
  else if (tool === 'blur') drawBlur(start, p);
});

window.addEventListener('mouseup', () => {
  drawing = false;
  start = null;
  snapshot = null;
});

$('undo').addEventListener('click', () => {
  const entry = undoStack.pop();
  if (!entry) return;
  ctx.putImageData(entry, 0, 0);
  say('Undone.');
});

$('save').addEventListener('click', () => save());
$('saveUpload').addEventListener('click', () => saveAndUpload());
$('close').addEventListener('click', () => {
  bridge.invoke('close_editor').catch((err) => say(String(err)));
});

// WebKit leaves a colour input out of the Tab order: within the bar, Tab and Shift+Tab go from
// control to control in document order themselves, the colour input among them. Shift+Tab comes
// as the key "Unidentified" (GTK's ISO_Left_Tab); its code is still "Tab".
$('bar').addEventListener('keydown', (e) => {
  if (e.code !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
  const controls = [...$('bar').querySelectorAll('button, input')].filter((c) => !c.disabled);
  const next = controls[controls.indexOf(document.activeElement) + (e.shiftKey ? -1 : 1)];
  if (!next || !controls.includes(document.activeElement)) return;
  e.preventDefault();
  next.focus();
});

bridge.listen('qelvory:edit', (e) => load(e.payload && e.payload.path));
