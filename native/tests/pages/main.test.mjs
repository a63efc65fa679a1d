// Page tests for the main page (index.html), in headless Chromium with a fake `bridge`.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { SRC, startHarness, stopHarness, openPage, settle } from './harness.mjs';

before(startHarness);
after(stopHarness);

// The main window's size.
const VIEWPORT = { width: 880, height: 620 };
const SNAPS = [
  { path: '/p/2024-05/snap_b.png', created_at: '2024-05-02T10:00:00+02:00', width: 10, height: 20, remote_url: null, delete_token: null, clipboard: true },
  { path: '/p/2024-05/snap_a.png', created_at: '2024-05-01T10:00:00+02:00', width: 30, height: 40, remote_url: null, delete_token: null, clipboard: true },
];
const PRESETS = [
  ['ctrl-shift-s', 'Ctrl + Shift + S (default)'],
  ['ctrl-shift-a', 'Ctrl + Shift + A'],
  ['alt-shift-s', 'Alt + Shift + S'],
  ['alt-ctrl-backquote', 'Alt + Ctrl + `'],
  ['printscreen', 'PrintScreen'],
  ['alt-printscreen', 'Alt + PrintScreen'],
];
const TAKEN = 'hotkey register failed (alt-shift-s): HotKey already registered: Alt+Shift+KeyS (id 3)';

// A non-empty history keeps "No snaps yet" from overwriting the message under test.
async function openMain({ answers = {}, ...opts } = {}) {
  const o = await openPage('index.html', {
    ready: 'qelvory:new-snap', viewport: VIEWPORT, fullscreen: false,
    answers: { get_history: { resolve: SNAPS }, ...answers }, ...opts,
  });
  await o.page.waitForFunction(() => window.__calls.some((c) => c.name === 'get_history'));
  await settle(o.page);
  return {
    ...o,
    status: () => o.page.textContent('#status'),
    stored: (key) => o.page.evaluate((k) => localStorage.getItem(k), key),
    checked: () => o.page.isChecked('#autoStart'),
    preset: () => o.page.evaluate(() => [hotkeyPreset.value, hotkeyPreset.selectedIndex]),
  };
}

