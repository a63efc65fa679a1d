// Selector overlay: drag a rectangle over the frozen (or live) screen and hand it to the back end.

const MAG = 150;
const ZOOM = 3;
const TIP_SNAP = 'Drag to snap · Esc cancels · magnifier follows cursor';
const TIP_GIF = 'Drag region for a 3s GIF · Esc cancels';
const TIP_BG_SNAP = 'rgba(0,0,0,.75)';
const TIP_BG_GIF = 'rgba(160,30,30,.85)';
const TIP_BG_FAIL = 'rgba(160,30,30,.9)';
// Long enough to read the failure before the overlay goes away.
const FAIL_CANCEL_DELAY_MS = 2600;
const SAVE_DIR_KEY = 'qelvory.saveDir';
const FRAME_DROP_DELAY_MS = 1000;
// What a hidden overlay holds in place of its frame: one transparent pixel. With the source
// removed instead, the engine keeps the last decoded picture.
const NO_FRAME = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Where a shell that cannot show the screen through the window (no compositor) gives the page
// its copy of the screen as the overlay opened; elsewhere nothing is there. Laid under the live
// layers, it makes each repaint opaque: the engine lays a transparent page's repaints over its
// previous pixels, so the shade would darken again and a moved label leave its old place drawn.
const BACKDROP_PATH = '/overlay-backdrop.png';

const $ = (id) => document.getElementById(id);
const frozen = $('frozen');
const rect = $('rect');
const dims = $('dims');
const mag = $('mag');
const magimg = $('magimg');
const tip = $('tip');

let start = null;
let cur = null;
let mode = 'snap';
let scale = 1;
let hasFrozen = false;
let framesSet = 0;
let frameUrl = null;  // the object URL the images show, when the frame went through one
let liveOpenings = 0;  // each live opening asks for its own copy of the screen

const show = (el) => { el.style.display = 'block'; };
const hide = (el) => { el.style.display = 'none'; };
const px = (n) => `${n}px`;

function setTip(text, background) {
  tip.textContent = text;
  if (background !== undefined) tip.style.background = background;
}

// A frame's bytes under a short object URL: each image given the data URL itself would parse
// megabytes of URL text, and the loader decode the base64 again, before the picture is decoded.
function showFrame(dataUrl) {
  if (frameUrl) URL.revokeObjectURL(frameUrl);
  frameUrl = null;
  let url = dataUrl;
  const comma = typeof dataUrl === 'string' ? dataUrl.indexOf(',') : -1;
  if (comma > 0 && dataUrl.slice(0, comma).endsWith(';base64') && typeof Uint8Array.fromBase64 === 'function') {
    try {
      const type = dataUrl.slice(5, comma - ';base64'.length);
      frameUrl = URL.createObjectURL(new Blob([Uint8Array.fromBase64(dataUrl.slice(comma + 1))], { type }));
      url = frameUrl;
    } catch {
      url = dataUrl;  // not base64 after all: the engine makes of it what it can
    }
  }
  frozen.src = url;
  magimg.src = url;
}

function setBackdrop(url) {
  document.body.style.backgroundImage = url ? `url("${url}")` : '';
}

function setFrozen(payload) {
  setBackdrop(null);
  showFrame(payload.data_url);
  framesSet += 1;
  show(frozen);
  hasFrozen = true;
  // One factor for both axes: the capture keeps the screen's aspect ratio.
  scale = payload.width / window.innerWidth;
}

function goLive() {
  liveOpenings += 1;
  setBackdrop(`${BACKDROP_PATH}?${liveOpenings}`);
  hide(frozen);
  hasFrozen = false;
  scale = 1;
}

function pt(e) {
  if (typeof e.screenX === 'number' && e.screenX !== 0) return { x: e.screenX, y: e.screenY };
  const sx = typeof window.screenX === 'number' ? window.screenX : 0;
  const sy = typeof window.screenY === 'number' ? window.screenY : 0;
  return { x: e.clientX + sx, y: e.clientY + sy };
}

function draw() {
  if (!start || !cur) return;
  const x = Math.min(start.x, cur.x);
  const y = Math.min(start.y, cur.y);
  const w = Math.abs(cur.x - start.x);
  const h = Math.abs(cur.y - start.y);
  rect.style.left = px(x);
  rect.style.top = px(y);
  rect.style.width = px(w);
  rect.style.height = px(h);
  show(rect);
  dims.style.left = px(x);
  dims.style.top = px(y - 22);
  dims.textContent = `${Math.round(w * scale)} × ${Math.round(h * scale)}px`;
  show(dims);
}

