// The main page's cases that only a fake shell in headless Chromium can reach: the Windows build's
// texts (the program under test is the Linux build), a page storage that refuses reads or writes (the
// program's engine offers no way to make it refuse before the page's own script runs), back-end answers
// the real program does not give here (an update on offer, failures of the folder picker and of the
// capture commands, rejections that are no text).
// Everything else about the main page runs in the program's own engine: native/tests/e2e/test_main_page_webkit.sh.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stopHarness, openPage, settle, setPageDefines } from './harness.mjs';

before(startHarness);
after(stopHarness);

// The main window's size.
const VIEWPORT = { width: 880, height: 620 };
const SNAPS = [
  { path: '/p/2024-05/snap_b.png', created_at: '2024-05-02T10:00:00+02:00', width: 10, height: 20, remote_url: null, delete_token: null, clipboard: true },
  { path: '/p/2024-05/snap_a.png', created_at: '2024-05-01T10:00:00+02:00', width: 30, height: 40, remote_url: null, delete_token: null, clipboard: true },
];

const DEFAULT_URL = 'http://127.0.0.1:9/upload';  // the harness's build setting: nothing listens there
const MANUAL = { 'qelvory.uploadToken': 'manual-token' };

// A non-empty history keeps "No snaps yet" from overwriting the message under test, and a stored token
// keeps the upload client from registering (its own tests are in upload.test.mjs).
async function openMain({ answers = {}, tokens = MANUAL, ...opts } = {}) {
  const o = await openPage('index.html', {
    ready: 'qelvory:new-snap', viewport: VIEWPORT, fullscreen: false, tokens,
    answers: { get_history: { resolve: SNAPS }, ...answers }, ...opts,
  });
  await o.page.waitForFunction(() => window.__calls.some((c) => c.name === 'get_history'));
  await settle(o.page);
  return {
    ...o,
    status: () => o.page.textContent('#status'),
    stored: (key) => o.page.evaluate((k) => localStorage.getItem(k), key),
    storage: () => o.page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
    checked: (id = 'autoStart') => o.page.isChecked('#' + id),
    preset: () => o.page.evaluate(() => [hotkeyPreset.value, hotkeyPreset.selectedIndex]),
    value: (id) => o.page.inputValue('#' + id),
  };
}

describe('main page', () => {
  test('the Windows build names the Windows places', async () => {
    setPageDefines({ QELVORY_PLATFORM: 'windows' });
    try {
      const o = await openMain({ answers: { get_snaps_dir: { reject: 'x' }, set_autostart: { resolve: null } } });
      assert.equal(await o.page.textContent('label:has(#autoStart)'), 'Start with Windows (Task Manager → Startup apps)');
      assert.equal(await o.page.getAttribute('#saveDir', 'placeholder'), '(default: Pictures\\Qelvory)');
      assert.equal(await o.page.textContent('section.settings > p.hint:last-child'),
        'Saved locally to Pictures\\Qelvory\\YYYY-MM — never auto-deleted. Only cloud links expire (24h default).');
      await o.page.click('#autoStart');
      await settle(o.page);
      assert.equal(await o.status(), 'Auto-start ON — check Task Manager → Startup apps.');
      await o.close();
    } finally {
      setPageDefines({ QELVORY_PLATFORM: 'linux' });
    }
  });

  const storedCases = [
    { name: 'a storage that refuses reads gives the defaults', storageThrows: true,
      want: [DEFAULT_URL, '', '86400', false, true] },
  ];
  for (const c of storedCases) {
    test(`settings at load: ${c.name}`, async () => {
      const o = await openMain({ storage: c.storage, storageThrows: c.storageThrows });
      assert.deepEqual([await o.value('uploadUrl'), await o.value('saveDir'), await o.value('expiry'),
        await o.checked('autoUpload'), await o.checked('copyLink')], c.want);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  const pickCases = [
    { name: 'a failure is shown', answer: { reject: 'Command dialog:open not allowed by ACL' },
      status: 'Folder picker failed: Command dialog:open not allowed by ACL', field: '/old', stored: '/old' },
  ];
  for (const c of pickCases) {
    test(`📁 Change…: ${c.name}`, async () => {
      const o = await openMain({ storage: { 'qelvory.saveDir': '/old' }, answers: { pickFolder: c.answer } });
      await o.page.click('#changeDir');
      await settle(o.page);
      assert.deepEqual((await o.services()).filter((x) => x.name === 'pickFolder'), [{ name: 'pickFolder', args: { title: 'Qelvory save folder' } }]);
      assert.equal(await o.status(), c.status);
      assert.equal(await o.value('saveDir'), c.field);
      assert.equal(await o.stored('qelvory.saveDir'), c.stored);
      await o.close();
    });
  }

  const updateCases = [
    { name: 'a version shows the bar', answer: { resolve: '0.3.1' }, shown: true, ver: 'v0.3.1' },
    { name: 'an empty text shows nothing', answer: { resolve: '' }, shown: false, ver: '' },
    { name: 'a back end without the command shows nothing', answer: { reject: 'command check_update not found' }, shown: false, ver: '' },
  ];
  for (const c of updateCases) {
    test(`update check at load: ${c.name}`, async () => {
      const o = await openMain({ answers: { check_update: c.answer } });
      assert.deepEqual([await o.page.isVisible('#updateBar'), await o.page.textContent('#updateVer')], [c.shown, c.ver]);
      assert.equal(await o.status(), 'Cloud: manual token in use.');
      await o.close();
    });
  }

  test('Update now: disabled while it runs; "Already up to date." keeps it disabled; a failure enables it again', async () => {
    const o = await openMain({ answers: { check_update: { resolve: '0.3.1' }, install_update: { reject: 'signature mismatch' } } });
    await o.page.click('#updateNow');
    await settle(o.page);
    assert.ok((await o.said()).includes('Downloading update… the app will restart itself.'));
    assert.equal(await o.status(), 'Update failed: signature mismatch');
    assert.equal(await o.page.isDisabled('#updateNow'), false);
    await o.answer('install_update', { resolve: null });
    await o.page.click('#updateNow');
    await settle(o.page);
    assert.equal(await o.status(), 'Already up to date.');
    assert.equal(await o.page.isDisabled('#updateNow'), true);
    assert.equal((await o.calls()).filter((x) => x.name === 'install_update').length, 2);
    await o.close();
  });

  test('capture buttons: a failure shows its text', async () => {
    const o = await openMain({ answers: { start_gif_selection: { reject: 'capture failed' } } });
    await o.page.click('#gifBtn');
    await settle(o.page);
    assert.deepEqual((await o.said()).slice(-2), ['GIF: drag a region — recording 3s after mouse-up.', 'capture failed']);
    await o.close();
  });

  const loadCases = [
    { name: 'a storage that refuses reads', opts: { storageThrows: true }, sent: 'ctrl-shift-s', shown: ['ctrl-shift-s', 0] },
  ];
  for (const c of loadCases) {
    test(`hotkey at load: ${c.name}`, async () => {
      const o = await openMain(c.opts);
      const sent = (await o.calls()).filter((x) => x.name === 'set_hotkey_preset');
      assert.deepEqual(sent, [{ name: 'set_hotkey_preset', args: { preset: c.sent } }]);
      assert.deepEqual(await o.preset(), c.shown);
      assert.ok(!(await o.said()).some((m) => m.startsWith('Hotkey')));
      // Defaults are never written.
      if (!c.opts.storage && !c.opts.storageThrows) assert.equal(await o.stored('qelvory.hotkey'), null);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  const changeCases = [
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
});