describe('main page', () => {
  test('document, history list, new-snap reload and capture buttons', async () => {
    const raw = await readFile(path.join(SRC, 'index.html'), 'utf8');
    assert.ok(raw.startsWith('<!doctype html>'));
    const o = await openMain();
    assert.equal(await o.page.title(), 'Qelvory');
    const doc = await o.page.evaluate(() => ({
      ids: [...document.body.querySelectorAll('[id]')].map((e) => e.id),
      options: [...hotkeyPreset.options].map((op) => [op.value, op.textContent]),
      hotkeyLabel: hotkeyPreset.closest('label').firstChild.textContent.trim(),
      autoStartLabel: autoStart.closest('label').textContent,
      autoStartRow: autoStart.closest('label').className,
      autoStartInDocument: autoStart.defaultChecked,
      inSettings: ['hotkeyPreset', 'autoStart'].map((id) => !!document.getElementById(id).closest('section.settings')),
    }));
    assert.deepEqual(doc, {
      ids: ['snapBtn', 'gifBtn', 'hotkeyPreset', 'autoStart', 'status', 'history'],
      options: PRESETS,
      hotkeyLabel: 'Hotkey',
      autoStartLabel: 'Start with Windows (Task Manager → Startup apps)',
      autoStartRow: 'row',
      autoStartInDocument: false,
      inSettings: [true, true],
    });

    assert.deepEqual(await o.page.$$eval('#history li', (els) => els.map((e) => e.textContent)), SNAPS.map((s) => s.path));
    assert.deepEqual(await o.calls(), [
      { name: 'is_autostart', args: null },
      { name: 'set_hotkey_preset', args: { preset: 'ctrl-shift-s' } },
      { name: 'get_history', args: { limit: 3 } },
    ]);
    assert.ok(o.logs.includes('[page] history 2'), o.logs.join('\n'));

    await o.answer('get_history', { resolve: SNAPS.slice(0, 1) });
    await o.emit('qelvory:new-snap', SNAPS[0]);
    await o.page.waitForFunction(() => document.querySelectorAll('#history li').length === 1);
    assert.equal(await o.status(), 'Saved 10×20 — image in clipboard. File: /p/2024-05/snap_b.png');

    await o.page.click('#snapBtn');
    await o.page.click('text=🎬 GIF');
    await settle(o.page);
    assert.deepEqual((await o.calls()).slice(3).map((c) => c.name), ['get_history', 'start_selection', 'start_gif_selection']);
    assert.deepEqual(o.errors, []);
    await o.close();
  });

  const loadCases = [
    { name: 'nothing stored: the default', opts: {}, sent: 'ctrl-shift-s', shown: ['ctrl-shift-s', 0] },
    { name: 'a stored preset', opts: { storage: { 'qelvory.hotkey': 'alt-printscreen' } }, sent: 'alt-printscreen', shown: ['alt-printscreen', 5] },
    // Ids are exact: a stored id that matches no option leaves the select empty and sends ''.
    { name: 'an unknown id', opts: { storage: { 'qelvory.hotkey': 'PrintScreen' } }, sent: '', shown: ['', -1] },
    { name: 'a stored empty text is a value, not absent', opts: { storage: { 'qelvory.hotkey': '' } }, sent: '', shown: ['', -1] },
    { name: 'a storage that refuses reads', opts: { storageThrows: true }, sent: 'ctrl-shift-s', shown: ['ctrl-shift-s', 0] },
  ];
  for (const c of loadCases) {
    test(`hotkey at load: ${c.name}`, async () => {
      const o = await openMain(c.opts);
      const sent = (await o.calls()).filter((x) => x.name === 'set_hotkey_preset');
      assert.deepEqual(sent, [{ name: 'set_hotkey_preset', args: { preset: c.sent } }]);
      assert.deepEqual(await o.preset(), c.shown);
      assert.equal(await o.status(), '');
      // Defaults are never written.
      if (!c.opts.storage && !c.opts.storageThrows) assert.equal(await o.stored('qelvory.hotkey'), null);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  test('hotkey at load: a failure shows "Hotkey: " and the back end\'s text', async () => {
    const o = await openMain({ answers: { set_hotkey_preset: { reject: TAKEN } } });
    assert.equal(await o.status(), 'Hotkey: ' + TAKEN);
    await o.close();
  });

  const changeCases = [
    { name: 'success stores the id and names the option', to: 'alt-shift-s',
      status: 'Hotkey set: Alt + Shift + S', stored: 'alt-shift-s' },
    { name: 'the backquote label', to: 'alt-ctrl-backquote', storage: { 'qelvory.hotkey': 'printscreen' },
      status: 'Hotkey set: Alt + Ctrl + `', stored: 'alt-ctrl-backquote' },
    { name: 'back to the default', to: 'ctrl-shift-s', storage: { 'qelvory.hotkey': 'printscreen' },
      status: 'Hotkey set: Ctrl + Shift + S (default)', stored: 'ctrl-shift-s' },
    { name: 'failure keeps the previous id stored', to: 'alt-shift-s', storage: { 'qelvory.hotkey': 'ctrl-shift-a' },
      fail: TAKEN, status: 'Hotkey failed: ' + TAKEN, stored: 'ctrl-shift-a' },
    { name: 'failure with nothing stored writes nothing', to: 'printscreen', fail: { message: 'bridge gone' },
      status: 'Hotkey failed: bridge gone', stored: null },
    { name: 'a storage that refuses writes still reports success', to: 'ctrl-shift-a', storageThrows: true,
      status: 'Hotkey set: Ctrl + Shift + A' },
  ];
  for (const c of changeCases) {
    test(`hotkey change: ${c.name}`, async () => {
      const o = await openMain({ storage: c.storage, storageThrows: c.storageThrows });
      if (c.fail !== undefined) await o.answer('set_hotkey_preset', { reject: c.fail });
      await o.page.selectOption('#hotkeyPreset', c.to);
      await settle(o.page);
      assert.deepEqual((await o.calls()).at(-1), { name: 'set_hotkey_preset', args: { preset: c.to } });
      assert.equal(await o.status(), c.status);
      assert.equal((await o.preset())[0], c.to, 'the select keeps the new choice');
      if (!c.storageThrows) assert.equal(await o.stored('qelvory.hotkey'), c.stored);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  const isAutostartCases = [
    { name: 'true ticks the box', answer: { resolve: true }, checked: true },
    { name: 'false leaves it unticked', answer: { resolve: false }, checked: false },
    { name: 'a failure leaves it unticked, silently', answer: { reject: 'Permission denied (os error 13)' }, checked: false },
  ];
  for (const c of isAutostartCases) {
    test(`is_autostart at load: ${c.name}`, async () => {
      const o = await openMain({ answers: { is_autostart: c.answer } });
      assert.equal(await o.checked(), c.checked);
      assert.equal(await o.status(), '');
      await o.close();
    });
  }

  const NOT_FOUND = 'No such file or directory (os error 2)';
  const toggleCases = [
    { name: 'on', from: false, answer: { resolve: null }, checked: true, status: 'Auto-start ON — check Task Manager → Startup apps.' },
    { name: 'off', from: true, answer: { resolve: null }, checked: false, status: 'Auto-start OFF.' },
    { name: 'failing on turns the box back off', from: false, answer: { reject: 'Permission denied (os error 13)' },
      checked: false, status: 'Auto-start failed: Permission denied (os error 13)' },
    { name: 'failing off turns the box back on', from: true, answer: { reject: NOT_FOUND },
      checked: true, status: 'Auto-start failed: ' + NOT_FOUND },
    { name: 'failure without a text', from: false, answer: { reject: null }, checked: false, status: 'Auto-start failed: unknown error' },
    { name: 'failure with an empty message', from: false, answer: { reject: { message: '', code: 5 } },
      checked: false, status: 'Auto-start failed: {"message":"","code":5}' },
  ];
  for (const c of toggleCases) {
    test(`autoStart toggle: ${c.name}`, async () => {
      const o = await openMain({ answers: { is_autostart: { resolve: c.from }, set_autostart: c.answer } });
      assert.equal(await o.checked(), c.from);
      await o.page.click('#autoStart');
      await settle(o.page);
      assert.deepEqual((await o.calls()).at(-1), { name: 'set_autostart', args: { enable: !c.from } });
      assert.equal(await o.checked(), c.checked);
      assert.equal(await o.status(), c.status);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  test('keyboard: Tab reaches snap, GIF, hotkey, auto-start in that order; arrows and space work them', async () => {
    const o = await openMain();
    const order = [];
    for (let i = 0; i < 4; i++) {
      await o.page.keyboard.press('Tab');
      order.push(await o.page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['snapBtn', 'gifBtn', 'hotkeyPreset', 'autoStart']);
    await o.page.keyboard.press('Shift+Tab');
    await o.page.keyboard.press('ArrowDown');
    await settle(o.page);
    assert.equal(await o.status(), 'Hotkey set: Ctrl + Shift + A');
    await o.page.keyboard.press('Tab');
    await o.page.keyboard.press('Space');
    await settle(o.page);
    assert.deepEqual((await o.calls()).slice(-2), [
      { name: 'set_hotkey_preset', args: { preset: 'ctrl-shift-a' } },
      { name: 'set_autostart', args: { enable: true } },
    ]);
    await o.close();
  });
});