function moveMag(cx, cy) {
  if (!hasFrozen) {
    hide(mag);
    return;
  }
  const r = MAG / 2;
  let mx = cx + 24;
  let my = cy + 24;
  if (mx + MAG > window.innerWidth) mx = cx - MAG - 24;
  if (my + MAG > window.innerHeight) my = cy - MAG - 24;
  mag.style.left = px(mx);
  mag.style.top = px(my);
  show(mag);
  magimg.style.width = px(window.innerWidth * ZOOM);
  magimg.style.height = px(window.innerHeight * ZOOM);
  magimg.style.left = px(-(cx * ZOOM - r));
  magimg.style.top = px(-(cy * ZOOM - r));
}

function cancel() {
  bridge.invoke('cancel_selection').catch(() => {});
}

function fail(msg) {
  setTip(msg, TIP_BG_FAIL);
  setTimeout(cancel, FAIL_CANCEL_DELAY_MS);
}

function clearDrag() {
  start = null;
  cur = null;
  hide(rect);
  hide(dims);
  hide(mag);
}

function storedSaveDir() {
  try {
    const v = window.localStorage.getItem(SAVE_DIR_KEY);
    return v ? v : null;
  } catch {
    return null;
  }
}

const errorText = (err) => (typeof err === 'string' ? err : (err && err.message) || String(err));

function finish(e) {
  if (!start) return;
  const p = pt(e);
  const x = Math.min(start.x, p.x) * scale;
  const y = Math.min(start.y, p.y) * scale;
  const w = Math.abs(p.x - start.x) * scale;
  const h = Math.abs(p.y - start.y) * scale;
  clearDrag();
  const saveDir = storedSaveDir();
  const gif = mode === 'gif';
  mode = 'snap';
  setTip(TIP_SNAP, TIP_BG_SNAP);
  const args = { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h), saveDir };
  bridge.invoke(gif ? 'finish_gif' : 'finish_selection', args).catch((err) => {
    const text = errorText(err);
    // The back end's own size check: the user just clicked, nothing worth reporting.
    if (text.includes('too small')) cancel();
    else fail('Snap failed: ' + text);
  });
}

bridge.listen('qelvory:frozen', (e) => {
  setFrozen(e.payload);
  mode = 'snap';
  setTip(TIP_SNAP, TIP_BG_SNAP);
});

bridge.listen('qelvory:gif-start', (e) => {
  setFrozen(e.payload);
  mode = 'gif';
  setTip(TIP_GIF, TIP_BG_GIF);
});

bridge.listen('qelvory:start', () => {
  goLive();
  mode = 'snap';
});

bridge.listen('qelvory:gif-live', () => {
  goLive();
  mode = 'gif';
  setTip(TIP_GIF);
});

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  start = pt(e);
  cur = { ...start };
  draw();
});

window.addEventListener('mousemove', (e) => {
  if (start) {
    cur = pt(e);
    draw();
  }
  moveMag(e.clientX, e.clientY);
  if (!start) {
    dims.style.left = px(e.clientX + 16);
    dims.style.top = px(e.clientY + 16);
    dims.textContent = `${Math.round(e.clientX * scale)}, ${Math.round(e.clientY * scale)}`;
    show(dims);
  }
});

window.addEventListener('mouseup', finish);
// Handled here, the engine asks for no menu; asked for one, it holds back the button's release.
window.addEventListener('contextmenu', (e) => e.preventDefault());

window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  mode = 'snap';
  setTip(TIP_SNAP);
  // The drag is cleared by the blur that follows the hide.
  cancel();
});

// mouseleave does not bubble: the root element is what gets it when the pointer leaves the page.
document.documentElement.addEventListener('mouseleave', () => hide(mag));

window.addEventListener('blur', clearDrag);

// A hidden overlay lets its frame go: every opening brings a new one, and a full-screen picture
// kept decoded in the background holds megabytes for nothing. A moment later, and only when no
// frame came in the meantime, so that a quick reopening keeps its own. The rest of the state
// stays, should the window come back without a new opening (another workspace and back).
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) return;
  const seen = framesSet;
  setTimeout(() => {
    if (!document.hidden || framesSet !== seen) return;
    frozen.src = NO_FRAME;
    magimg.src = NO_FRAME;
    setBackdrop(null);
    if (frameUrl) URL.revokeObjectURL(frameUrl);
    frameUrl = null;
  }, FRAME_DROP_DELAY_MS);
});
