// Page tests for the selector overlay and the editor placeholder, in headless Chromium with a fake `bridge`.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stopHarness, openPage, settle } from './harness.mjs';

const TIP_SNAP = 'Drag to snap · Esc cancels · magnifier follows cursor';
const TIP_GIF = 'Drag region for a 3s GIF · Esc cancels';
const BG_SNAP = 'rgba(0, 0, 0, 0.75)';
const BG_GIF = 'rgba(160, 30, 30, 0.85)';
const BG_FAIL = 'rgba(160, 30, 30, 0.9)';
// 1×1 PNG: any decodable image will do for the frozen frame.
const DATA_URL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const frame = (width, height) => ({ data_url: DATA_URL, width, height });

before(startHarness);
after(stopHarness);

const openOverlay = (opts) => openPage('overlay.html', { ...opts, ready: 'qelvory:frozen' });

async function drag(page, [x0, y0], [x1, y1]) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1);
}

const look = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  const cs = getComputedStyle(el);
  return {
    shown: cs.display !== 'none',
    text: el.textContent,
    background: cs.backgroundColor,
    left: el.style.left, top: el.style.top, width: el.style.width, height: el.style.height,
  };
}, id);

describe('overlay page', () => {
  test('document: title, elements in order, only the tip visible at first', async () => {
    const o = await openOverlay();
    const ids = await o.page.evaluate(() => [...document.body.querySelectorAll('[id]')].map((e) => e.id));
    assert.deepEqual(ids, ['frozen', 'shade', 'rect', 'dims', 'mag', 'magimg', 'magcross', 'magcrossv', 'tip']);
    assert.equal(await o.page.title(), 'Qelvory Selector');
    // The style sheet hides them; inline styles are the script's, and the window switch to full screen
    // may already have sent a mouse-move that shows the position label.
    const hidden = await o.page.evaluate(() => ['frozen', 'rect', 'dims', 'mag'].map((id) => {
      const el = document.getElementById(id);
      el.style.display = '';
      return [id, getComputedStyle(el).display];
    }));
    assert.deepEqual(hidden, [['frozen', 'none'], ['rect', 'none'], ['dims', 'none'], ['mag', 'none']]);
    const tip = await look(o.page, 'tip');
    assert.equal(tip.text, TIP_SNAP);
    assert.equal(tip.background, BG_SNAP);
    assert.deepEqual(o.errors, []);
    await o.close();
  });

  const R150 = { x: 150, y: 150, w: 300, h: 150 };
  const dragCases = [
    { name: '150 % display: CSS px scaled by frame width / inner width', event: 'qelvory:frozen', payload: frame(1920, 1080),
      from: [100, 100], to: [300, 200], cmd: 'finish_selection', rect: R150, label: '300 × 150px',
      css: { left: '100px', top: '100px', width: '200px', height: '100px' } },
    { name: 'reverse drag, bottom-right to top-left', event: 'qelvory:frozen', payload: frame(1920, 1080),
      from: [300, 200], to: [100, 100], cmd: 'finish_selection', rect: R150, label: '300 × 150px',
      css: { left: '100px', top: '100px', width: '200px', height: '100px' } },
    { name: 'reverse drag, top-right to bottom-left', event: 'qelvory:frozen', payload: frame(1920, 1080),
      from: [300, 100], to: [100, 200], cmd: 'finish_selection', rect: R150, label: '300 × 150px' },
    { name: 'halves round upward', event: 'qelvory:frozen', payload: frame(1920, 1080),
      from: [101, 101], to: [102, 104], cmd: 'finish_selection', rect: { x: 152, y: 152, w: 2, h: 5 }, label: '2 × 5px' },
    { name: 'live mode: scale 1 after a frozen frame', event: 'qelvory:start', before: ['qelvory:frozen', frame(1920, 1080)],
      from: [100, 100], to: [300, 200], cmd: 'finish_selection', rect: { x: 100, y: 100, w: 200, h: 100 }, label: '200 × 100px' },
    { name: 'GIF mode over a frozen frame', event: 'qelvory:gif-start', payload: frame(1920, 1080), tip: [TIP_GIF, BG_GIF],
      from: [100, 100], to: [300, 200], cmd: 'finish_gif', rect: R150, label: '300 × 150px' },
    { name: 'GIF mode over the live screen', event: 'qelvory:gif-live', before: ['qelvory:gif-start', frame(1920, 1080)],
      tip: [TIP_GIF, BG_GIF], from: [100, 100], to: [300, 200], cmd: 'finish_gif', rect: { x: 100, y: 100, w: 200, h: 100 },
      label: '200 × 100px' },
  ];

  for (const c of dragCases) {
    test(`drag: ${c.name}`, async () => {
      const o = await openOverlay();
      if (c.before) await o.emit(...c.before);
      await o.emit(c.event, c.payload ?? null);
      if (c.tip) {
        const tip = await look(o.page, 'tip');
        assert.deepEqual([tip.text, tip.background], c.tip);
      }
      await drag(o.page, c.from, c.to);
      const dims = await look(o.page, 'dims');
      assert.equal(dims.text, c.label);
      const rect = await look(o.page, 'rect');
      assert.ok(rect.shown);
      if (c.css) {
        assert.deepEqual({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }, c.css);
        assert.deepEqual([dims.left, dims.top], [c.css.left, `${parseInt(c.css.top, 10) - 22}px`]);
      }
      await o.page.mouse.up();
      await settle(o.page);
      assert.deepEqual(await o.calls(), [{ name: c.cmd, args: { ...c.rect, saveDir: null } }]);
      for (const id of ['rect', 'dims', 'mag']) assert.equal((await look(o.page, id)).shown, false, id);
      // Back in snap mode at once, whichever command was called.
      const tip = await look(o.page, 'tip');
      assert.deepEqual([tip.text, tip.background], [TIP_SNAP, BG_SNAP]);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  test('pt: screen coordinates when screenX is set, else client + window position; negative halves round up', async () => {
    const o = await openOverlay();
    await o.emit('qelvory:frozen', frame(1920, 1080));
    await o.page.evaluate(() => {
      const fire = (type, init) => window.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init }));
      // A monitor left of and above the primary one: negative screen coordinates.
      fire('mousedown', { screenX: -3, screenY: -5, clientX: 7, clientY: 7 });
      fire('mouseup', { screenX: 9, screenY: 1, clientX: 19, clientY: 13 });
      // screenX 0 means "not reported": fall back to the client point plus the window's position.
      window.screenX = 40;
      window.screenY = 30;
      fire('mousedown', { screenX: 0, screenY: 0, clientX: 10, clientY: 20 });
      fire('mouseup', { screenX: 0, screenY: 0, clientX: 60, clientY: 120 });
    });
    await settle(o.page);
    assert.deepEqual(await o.calls(), [
      // x -4.5 → -4, y -7.5 → -7 (toward +∞), w 18, h 9
      { name: 'finish_selection', args: { x: -4, y: -7, w: 18, h: 9, saveDir: null } },
      { name: 'finish_selection', args: { x: 75, y: 75, w: 75, h: 150, saveDir: null } },
    ]);
    await o.close();
  });

  test('only the primary button starts a drag; mouse-up without a drag sends nothing', async () => {
    const o = await openOverlay();
    await o.emit('qelvory:frozen', frame(1280, 720));
    await o.page.mouse.move(100, 100);
    await o.page.mouse.down({ button: 'right' });
    await o.page.mouse.move(200, 200);
    assert.equal((await look(o.page, 'rect')).shown, false);
    await o.page.mouse.up({ button: 'right' });
    await settle(o.page);
    assert.deepEqual(await o.calls(), []);
    await o.close();
  });

  test('position label follows the pointer in physical pixels while no drag is under way', async () => {
    const o = await openOverlay();
    await o.emit('qelvory:frozen', frame(1920, 1080));
    await o.page.mouse.move(101, 200);
    const dims = await look(o.page, 'dims');
    assert.deepEqual([dims.shown, dims.text, dims.left, dims.top], [true, '152, 300', '117px', '216px']);
    await o.close();
  });

  // Viewport 1280 × 720: the magnifier flips when within 174 px (150 + 24) of the right or bottom edge.
  const magCases = [
    { at: [100, 100], mag: ['124px', '124px'] },
    { at: [1106, 546], mag: ['1130px', '570px'] },
    { at: [1107, 100], mag: ['933px', '124px'] },
    { at: [100, 547], mag: ['124px', '373px'] },
    { at: [1279, 719], mag: ['1105px', '545px'] },
  ];
  test('magnifier: 24 px off the pointer, flipping each axis near the edges, image zoomed 3×', async () => {
    const o = await openOverlay();
    await o.emit('qelvory:frozen', frame(1920, 1080));
    for (const { at: [cx, cy], mag } of magCases) {
      await o.page.mouse.move(cx, cy);
      const m = await look(o.page, 'mag');
      assert.deepEqual([m.shown, m.left, m.top], [true, ...mag], `pointer at ${cx},${cy}`);
      const img = await look(o.page, 'magimg');
      assert.deepEqual([img.width, img.height, img.left, img.top],
        ['3840px', '2160px', `${-(cx * 3 - 75)}px`, `${-(cy * 3 - 75)}px`], `pointer at ${cx},${cy}`);
    }
    const src = await o.page.evaluate(() => [frozen.src, magimg.src]);
    assert.deepEqual(src, [DATA_URL, DATA_URL]);

    // Leaving the page hides it.
    await o.page.mouse.move(-5, -5);
    assert.equal((await look(o.page, 'mag')).shown, false);

    // Live mode: the frozen image is hidden (its source kept) and the magnifier stays hidden.
    await o.emit('qelvory:start');
    await o.page.mouse.move(300, 300);
    assert.equal((await look(o.page, 'mag')).shown, false);
    assert.equal((await look(o.page, 'frozen')).shown, false);
    assert.equal(await o.page.evaluate(() => frozen.src), DATA_URL);
    await o.close();
  });

  const saveDirCases = [
    { name: 'absent', opts: {}, sent: null },
    { name: 'empty text', opts: { storage: { 'qelvory.saveDir': '' } }, sent: null },
    { name: 'a stored folder', opts: { storage: { 'qelvory.saveDir': '/home/me/My Shots' } }, sent: '/home/me/My Shots' },
    { name: 'a storage read that throws', opts: { storageThrows: true }, sent: null },
  ];
  for (const c of saveDirCases) {
    test(`saveDir from storage: ${c.name}`, async () => {
      const o = await openOverlay(c.opts);
      await o.emit('qelvory:start');
      await drag(o.page, [10, 10], [50, 50]);
      await o.page.mouse.up();
      await settle(o.page);
      const [call] = await o.calls();
      assert.equal(call.args.saveDir, c.sent);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  test('saveDir is read at each mouse-up, not once at load', async () => {
    const o = await openOverlay({ storage: { 'qelvory.saveDir': '/first' } });
    await o.emit('qelvory:start');
    await drag(o.page, [10, 10], [50, 50]);
    await o.page.mouse.up();
    await o.page.evaluate(() => localStorage.setItem('qelvory.saveDir', '/second'));
    await drag(o.page, [10, 10], [50, 50]);
    await o.page.mouse.up();
    await settle(o.page);
    assert.deepEqual((await o.calls()).map((c) => c.args.saveDir), ['/first', '/second']);
    await o.close();
  });

  test('"too small": a click cancels at once and shows no message, even if cancelling fails', async () => {
    const o = await openOverlay({
      answers: {
        finish_selection: { reject: 'selection too small — drag a bigger area' },
        cancel_selection: { reject: 'no overlay' },
      },
    });
    await o.emit('qelvory:frozen', frame(1920, 1080));
    await o.page.mouse.move(50, 50);
    await o.page.mouse.down();
    await o.page.mouse.up();
    await settle(o.page);
    assert.deepEqual(await o.calls(), [
      { name: 'finish_selection', args: { x: 75, y: 75, w: 0, h: 0, saveDir: null } },
      { name: 'cancel_selection', args: null },
    ]);
    const tip = await look(o.page, 'tip');
    assert.deepEqual([tip.text, tip.background], [TIP_SNAP, BG_SNAP]);
    await settle(o.page);
    assert.deepEqual(o.errors, []);
    await o.close();
  });

  test('other failures: message shown, cancel_selection 2600 ms later even after a new showing', async () => {
    const o = await openOverlay({ clock: true, answers: { finish_gif: { reject: 'Permission denied (os error 13)' } } });
    await o.emit('qelvory:gif-start', frame(1280, 720));
    await drag(o.page, [10, 10], [50, 50]);
    await o.page.mouse.up();
    await settle(o.page);
    const tip = await look(o.page, 'tip');
    assert.deepEqual([tip.text, tip.background], ['Snap failed: Permission denied (os error 13)', BG_FAIL]);
    assert.deepEqual((await o.calls()).map((c) => c.name), ['finish_gif']);

    // The next capture starts before the timer fires; the timer still closes the overlay.
    await o.page.clock.runFor(1000);
    await o.emit('qelvory:frozen', frame(1280, 720));
    assert.equal((await look(o.page, 'tip')).text, TIP_SNAP);
    await o.page.clock.runFor(1599);
    assert.deepEqual((await o.calls()).map((c) => c.name), ['finish_gif']);
    await o.page.clock.runFor(1);
    assert.deepEqual((await o.calls()).map((c) => c.name), ['finish_gif', 'cancel_selection']);
    assert.deepEqual(o.errors, []);
    await o.close();
  });

  test('Escape cancels and returns to snap mode; the following blur clears the drag', async () => {
    const o = await openOverlay();
    await o.emit('qelvory:gif-start', frame(1920, 1080));
    await drag(o.page, [100, 100], [300, 200]);
    await o.page.keyboard.press('Escape');
    await settle(o.page);
    assert.deepEqual(await o.calls(), [{ name: 'cancel_selection', args: null }]);
    const tip = await look(o.page, 'tip');
    // Text back to snap, background left as it was.
    assert.deepEqual([tip.text, tip.background], [TIP_SNAP, BG_GIF]);
    assert.equal((await look(o.page, 'rect')).shown, true);

    await o.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    for (const id of ['rect', 'dims', 'mag']) assert.equal((await look(o.page, id)).shown, false, id);
    await o.page.mouse.up();
    await settle(o.page);
    assert.equal((await o.calls()).length, 1, 'no command after the drag was cleared');

    // Mode is snap now, and the frozen frame's scale carries over.
    await drag(o.page, [100, 100], [300, 200]);
    await o.page.mouse.up();
    await settle(o.page);
    assert.deepEqual((await o.calls())[1], { name: 'finish_selection', args: { ...R150, saveDir: null } });
    await o.close();
  });
});

describe('editor page', () => {
  test('editor page shows the path sent with qelvory:edit', async () => {
    const o = await openPage('editor.html', { ready: 'qelvory:edit' });
    assert.equal(await o.page.title(), 'Qelvory Editor');
    await o.emit('qelvory:edit', { path: '/p/2024-05/snap_a.png' });
    assert.equal(await o.page.textContent('#placeholder'), '/p/2024-05/snap_a.png');
    assert.deepEqual(o.errors, []);
    await o.close();
  });
});
