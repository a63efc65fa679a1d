// Page tests for the main page (index.html), in headless Chromium with a fake `bridge`.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { SRC, startHarness, stopHarness, openPage, settle, setPageDefines } from './harness.mjs';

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

const PLACEHOLDER_DEFAULT = '(default: Pictures/Qelvory)';

describe('main page', () => {
  test('document: elements in order, labels, tooltips, options and what the document holds', async () => {
    const raw = await readFile(path.join(SRC, 'index.html'), 'utf8');
    assert.ok(raw.startsWith('<!doctype html>'));
    const o = await openMain({ answers: { get_snaps_dir: { reject: 'no pictures folder' } } });
    assert.equal(await o.page.title(), 'Qelvory');
    const doc = await o.page.evaluate(() => {
      const label = (id) => document.getElementById(id).closest('label').firstChild.textContent.trim();
      const el = (id) => document.getElementById(id);
      return {
        lang: document.documentElement.lang,
        viewport: document.querySelector('meta[name=viewport]').content,
        moduleScript: document.querySelector('script[src="main.js"]').type,
        ids: [...document.body.querySelectorAll('[id]')].map((e) => e.id),
        header: [document.querySelector('header h1').textContent, document.querySelector('header .sub').textContent],
        buttons: ['snapBtn', 'gifBtn', 'updateNow', 'genToken', 'copySrvCmd', 'testConn', 'reconnectCloud', 'changeDir', 'openDir']
          .map((id) => [el(id).textContent, el(id).title, el(id).type]),
        updateBar: [el('updateBar').hidden, el('updateBar').textContent.replace(/\s+/g, ' ').trim(), el('updateVer').tagName],
        labels: ['uploadUrl', 'expiry', 'hotkeyPreset', 'uploadToken', 'saveDir'].map(label),
        url: [el('uploadUrl').getAttribute('value'), el('uploadUrl').placeholder],
        expiry: [...el('expiry').options].map((op) => [op.value, op.textContent, op.defaultSelected]),
        token: [el('uploadToken').type, el('uploadToken').placeholder],
        hint: [el('tokenHint').className, el('tokenHint').textContent],
        saveDir: el('saveDir').placeholder,
        boxes: ['autoUpload', 'copyLink', 'autoStart'].map((id) => [el(id).closest('label').className, el(id).closest('label').textContent, el(id).defaultChecked]),
        savedHint: document.querySelector('section.settings > p.hint:last-child').textContent,
        h2: document.querySelector('h2').textContent,
        inSettings: ['uploadUrl', 'autoStart', 'saveDir', 'genToken'].map((id) => !!el(id).closest('section.settings')),
        secondSection: ['status', 'grid'].map((id) => el(id).parentElement === document.querySelector('h2').parentElement),
      };
    });
    assert.deepEqual(doc, {
      lang: 'en',
      viewport: 'width=device-width, initial-scale=1',
      moduleScript: 'module',
      ids: ['snapBtn', 'gifBtn', 'updateBar', 'updateVer', 'updateNow', 'uploadUrl', 'expiry', 'hotkeyPreset', 'uploadToken',
        'genToken', 'copySrvCmd', 'testConn', 'reconnectCloud', 'tokenHint', 'saveDir', 'changeDir', 'openDir',
        'autoUpload', 'copyLink', 'autoStart', 'status', 'grid'],
      header: ['Qelvory', 'Ctrl + Shift + S → drag → paste anywhere'],
      buttons: [
        ['📸 Snap now', 'Take a snap (Ctrl+Shift+S)', 'button'],
        ['🎬 GIF', 'Record a 3s GIF of a region', 'button'],
        ['Update now', '', 'button'],
        ['🎲 Generate', 'Create a strong random token', 'button'],
        ['📋 Copy server command', "Copy the upload server's command that sets this token as its UPLOAD_TOKEN secret", 'button'],
        ['🔌 Test connection', 'Upload a 1px test image to verify URL + token', 'button'],
        ['↻ Reconnect', 'Forget saved tokens and mint a fresh auto device token', 'button'],
        ['📁 Change…', '', 'button'],
        ['📂 Open folder', '', 'button'],
      ],
      updateBar: [true, '🎉 New update available — Update now', 'B'],
      labels: ['Upload URL', 'Link expiry', 'Hotkey', 'Upload token', 'Save folder'],
      url: [DEFAULT_URL, DEFAULT_URL],
      expiry: [['0', 'Forever', false], ['3600', '1 hour', false], ['86400', '24 hours (default)', true], ['604800', '7 days', false]],
      token: ['password', 'paste your UPLOAD_TOKEN'],
      hint: ['hint', 'Auto mode: token is minted silently on first run (per-device, revocable). Paste a token only to override.'],
      saveDir: PLACEHOLDER_DEFAULT,
      boxes: [
        ['row', 'Auto-upload after capture (off = local only)', false],
        ['row', 'Copy link to clipboard (else image bytes)', true],
        ['row', 'Start at login (~/.config/autostart)', false],
      ],
      savedHint: 'Saved locally to Pictures/Qelvory/YYYY-MM — never auto-deleted. Only cloud links expire (24h default).',
      h2: 'Recent (last 3 — full archive in save folder)',
      inSettings: [true, true, true, true],
      secondSection: [true, true],
    });
    const options = await o.page.evaluate(() => [...hotkeyPreset.options].map((op) => [op.value, op.textContent]));
    assert.deepEqual(options, PRESETS);
    assert.deepEqual(o.errors, []);
    await o.close();
  });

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

  test('load sequence: commands in order, defaults applied and never written, cards in the grid', async () => {
    const o = await openMain();
    assert.deepEqual(await o.calls(), [
      { name: 'get_snaps_dir', args: null },
      { name: 'is_autostart', args: null },
      { name: 'set_hotkey_preset', args: { preset: 'ctrl-shift-s' } },
      { name: 'check_update', args: null },
      { name: 'get_history', args: { limit: 3 } },
    ]);
    assert.deepEqual(await o.storage(), {});
    assert.deepEqual([await o.value('uploadUrl'), await o.value('uploadToken'), await o.value('saveDir'), await o.value('expiry')],
      [DEFAULT_URL, 'manual-token', '', '86400']);
    assert.deepEqual([await o.checked('autoUpload'), await o.checked('copyLink')], [false, true]);
    assert.equal(await o.status(), 'Cloud: manual token in use.');
    assert.deepEqual(await o.page.$$eval('#grid > .card .meta', (els) => els.map((e) => e.textContent.split(' · ')[0])), ['10×20', '30×40']);
    assert.ok(o.logs.includes('[page] history 2'), o.logs.join('\n'));
    assert.deepEqual(o.errors, []);
    await o.close();
  });

  const storedCases = [
    { name: 'stored values fill the fields', storage: {
      'qelvory.uploadUrl': ' https://x.example/upload ', 'qelvory.saveDir': '/srv/snaps', 'qelvory.autoUpload': '1',
      'qelvory.copyLink': '0', 'qelvory.expiry': '3600' },
      want: [' https://x.example/upload ', '/srv/snaps', '3600', true, false] },
    { name: 'a stored empty upload URL counts as absent; boxes tick only on exactly "1"', storage: {
      'qelvory.uploadUrl': '', 'qelvory.autoUpload': 'yes', 'qelvory.copyLink': '' },
      want: [DEFAULT_URL, '', '86400', false, false] },
    { name: 'an expiry that is no option leaves the select empty', storage: { 'qelvory.expiry': '60' },
      want: [DEFAULT_URL, '', '', false, true] },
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

  const dirCases = [
    { name: 'the default folder names the placeholder', answer: { resolve: '/home/u/Pictures/Qelvory' }, placeholder: '(default: /home/u/Pictures/Qelvory)' },
    { name: 'a failure keeps the built-in placeholder', answer: { reject: 'No such file or directory (os error 2)' }, placeholder: PLACEHOLDER_DEFAULT },
    { name: 'a stored folder keeps the built-in placeholder', storage: { 'qelvory.saveDir': '/srv' }, answer: { resolve: '/home/u/Pictures/Qelvory' }, placeholder: PLACEHOLDER_DEFAULT },
  ];
  for (const c of dirCases) {
    test(`get_snaps_dir at load: ${c.name}`, async () => {
      const o = await openMain({ storage: c.storage, answers: { get_snaps_dir: c.answer } });
      assert.equal(await o.page.getAttribute('#saveDir', 'placeholder'), c.placeholder);
      assert.ok(!(await o.said()).some((m) => /Folder|No such/.test(m)));
      await o.close();
    });
  }

  test('settings changes are stored: URL as typed, folder trimmed, boxes as "1"/"0", expiry as chosen', async () => {
    const o = await openMain();
    await o.page.fill('#uploadUrl', ' https://mine.example/upload/ ');
    await o.page.fill('#saveDir', '  /data/shots  ');
    await o.page.click('#autoUpload');
    await o.page.click('#copyLink');
    await o.page.selectOption('#expiry', '0');
    assert.deepEqual(await o.storage(), {
      'qelvory.uploadUrl': ' https://mine.example/upload/ ', 'qelvory.saveDir': '/data/shots',
      'qelvory.autoUpload': '1', 'qelvory.copyLink': '0', 'qelvory.expiry': '0',
    });
    await o.page.click('#autoUpload');
    await o.page.fill('#uploadUrl', '');
    assert.equal(await o.stored('qelvory.autoUpload'), '0');
    assert.equal(await o.stored('qelvory.uploadUrl'), '');
    await o.close();
  });

  const pickCases = [
    { name: 'a chosen folder is filled in, stored and named', answer: { resolve: '/media/usb/shots' },
      status: 'Save folder: /media/usb/shots', field: '/media/usb/shots', stored: '/media/usb/shots' },
    { name: 'a cancelled picker does nothing', answer: { resolve: null }, status: 'Cloud: manual token in use.', field: '/old', stored: '/old' },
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

  test('📂 Open folder: the field trimmed, or null for the default; a failure is shown', async () => {
    const o = await openMain();
    await o.page.click('#openDir');
    await o.page.fill('#saveDir', '  /srv/snaps ');
    await o.page.click('#openDir');
    await settle(o.page);
    assert.deepEqual((await o.calls()).filter((x) => x.name === 'open_snaps_dir').map((x) => x.args), [{ dir: null }, { dir: '/srv/snaps' }]);
    assert.equal(await o.status(), 'Cloud: manual token in use.');
    await o.answer('open_snaps_dir', { reject: 'Permission denied (os error 13)' });
    await o.page.click('#openDir');
    await settle(o.page);
    assert.equal(await o.status(), 'Open folder failed: Permission denied (os error 13)');
    await o.close();
  });

  const updateCases = [
    { name: 'a version shows the bar', answer: { resolve: '0.3.1' }, shown: true, ver: 'v0.3.1' },
    { name: 'null shows nothing', answer: { resolve: null }, shown: false, ver: '' },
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

  test('cards: thumbnail, meta line and the actions each record offers', async () => {
    const records = [
      { ...SNAPS[0], remote_url: 'https://up.example/i/abc', delete_token: 'dt' },
      { ...SNAPS[1], remote_url: 'https://up.example/i/def', delete_token: null },
      { ...SNAPS[1], path: '/p/2024-05/snap_c.gif', remote_url: 'javascript:alert(1)', delete_token: '' },
    ];
    const o = await openMain({ answers: { get_history: { resolve: records } } });
    const FILE = (await o.page.evaluate(() => location.origin)) + '/__file';
    const cards = await o.page.$$eval('#grid > .card', (els) => els.map((c) => ({
      img: [c.querySelector('img').getAttribute('src'), c.querySelector('img').loading, c.querySelector('img').title],
      actions: [...c.querySelector('.actions').children].map((a) => [a.tagName, a.textContent, a.title, a.getAttribute('href'), a.target || '']),
    })));
    const common = [['BUTTON', 'Open', '', null, ''], ['BUTTON', '✏️', 'Annotate (arrow / box / blur / pen)', null, '']];
    assert.deepEqual(cards, [
      { img: [FILE + '/p/2024-05/snap_b.png', 'lazy', 'Click to open full size'],
        actions: [['BUTTON', 'Copy link', '', null, ''], ...common, ['A', '↗', '', 'https://up.example/i/abc', '_blank'],
          ['BUTTON', '☁🗑', 'Delete from cloud (keeps local file)', null, '']] },
      { img: [FILE + '/p/2024-05/snap_a.png', 'lazy', 'Click to open full size'],
        actions: [['BUTTON', 'Copy link', '', null, ''], ...common, ['A', '↗', '', 'https://up.example/i/def', '_blank']] },
      // A link that is no web address is shown but not live.
      { img: [FILE + '/p/2024-05/snap_c.gif', 'lazy', 'Click to open full size'],
        actions: [['BUTTON', 'Copy link', '', null, ''], ...common, ['A', '↗', '', null, '_blank']] },
    ]);
    const meta = await o.page.textContent('#grid > .card .meta');
    const when = await o.page.evaluate((t) => new Date(t).toLocaleString(), SNAPS[0].created_at);
    assert.equal(meta, `10×20 · ${when}`);
    assert.equal(await o.page.$eval('#grid .card img', (i) => getComputedStyle(i).cursor), 'zoom-in');

    await o.page.click('#grid .card:nth-child(2) .actions button:has-text("Copy link")');
    await o.page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Link copied'));
    assert.equal(await o.status(), 'Link copied: https://up.example/i/def');
    assert.equal(await o.clipboard(), 'https://up.example/i/def');
    await o.close();
  });

  test('cards: open, annotate and a blocked preview report their failures', async () => {
    const blocked = SNAPS.map((s) => ({ ...s, path: s.path.replace('/p/', '/missing/') }));
    const o = await openMain({ answers: { get_history: { resolve: blocked }, openWithSystem: { reject: 'Not allowed to open path /p/2024-05/snap_b.png' },
      open_editor: { reject: 'No such file or directory (os error 2)' } } });
    await o.page.waitForFunction(() => document.querySelectorAll('#grid img').length === 0);
    assert.deepEqual(await o.page.$$eval('#grid > .card > .meta:first-child', (els) => els.map((e) => e.textContent)),
      blocked.map((s) => 'Preview blocked: ' + s.path));
    await o.page.click('#grid .card:first-child button:has-text("Open")');
    await settle(o.page);
    assert.equal(await o.status(), 'Open failed: Not allowed to open path /p/2024-05/snap_b.png');
    await o.page.click('#grid .card:first-child button:has-text("✏️")');
    await settle(o.page);
    assert.equal(await o.status(), 'Editor failed: No such file or directory (os error 2)');
    assert.deepEqual((await o.calls()).filter((c) => c.name === 'open_editor'), [{ name: 'open_editor', args: { path: blocked[0].path } }]);
    assert.deepEqual((await o.services()).filter((c) => c.name === 'openWithSystem'), [{ name: 'openWithSystem', args: blocked[0].path }]);
    // A thumbnail that loads opens the file on a click.
    await o.answer('get_history', { resolve: SNAPS });
    await o.emit('qelvory:edited', {});
    await o.page.waitForSelector('#grid img');
    await o.answer('openWithSystem', { resolve: null });
    await o.page.click('#grid .card:first-child img');
    await settle(o.page);
    assert.deepEqual((await o.services()).filter((c) => c.name === 'openWithSystem').at(-1), { name: 'openWithSystem', args: SNAPS[0].path });
    await o.close();
  });

  test('grid: an empty history says so; a failed reload keeps the cards; events reload it', async () => {
    const o = await openMain({ answers: { get_history: { resolve: [] } } });
    assert.equal(await o.status(), 'No snaps yet — press Ctrl+Shift+S anywhere.');
    await o.answer('get_history', { resolve: SNAPS });
    await o.emit('qelvory:edited', { path: SNAPS[0].path });
    await o.page.waitForFunction(() => document.querySelectorAll('#grid > .card').length === 2);
    assert.equal(await o.status(), 'Edit saved.');
    await o.answer('get_history', { reject: 'database is locked' });
    await o.emit('qelvory:new-snap', { ...SNAPS[0], clipboard: false });
    await settle(o.page);
    assert.ok((await o.said()).includes('Saved 10×20 to /p/2024-05/snap_b.png (clipboard copy failed — file is safe).'));
    assert.equal(await o.status(), 'History error: database is locked');
    assert.equal(await o.page.locator('#grid > .card').count(), 2);
    await o.answer('get_history', { resolve: SNAPS.slice(0, 1) });
    const { clipboard, ...noField } = SNAPS[0];
    await o.emit('qelvory:new-snap', noField);
    await o.page.waitForFunction(() => document.querySelectorAll('#grid > .card').length === 1);
    assert.equal(await o.status(), 'Saved 10×20 — image in clipboard. File: /p/2024-05/snap_b.png');
    await o.close();
  });

  test('capture buttons: snap, GIF with its hint, failures as text', async () => {
    const o = await openMain({ answers: { start_gif_selection: { reject: 'capture failed' } } });
    await o.page.click('#snapBtn');
    await o.page.click('text=🎬 GIF');
    await settle(o.page);
    assert.deepEqual((await o.calls()).slice(-2).map((c) => c.name), ['start_selection', 'start_gif_selection']);
    assert.deepEqual((await o.said()).slice(-2), ['GIF: drag a region — recording 3s after mouse-up.', 'capture failed']);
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
      assert.ok(!(await o.said()).some((m) => m.startsWith('Hotkey')));
      // Defaults are never written.
      if (!c.opts.storage && !c.opts.storageThrows) assert.equal(await o.stored('qelvory.hotkey'), null);
      assert.deepEqual(o.errors, []);
      await o.close();
    });
  }

  test('hotkey at load: a failure shows "Hotkey: " and the back end\'s text', async () => {
    const o = await openMain({ answers: { set_hotkey_preset: { reject: TAKEN } } });
    assert.ok((await o.said()).includes('Hotkey: ' + TAKEN));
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
      assert.ok(!(await o.said()).some((m) => m.startsWith('Auto-start')));
      await o.close();
    });
  }

  const NOT_FOUND = 'No such file or directory (os error 2)';
  const toggleCases = [
    { name: 'on', from: false, answer: { resolve: null }, checked: true, status: 'Auto-start ON — check ~/.config/autostart/Qelvory.desktop.' },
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

  test('keyboard: Tab walks the controls in document order; arrows and space work them', async () => {
    const o = await openMain();
    const order = [];
    for (let i = 0; i < 16; i++) {
      await o.page.keyboard.press('Tab');
      order.push(await o.page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['snapBtn', 'gifBtn', 'uploadUrl', 'expiry', 'hotkeyPreset', 'uploadToken', 'genToken',
      'copySrvCmd', 'testConn', 'reconnectCloud', 'saveDir', 'changeDir', 'openDir', 'autoUpload', 'copyLink', 'autoStart']);
    await o.page.focus('#hotkeyPreset');
    await o.page.keyboard.press('ArrowDown');
    await settle(o.page);
    assert.equal(await o.status(), 'Hotkey set: Ctrl + Shift + A');
    await o.page.focus('#autoStart');
    await o.page.keyboard.press('Space');
    await settle(o.page);
    assert.deepEqual((await o.calls()).slice(-2), [
      { name: 'set_hotkey_preset', args: { preset: 'ctrl-shift-a' } },
      { name: 'set_autostart', args: { enable: true } },
    ]);
    await o.close();
  });
});
