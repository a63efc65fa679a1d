// The overlay's answers to back-end replies the real program does not give (a cancel that fails) and its
// failure timer to the millisecond (a fake clock), in headless Chromium with a fake shell. Everything
// else about the overlay runs in the program's own engine: native/tests/e2e/test_overlay_page.sh.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stopHarness, openPage, settle } from './harness.mjs';

const TIP_SNAP = 'Drag to snap · Esc cancels · magnifier follows cursor';
const BG_SNAP = 'rgba(0, 0, 0, 0.75)';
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
  test('"too small": a click cancels quietly even when cancelling fails', async () => {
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

  test('other failures: cancel_selection exactly 2600 ms later, even after a new showing', async () => {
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

});
