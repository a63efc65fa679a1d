"""The main page in the real program, driven through WebKitWebDriver: the engine's own clicks and
keys, the real bridge, the real back end (history database, save folders, autostart entry, hotkeys).
Its upload road against the upload server is main_page_upload.py's (test_main_page.sh).

Run by test_main_page_webkit.sh under its private desktop. Arguments: the program, the log folder,
the default save folder, a scratch folder, the history database.
"""
import base64
import os
import shutil
import sqlite3
import subprocess
import sys
import time
from urllib.parse import quote

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from webkit_pages import App, Failures, wait_until, write_status_recorder, xdotool

binary, log_dir, save_root, scratch, history_db = sys.argv[1:6]
HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.normpath(os.path.join(HERE, '../../../src'))
MAIN, OVERLAY = 'Qelvory', 'Qelvory Selector'
PRESETS = [
    ['ctrl-shift-s', 'Ctrl + Shift + S (default)'],
    ['ctrl-shift-a', 'Ctrl + Shift + A'],
    ['alt-shift-s', 'Alt + Shift + S'],
    ['alt-ctrl-backquote', 'Alt + Ctrl + `'],
    ['printscreen', 'PrintScreen'],
    ['alt-printscreen', 'Alt + PrintScreen'],
]
MANUAL = 'manual-token'
PLACEHOLDER_BUILT_IN = '(default: Pictures/Qelvory)'
AUTOSTART_DIR = os.path.join(os.environ['XDG_CONFIG_HOME'], 'autostart')
AUTOSTART_ENTRY = os.path.join(AUTOSTART_DIR, 'Qelvory.desktop')


def build_setting(name):
    with open(os.path.join(os.path.dirname(binary), 'CMakeCache.txt'), encoding='utf-8') as f:
        for line in f:
            if line.startswith(name + ':'):
                return line.split('=', 1)[1].strip()
    return None


DEFAULT_URL = build_setting('QELVORY_DEFAULT_UPLOAD_URL')

# Every text the status line shows, in order, kept from the page's first moment.
SAID_SCRIPT = write_status_recorder(os.path.join(scratch, 'said.js'))

check = Failures()
app = App(binary, log_dir, env={'QELVORY_E2E_PAGE_SCRIPT': SAID_SCRIPT})


def case(name):
    check.case = name
    check.log(f'--- {name}')


def js(script, *args):
    app.window(MAIN)
    return app.js(script, *args)


def el(element_id):
    app.window(MAIN)
    return app.driver.find_element(By.ID, element_id)


def click(element_id):
    el(element_id).click()


def type_into(element_id, text):
    """Replaces the field's text as a person does: select all, then type (or delete)."""
    field = el(element_id)
    field.send_keys(Keys.CONTROL + 'a')
    field.send_keys(text if text else Keys.BACKSPACE)


def status():
    return js("return document.getElementById('status').textContent")


def said():
    return js('return window.__said || []')


def until_status(expected, what, seconds=10):
    check.until(status, expected, what, seconds)


def wait_status(start, seconds=15):
    return wait_until(lambda: status().startswith(start), seconds)


def calls():
    return app.calls('main')


def value(element_id):
    return js('return document.getElementById(arguments[0]).value', element_id)


def checked(element_id='autoStart'):
    return js('return document.getElementById(arguments[0]).checked', element_id)


def storage():
    return js('return Object.fromEntries(Object.entries(localStorage))')


def set_storage(values):
    """Page storage as exactly these entries (the pages' origin, shared by every window)."""
    js('localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);', values)


def set_token(name, token):
    app.window(MAIN)
    return app.driver.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'bridge.tokens.set(arguments[0], arguments[1]).then(() => done(true), (e) => done(String(e)));', name, token)


def reload_main(values=None, token=MANUAL):
    """The main page loaded afresh over this storage and token; back once its grid is filled and the
    load's answers are in."""
    if values is not None:
        set_storage(values)
    if token is not None:
        set_token('qelvory.uploadToken', token)
    check.true(app.reload(MAIN, '[page] history '), 'the page loaded its history')
    wait_until(lambda: not status().startswith('Cloud: setting up'), 10)
    time.sleep(0.3)  # answers to the commands sent before get_history have all come back by now


def invoke(name, args=None):
    return app.invoke_from(MAIN, name, args)


def clipboard():
    r = subprocess.run(['xclip', '-selection', 'clipboard', '-o'], capture_output=True, text=True, timeout=5)
    return r.stdout


def overlay_shown():
    app.window(OVERLAY)
    return app.js('return document.visibilityState') == 'visible'


def capture(start, end):
    """A snap through the page's "📸 Snap now": the overlay shows, a drag, the back end saves."""
    app.mark()
    click('snapBtn')
    check.true(wait_until(overlay_shown, 10), 'the overlay shows')
    app.window(OVERLAY)
    wait_until(lambda: app.js("return !!frozen.getAttribute('src') && frozen.complete"), 10)
    app.drag(start, end)
    app.up()
    ok = app.wait_line('[qelvory] saved ', 10)
    check.true(ok, 'the back end saved the capture')
    wait_until(lambda: not overlay_shown(), 5)
    # The file is saved before the history row and the event: wait for the page's reload that the
    # event starts, so that its call is not taken for the next action's.
    wait_until(lambda: any(c['name'] == 'get_history' for c in calls()), 10)
    saved = [line[len('[qelvory] saved '):] for line in app.lines() if line.startswith('[qelvory] saved ')]
    return saved[-1] if saved else None


def cards():
    return js("""return [...document.querySelectorAll('#grid > .card')].map((c) => ({
        img: c.querySelector('img') && [c.querySelector('img').getAttribute('src'), c.querySelector('img').loading,
                                        c.querySelector('img').title],
        first: c.firstElementChild.textContent,
        meta: [...c.querySelectorAll('.meta')].map((m) => m.textContent),
        actions: [...c.querySelector('.actions').children].map((a) => [a.tagName, a.textContent, a.title,
                                                                        a.getAttribute('href'), a.target || '']),
    }))""")


def card_button(n, text):
    app.window(MAIN)
    buttons = app.driver.find_elements(By.CSS_SELECTOR, f'#grid > .card:nth-child({n}) .actions > *')
    for b in buttons:
        if b.text == text:
            return b
    raise AssertionError(f'card {n} has no "{text}" button')


def file_url(path):
    return 'qelvory-file://localhost' + '/'.join(quote(p, safe='') for p in path.split('/'))


def hold_key(combo):
    """Another X client takes the combination (modifiers, key), as another program would."""
    p = subprocess.Popen([sys.executable, '-S', os.path.join(HERE, 'grab_key.py'), *combo], stdout=subprocess.PIPE, text=True)
    check.eq(p.stdout.readline().strip(), 'grabbed', f'{" ".join(combo)} taken by another client')
    return p


def preset():
    return js('return [hotkeyPreset.value, hotkeyPreset.selectedIndex]')


def page_errors():
    return [line for line in app.lines() if 'CONSOLE' in line and ('ERROR' in line or 'Uncaught' in line)]


try:
    app.window(MAIN)
    case('grid: an empty history says so')
    # With a token of its own the page asks no server (the first start may be registering at the
    # build's public address, which this machine cannot reach).
    reload_main({})
    check.true(app.wait_line('[page] history 0', 0.1), 'no captures yet')
    check.until(status, 'No snaps yet — press Ctrl+Shift+S anywhere.', 'the empty grid is named')
    # Three captures give the grid its three cards (the newest first).
    case('capture buttons: 📸 Snap now opens the overlay; the back end saves what is dragged')
    shots = [capture((100 + 40 * i, 100), (260 + 40 * i, 220 + 10 * i)) for i in range(3)]
    check.true(all(shots), f'three captures saved: {shots}')
    check.eq([c['name'] for c in calls()][:1], ['start_selection'], 'the button sent start_selection')

    case('capture buttons: 🎬 GIF names the mode and opens the overlay for a GIF')
    app.mark()
    click('gifBtn')
    check.eq(said()[-1:], ['GIF: drag a region — recording 3s after mouse-up.'], 'GIF hint')
    check.true(wait_until(overlay_shown, 10), 'the overlay shows')
    app.window(OVERLAY)
    check.until(lambda: app.js("return document.getElementById('tip').textContent"),
                'Drag region for a 3s GIF · Esc cancels', 'the overlay is in GIF mode')
    app.key('Escape')
    wait_until(lambda: not overlay_shown(), 5)
    check.eq([c['name'] for c in calls()], ['start_gif_selection'], 'the button sent start_gif_selection')

    case('capture buttons: a GIF that fails names its failure in place of the recording hint')
    app.mark()
    click('gifBtn')
    check.true(wait_until(overlay_shown, 10), 'the overlay shows')
    app.window(OVERLAY)
    wait_until(lambda: app.js("return document.getElementById('tip').textContent") == 'Drag region for a 3s GIF · Esc cancels', 5)
    app.drag((300, 300), (300, 300))  # a click, no region
    app.up()
    until_status('GIF failed: selection too small — drag a bigger area', 'the failure replaced the hint')
    wait_until(lambda: not overlay_shown(), 5)

    case('document: elements in order, labels, tooltips, options and what the document holds')
    with open(os.path.join(SRC, 'index.html'), encoding='utf-8') as f:
        check.true(f.read().startswith('<!doctype html>'), 'the file starts with the doctype')
    reload_main({})
    check.eq(app.driver.title, MAIN, 'title')
    doc = js("""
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
        updateBar: [el('updateBar').hidden, el('updateBar').textContent.replace(/\\s+/g, ' ').trim(), el('updateVer').tagName],
        labels: ['uploadUrl', 'expiry', 'hotkeyPreset', 'uploadToken', 'saveDir'].map(label),
        url: [el('uploadUrl').getAttribute('value'), el('uploadUrl').placeholder],
        expiry: [...el('expiry').options].map((op) => [op.value, op.textContent, op.defaultSelected]),
        presets: [...el('hotkeyPreset').options].map((op) => [op.value, op.textContent]),
        token: [el('uploadToken').type, el('uploadToken').placeholder],
        hint: [el('tokenHint').className, el('tokenHint').textContent],
        boxes: ['autoUpload', 'copyLink', 'autoStart'].map((id) => [el(id).closest('label').className, el(id).closest('label').textContent, el(id).defaultChecked]),
        savedHint: document.querySelector('section.settings > p.hint:last-child').textContent,
        h2: document.querySelector('h2').textContent,
        inSettings: ['uploadUrl', 'autoStart', 'saveDir', 'genToken'].map((id) => !!el(id).closest('section.settings')),
        secondSection: ['status', 'grid'].map((id) => el(id).parentElement === document.querySelector('h2').parentElement),
      };""")
    check.eq(doc['lang'], 'en', 'lang')
    check.eq(doc['viewport'], 'width=device-width, initial-scale=1', 'viewport')
    check.eq(doc['moduleScript'], 'module', 'module script')
    check.eq(doc['ids'], ['snapBtn', 'gifBtn', 'updateBar', 'updateVer', 'updateNow', 'uploadUrl', 'expiry', 'hotkeyPreset',
                          'uploadToken', 'genToken', 'copySrvCmd', 'testConn', 'reconnectCloud', 'tokenHint', 'saveDir',
                          'changeDir', 'openDir', 'autoUpload', 'copyLink', 'autoStart', 'status', 'grid'], 'ids in order')
    check.eq(doc['header'], ['Qelvory', 'Ctrl + Shift + S → drag → paste anywhere'], 'header')
    check.eq(doc['buttons'], [
        ['📸 Snap now', 'Take a snap (Ctrl+Shift+S)', 'button'],
        ['🎬 GIF', 'Record a 3s GIF of a region', 'button'],
        ['Update now', '', 'button'],
        ['🎲 Generate', 'Create a strong random token', 'button'],
        ['📋 Copy server command', "Copy the upload server's command that sets this token as its UPLOAD_TOKEN secret", 'button'],
        ['🔌 Test connection', 'Upload a 1px test image to verify URL + token', 'button'],
        ['↻ Reconnect', 'Forget saved tokens and mint a fresh auto device token', 'button'],
        ['📁 Change…', '', 'button'],
        ['📂 Open folder', '', 'button'],
    ], 'buttons')
    check.eq(doc['updateBar'], [True, '🎉 New update available — Update now', 'B'], 'update bar hidden')
    check.eq(doc['labels'], ['Upload URL', 'Link expiry', 'Hotkey', 'Upload token', 'Save folder'], 'labels')
    check.eq(doc['url'], [DEFAULT_URL, DEFAULT_URL], "the build's upload address")
    check.eq(doc['expiry'], [['0', 'Forever', False], ['3600', '1 hour', False], ['86400', '24 hours (default)', True],
                             ['604800', '7 days', False]], 'expiry options')
    check.eq(doc['presets'], PRESETS, 'hotkey options')
    check.eq(doc['token'], ['password', 'paste your UPLOAD_TOKEN'], 'token field')
    check.eq(doc['hint'], ['hint', 'Auto mode: token is minted silently on first run (per-device, revocable). '
                                   'Paste a token only to override.'], 'token hint')
    check.eq(doc['boxes'], [['row', 'Auto-upload after capture (off = local only)', False],
                            ['row', 'Copy link to clipboard (else image bytes)', True],
                            ['row', 'Start at login (~/.config/autostart)', False]], 'boxes')
    check.eq(doc['savedHint'], 'Saved locally to Pictures/Qelvory/YYYY-MM — never auto-deleted. '
                               'Only cloud links expire (24h default).', 'saved hint')
    check.eq(doc['h2'], 'Recent (last 3 — full archive in save folder)', 'heading')
    check.eq([doc['inSettings'], doc['secondSection']], [[True] * 4, [True, True]], 'sections')

    case('load sequence: commands in order, defaults applied and never written, cards in the grid')
    check.eq(calls(), [
        {'name': 'get_snaps_dir', 'args': None},
        {'name': 'is_autostart', 'args': None},
        {'name': 'set_hotkey_preset', 'args': {'preset': 'ctrl-shift-s'}},
        {'name': 'check_update', 'args': None},
        {'name': 'get_history', 'args': {'limit': 3}},
    ], 'commands')
    check.eq(storage(), {}, 'nothing written to page storage')
    check.eq([value('uploadUrl'), value('uploadToken'), value('saveDir'), value('expiry'), checked('autoUpload'),
              checked('copyLink')], [DEFAULT_URL, MANUAL, '', '86400', False, True], 'fields')
    check.eq(status(), 'Cloud: manual token in use.', 'status')
    check.eq(js("return saveDir.placeholder"), f'(default: {save_root})', "the back end's default folder as placeholder")
    # The real back end has no update to offer here (no feed): no bar.
    check.eq([js('return updateBar.hidden'), js('return updateVer.textContent')], [True, ''], 'no update bar')
    shown = cards()
    check.eq([c['meta'][0].split(' · ')[0] for c in shown], ['160×140', '160×130', '160×120'], 'the three newest, newest first')
    check.true(app.wait_line('[page] history 3', 0.1), 'console line "[page] history 3"')

    stored_cases = [
        ('stored values fill the fields', {'qelvory.uploadUrl': ' https://x.example/upload ', 'qelvory.saveDir': '/srv/snaps',
                                           'qelvory.autoUpload': '1', 'qelvory.copyLink': '0', 'qelvory.expiry': '3600'},
         [' https://x.example/upload ', '/srv/snaps', '3600', True, False]),
        ('a stored empty upload URL counts as absent; boxes tick only on exactly "1"',
         {'qelvory.uploadUrl': '', 'qelvory.autoUpload': 'yes', 'qelvory.copyLink': ''}, [DEFAULT_URL, '', '86400', False, False]),
        ('an expiry that is no option leaves the select empty', {'qelvory.expiry': '60'}, [DEFAULT_URL, '', '', False, True]),
    ]
    for name, values, want in stored_cases:
        case(f'settings at load: {name}')
        reload_main(values)
        check.eq([value('uploadUrl'), value('saveDir'), value('expiry'), checked('autoUpload'), checked('copyLink')], want, 'fields')

    case('get_snaps_dir at load: a stored folder keeps the built-in placeholder')
    reload_main({'qelvory.saveDir': '/srv'})
    check.eq(js('return saveDir.placeholder'), PLACEHOLDER_BUILT_IN, 'placeholder')

    case('get_snaps_dir at load: a failure keeps the built-in placeholder, silently')
    # Files where the default folder and its fallback go: the back end can make neither.
    fallback = os.path.join(os.path.dirname(history_db), 'snaps')
    away = save_root + '.away'
    os.rename(save_root, away)
    open(save_root, 'w').close()
    shutil.rmtree(fallback, ignore_errors=True)
    open(fallback, 'w').close()
    try:
        reload_main({})
        check.eq(js('return saveDir.placeholder'), PLACEHOLDER_BUILT_IN, 'placeholder')
        check.eq([m for m in said() if 'Folder' in m or 'exists' in m or 'directory' in m], [], 'no message')
    finally:
        os.remove(save_root)
        os.remove(fallback)
        os.rename(away, save_root)

    case('settings changes are stored: URL as typed, folder trimmed, boxes as "1"/"0", expiry as chosen')
    reload_main({})
    type_into('uploadUrl', ' https://mine.example/upload/ ')
    el('saveDir').send_keys('  /data/shots  ')
    click('autoUpload')
    click('copyLink')
    Select(el('expiry')).select_by_value('0')
    check.eq(storage(), {'qelvory.uploadUrl': ' https://mine.example/upload/ ', 'qelvory.saveDir': '/data/shots',
                         'qelvory.autoUpload': '1', 'qelvory.copyLink': '0', 'qelvory.expiry': '0'}, 'stored')
    click('autoUpload')
    type_into('uploadUrl', '')
    check.eq([storage().get('qelvory.autoUpload'), storage().get('qelvory.uploadUrl')], ['0', ''], 'unticked and emptied')

    case('📂 Open folder: the field trimmed, or null for the default; a failure is shown')
    reload_main({})
    app.mark()
    click('openDir')
    el('saveDir').send_keys('  ' + scratch + ' ')
    click('openDir')
    wait_until(lambda: len([c for c in calls() if c['name'] == 'open_snaps_dir']) == 2, 5)
    check.eq([c['args'] for c in calls() if c['name'] == 'open_snaps_dir'], [{'dir': None}, {'dir': scratch}], 'open_snaps_dir')
    time.sleep(0.5)
    check.eq(status(), 'Cloud: manual token in use.', 'no message on success')
    blocker = os.path.join(scratch, 'a-file')
    open(blocker, 'w').close()
    type_into('saveDir', os.path.join(blocker, 'sub'))
    click('openDir')
    check.true(wait_status('Open folder failed: '), f'failure shown ({status()})')

    def pickers():  # the shown folder pickers' window ids
        return subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', 'Qelvory save folder'],
                              capture_output=True, text=True).stdout.split()

    def open_picker():
        """📁 Change… with '/old' stored; the picker's window id, activated, or None."""
        reload_main({'qelvory.saveDir': '/old'})
        click('changeDir')
        picker = wait_until(pickers, 10)
        check.true(picker, 'the folder picker titled "Qelvory save folder" opened')
        if not picker:
            return None
        xdotool('windowactivate', '--sync', picker[-1])
        return picker[-1]

    case('📁 Change…: a folder chosen in the real picker is filled in, stored and named')
    chosen = os.path.join(scratch, 'chosen')
    os.makedirs(chosen, exist_ok=True)
    if open_picker():
        # As a person does: to a folder (the picker opens on its recent files, where a typed path
        # cannot be chosen), then the path typed into the location bar.
        time.sleep(0.3)
        xdotool('key', 'alt+Home')
        time.sleep(0.5)
        xdotool('key', 'ctrl+l')
        time.sleep(0.3)
        xdotool('type', '--delay', '10', chosen)
        time.sleep(0.7)
        xdotool('key', 'Return')
        until_status('Save folder: ' + chosen, 'named')
        check.eq([value('saveDir'), storage().get('qelvory.saveDir')], [chosen, chosen], 'filled in and stored')

    case('📁 Change…: the real folder picker, cancelled, changes nothing')
    if open_picker():
        xdotool('key', 'Escape')
    check.true(wait_until(lambda: not pickers(), 5), 'picker closed')
    time.sleep(0.5)
    check.eq([status(), value('saveDir'), storage().get('qelvory.saveDir')], ['Cloud: manual token in use.', '/old', '/old'],
             'cancelled: nothing changes')

    case('cards: thumbnail, meta line and the actions each record offers')
    reload_main({})
    links = [('https://up.example/i/abc', 'dt'), ('https://up.example/i/def', None), ('javascript:alert(1)', '')]
    newest = list(reversed(shots))
    for path, (url, token) in zip(newest, links):
        check.eq(invoke('set_remote_url', {'path': path, 'url': url, 'deleteToken': token}), [True, None], f'{url} recorded')
    reload_main()
    common = [['BUTTON', 'Open', '', None, ''], ['BUTTON', '✏️', 'Annotate (arrow / box / blur / pen)', None, '']]
    got = cards()
    check.eq([c['img'] for c in got], [[file_url(p), 'lazy', 'Click to open full size'] for p in newest], 'thumbnails')
    check.eq([c['actions'] for c in got], [
        [['BUTTON', 'Copy link', '', None, ''], *common, ['A', '↗', '', 'https://up.example/i/abc', '_blank'],
         ['BUTTON', '☁🗑', 'Delete from cloud (keeps local file)', None, '']],
        [['BUTTON', 'Copy link', '', None, ''], *common, ['A', '↗', '', 'https://up.example/i/def', '_blank']],
        # A link that is no web address is shown but not live.
        [['BUTTON', 'Copy link', '', None, ''], *common, ['A', '↗', '', None, '_blank']],
    ], 'actions')
    # What a screen reader says of each control: the engine's own accessible role and name.
    EDIT = ['button', 'Annotate (arrow / box / blur / pen)']
    LINK = 'Open link in browser'
    app.window(MAIN)
    check.eq([[[a.aria_role, a.accessible_name] for a in app.driver.find_elements(By.CSS_SELECTOR, f'#grid > .card:nth-child({n}) .actions > *')]
              for n in (1, 2, 3)], [
        [['button', 'Copy link'], ['button', 'Open'], EDIT, ['link', LINK], ['button', 'Delete from cloud (keeps local file)']],
        [['button', 'Copy link'], ['button', 'Open'], EDIT, ['link', LINK]],
        # Without an address the element is no link, but it keeps its name.
        [['button', 'Copy link'], ['button', 'Open'], EDIT, ['group', LINK]],
    ], 'accessible roles and names')
    check.eq(el('status').aria_role, 'status', 'the status line is a live region')
    with sqlite3.connect(history_db) as db:
        created = db.execute('select created_at from snaps where path = ?', (newest[0],)).fetchone()[0]
    when = js('return new Date(arguments[0]).toLocaleString()', created)
    check.eq(got[0]['meta'], [f'160×140 · {when}'], 'meta line')
    check.eq(js("return getComputedStyle(document.querySelector('#grid .card img')).cursor"), 'zoom-in', 'zoom cursor')
    check.true(js("return [...document.querySelectorAll('#grid img')].every((i) => i.complete && i.naturalWidth > 0)"),
               'the thumbnails load through the file scheme')
    card_button(2, 'Copy link').click()
    until_status('Link copied: https://up.example/i/def', 'copied')
    check.eq(clipboard(), 'https://up.example/i/def', 'the clipboard holds the link')
    for path in newest:
        invoke('clear_remote_url', {'path': path})

    case('grid: events reload it; a failed reload keeps the cards')
    reload_main()
    app.mark()
    app.emit('qelvory:edited', {'path': newest[0]})
    check.true(app.wait_line('[page] history 3', 5), 'reloaded on qelvory:edited')
    until_status('Edit saved.', 'edit saved')
    # Another process holds the database: the back end's read fails.
    lock = sqlite3.connect(history_db, isolation_level=None, timeout=1)
    lock.execute('BEGIN EXCLUSIVE')
    try:
        app.mark()
        app.emit('qelvory:new-snap', {'path': '/p/2024-05/snap_b.png', 'width': 10, 'height': 20, 'clipboard': False})
        check.true(wait_status('History error: ', 20), f'history error shown ({status()})')
        check.true('Saved 10×20 to /p/2024-05/snap_b.png (clipboard copy failed — file is safe).' in said(), 'clipboard failure named')
        check.eq(len(cards()), 3, 'the cards stay')
    finally:
        lock.rollback()
        lock.close()
    app.mark()
    app.emit('qelvory:new-snap', {'path': '/p/x.png', 'width': 10, 'height': 20})
    check.true(app.wait_line('[page] history 3', 5), 'reloaded on qelvory:new-snap')
    until_status('Saved 10×20 — image in clipboard. File: /p/x.png', 'saved message without a clipboard field')

    case('hotkey at load')
    holder = hold_key(['alt+shift', 's'])
    load_cases = [
        ('nothing stored: the default', {}, 'ctrl-shift-s', ['ctrl-shift-s', 0]),
        ('a stored preset', {'qelvory.hotkey': 'ctrl-shift-a'}, 'ctrl-shift-a', ['ctrl-shift-a', 1]),
        # Ids are exact: a stored id that matches no option leaves the select empty and sends ''.
        ('an unknown id', {'qelvory.hotkey': 'PrintScreen'}, '', ['', -1]),
        ('a stored empty text is a value, not absent', {'qelvory.hotkey': ''}, '', ['', -1]),
    ]
    for name, values, sent, shown in load_cases:
        case(f'hotkey at load: {name}')
        reload_main(values)
        check.eq([c for c in calls() if c['name'] == 'set_hotkey_preset'],
                 [{'name': 'set_hotkey_preset', 'args': {'preset': sent}}], 'sent')
        check.eq(preset(), shown, 'shown')
        check.eq([m for m in said() if m.startswith('Hotkey')], [], 'no message')
        check.eq(storage().get('qelvory.hotkey'), values.get('qelvory.hotkey'), 'defaults are never written')

    case('hotkey at load: a combination another program holds shows "Hotkey: " and the back end\'s text')
    reload_main({'qelvory.hotkey': 'alt-shift-s'})
    taken = [m for m in said() if m.startswith('Hotkey: ')]
    check.true(len(taken) == 1 and 'alt-shift-s' in taken[0], f'failure shown ({taken})')

    change_cases = [
        ('success stores the id and names the option', {}, 'ctrl-shift-a', 'Hotkey set: Ctrl + Shift + A', 'ctrl-shift-a'),
        ('the backquote label', {'qelvory.hotkey': 'printscreen'}, 'alt-ctrl-backquote', 'Hotkey set: Alt + Ctrl + `',
         'alt-ctrl-backquote'),
        ('back to the default', {'qelvory.hotkey': 'printscreen'}, 'ctrl-shift-s', 'Hotkey set: Ctrl + Shift + S (default)',
         'ctrl-shift-s'),
        ('failure keeps the previous id stored', {'qelvory.hotkey': 'ctrl-shift-a'}, 'alt-shift-s', 'Hotkey failed: ', 'ctrl-shift-a'),
        ('failure with nothing stored writes nothing', {}, 'alt-shift-s', 'Hotkey failed: ', None),
    ]
    for name, values, to, said_text, stored in change_cases:
        case(f'hotkey change: {name}')
        reload_main(values)
        app.mark()
        Select(el('hotkeyPreset')).select_by_value(to)
        check.true(wait_status(said_text, 5), f'status ({status()})')
        check.eq(calls()[-1:], [{'name': 'set_hotkey_preset', 'args': {'preset': to}}], 'sent')
        check.eq(preset()[0], to, 'the select keeps the new choice')
        check.eq(storage().get('qelvory.hotkey'), stored, 'stored id')
        if said_text == 'Hotkey set: Ctrl + Shift + A':
            # The back end took the new combination: pressing it opens the overlay.
            xdotool('key', 'ctrl+shift+a')
            check.true(wait_until(overlay_shown, 5), 'Ctrl+Shift+A opens the overlay')
            invoke('cancel_selection')
            wait_until(lambda: not overlay_shown(), 5)
    holder.terminate()
    holder.wait()

    def entry_on():
        os.makedirs(AUTOSTART_DIR, exist_ok=True)
        invoke('set_autostart', {'enable': True})

    def entry_off():
        if os.path.isdir(AUTOSTART_DIR) and not os.path.isdir(AUTOSTART_ENTRY) and os.path.exists(AUTOSTART_ENTRY):
            os.remove(AUTOSTART_ENTRY)

    def entry_folder():
        entry_off()
        shutil.rmtree(AUTOSTART_ENTRY, ignore_errors=True)
        os.makedirs(os.path.join(AUTOSTART_ENTRY, 'x'))

    def restore_autostart():
        if os.path.isfile(AUTOSTART_DIR):
            os.remove(AUTOSTART_DIR)
        if os.path.isdir(AUTOSTART_ENTRY):
            shutil.rmtree(AUTOSTART_ENTRY)
        os.makedirs(AUTOSTART_DIR, exist_ok=True)
        entry_off()

    is_cases = [('true ticks the box', entry_on, True), ('false leaves it unticked', entry_off, False),
                ('a failure leaves it unticked, silently', entry_folder, False)]
    for name, arrange, want in is_cases:
        case(f'is_autostart at load: {name}')
        arrange()
        reload_main({})
        check.eq(checked(), want, 'box')
        check.eq([m for m in said() if m.startswith('Auto-start')], [], 'no message')
        restore_autostart()

    def autostart_dir_is_file():
        shutil.rmtree(AUTOSTART_DIR, ignore_errors=True)
        open(AUTOSTART_DIR, 'w').close()

    toggle_cases = [
        ('on', entry_off, None, True, 'Auto-start ON — check ~/.config/autostart/Qelvory.desktop.'),
        ('off', entry_on, None, False, 'Auto-start OFF.'),
        ('failing on turns the box back off', entry_off, autostart_dir_is_file, False, 'Auto-start failed: '),
        # A folder where the entry is: it cannot be removed.
        ('failing off turns the box back on', entry_on, entry_folder, True, 'Auto-start failed: Is a directory (os error 21)'),
    ]
    for name, before, break_it, want, text in toggle_cases:
        case(f'autoStart toggle: {name}')
        before()
        reload_main({})
        start = checked()
        if break_it:
            break_it()
        app.mark()
        click('autoStart')
        check.true(wait_status(text, 5), f'status ({status()})')
        check.eq(calls()[-1:], [{'name': 'set_autostart', 'args': {'enable': not start}}], 'sent')
        check.eq(checked(), want, 'box')
        if not break_it:
            check.eq(os.path.isfile(AUTOSTART_ENTRY), want, 'the entry file follows the box')
        restore_autostart()

    case('keyboard: Tab walks the controls in document order; arrows and space work them')
    reload_main({})
    js('document.activeElement && document.activeElement.blur()')
    order = []
    for _ in range(16):
        ActionChains(app.driver).send_keys(Keys.TAB).perform()
        order.append(js('return document.activeElement.id'))
    check.eq(order, ['snapBtn', 'gifBtn', 'uploadUrl', 'expiry', 'hotkeyPreset', 'uploadToken', 'genToken', 'copySrvCmd',
                     'testConn', 'reconnectCloud', 'saveDir', 'changeDir', 'openDir', 'autoUpload', 'copyLink', 'autoStart'],
             'Tab order')
    app.mark()
    js('hotkeyPreset.focus()')
    ActionChains(app.driver).send_keys(Keys.ARROW_DOWN).perform()
    until_status('Hotkey set: Ctrl + Shift + A', 'arrow down on the hotkey select')
    js('autoStart.focus()')
    ActionChains(app.driver).send_keys(Keys.SPACE).perform()
    wait_status('Auto-start ON')
    check.eq(calls()[-2:], [{'name': 'set_hotkey_preset', 'args': {'preset': 'ctrl-shift-a'}},
                            {'name': 'set_autostart', 'args': {'enable': True}}], 'commands')
    restore_autostart()
    invoke('set_hotkey_preset', {'preset': 'ctrl-shift-s'})

    case('cards: a file that is no image, a record gone from the history and a file gone report their failures')
    reload_main({})
    # A thumbnail that loads opens the file with the system's viewer.
    xdg_log = os.path.join(log_dir, 'xdg-open.log')
    app.driver.find_element(By.CSS_SELECTOR, '#grid > .card:nth-child(1) img').click()
    check.true(wait_until(lambda: os.path.exists(xdg_log) and newest[0] in open(xdg_log).read(), 5),
               'a click on the thumbnail opens the file')
    # The third card's file holds no image any more: its thumbnail cannot load.
    with open(newest[2], 'rb') as f:
        kept = f.read()
    with open(newest[2], 'wb') as f:
        f.write(b'not an image')
    reload_main()
    check.until(lambda: [c['first'] for c in cards()], ['', '', 'Preview blocked: ' + newest[2]], 'preview blocked')
    with open(newest[2], 'wb') as f:
        f.write(kept)
    # Taken out of the history behind the page's back: the shell no longer opens the file.
    with sqlite3.connect(history_db) as db:
        db.execute('delete from snaps where path = ?', (newest[0],))
    card_button(1, 'Open').click()
    until_status('Open failed: Not allowed to open path ' + newest[0], 'open failure shown')
    # Deleted after the grid showed it.
    os.remove(newest[1])
    app.mark()
    card_button(2, '✏️').click()
    until_status('Editor failed: file no longer exists', 'editor failure shown')
    check.eq([c for c in calls() if c['name'] == 'open_editor'], [{'name': 'open_editor', 'args': {'path': newest[1]}}],
             'open_editor with the path')

    case('bridge: a raw message nested 50,000 deep is an argument error, and the program answers on')
    app.window(MAIN)
    answer = app.driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      const deep = '['.repeat(50000) + ']'.repeat(50000);
      window.webkit.messageHandlers.qelvory
        .postMessage('{"kind":"invoke","name":"get_history","args":{"limit":' + deep + '}}')
        .then((r) => done(['answered', r]), (e) => done(['refused', e instanceof Error ? e.message : String(e)]));""")
    check.eq(answer, ['refused', 'invalid args `limit` for command `get_history`: nested deeper than 64 levels'],
             'an argument error')
    check.eq(invoke('get_history', {'limit': 1})[0], True, 'the program answers the next call')

    # A file the back end must leave alone, each: the page says what is wrong and where the file is;
    # a capture says it is saved but not in the history, in the status line and a notification.
    def damaged(db_path):
        with sqlite3.connect(db_path) as db:
            db.execute('CREATE TABLE snaps (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, '
                       'created_at TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, remote_url TEXT, '
                       'delete_token TEXT)')
            db.executemany('INSERT INTO snaps (path, created_at, width, height) VALUES (?, ?, 1, 1)',
                           [(f'/gone/{"x" * 40}{i}.png', 'c') for i in range(300)])
        with open(db_path, 'r+b') as f:
            f.seek(4 * 4096)
            f.write(b'\xa5' * 4096)

    def newer(db_path):
        with sqlite3.connect(db_path) as db:
            db.execute('CREATE TABLE snaps (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, '
                       'created_at TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, remote_url TEXT, '
                       'delete_token TEXT, album TEXT)')
            db.execute('PRAGMA user_version = 7')

    def foreign(db_path):
        with sqlite3.connect(db_path) as db:
            db.execute('CREATE TABLE snaps (id INTEGER PRIMARY KEY, title TEXT, taken INTEGER)')
            db.execute("INSERT INTO snaps (title, taken) VALUES ('beach', 1)")

    left = ' and is left as it is: ' + history_db
    problem_cases = [
        ('a damaged page', damaged, 'the history database is damaged (database disk image is malformed)' + left),
        ('a newer schema', newer, 'the history database is from a newer version of Qelvory (schema version 7)' + left),
        ("another program's table", foreign, "the history database has a table snaps that is not Qelvory's" + left),
    ]
    kept_db = history_db + '.kept'
    os.rename(history_db, kept_db)
    dunst_log = os.path.join(log_dir, 'dunst.out')
    try:
        for name, make, problem in problem_cases:
            case(f'history: {name} is named with its file and left as it is')
            if os.path.exists(history_db):
                os.remove(history_db)
            make(history_db)
            with open(history_db, 'rb') as f:
                before = f.read()
            reload_main({})
            until_status('History error: ' + problem, 'the page names the problem and the file')
            shot = capture((120, 120), (300, 260))
            saved = f'Saved 180×140 — image in clipboard. File: {shot} — not added to the history: {problem}'
            until_status(saved, 'the capture says it is not in the history')
            # The body goes as markup to a service that reads markup (dunst does), escaped as GLib escapes it.
            told = f'not added to the history: {problem}'
            escaped = told.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace("'", '&apos;')
            told_ok = wait_until(lambda: os.path.exists(dunst_log) and escaped in open(dunst_log, errors='replace').read(), 5)
            check.true(told_ok, 'and so does a notification')
            if not told_ok and os.path.exists(dunst_log):
                check.log('dunst saw: ' + open(dunst_log, errors='replace').read()[-2500:])
            check.true(shot and os.path.exists(shot), 'the capture is saved')
            with open(history_db, 'rb') as f:
                check.true(f.read() == before, 'the file is unchanged')
            if make is foreign:
                with sqlite3.connect(history_db) as db:
                    check.eq([r[1] for r in db.execute('PRAGMA table_info(snaps)')], ['id', 'title', 'taken'],
                             "the other program's columns")
    finally:
        os.remove(history_db)
        os.rename(kept_db, history_db)
    case('token field: 44 quick input events, one a character, store the whole token, 20 times out of 20')
    reload_main({})
    stored = []
    for trial in range(20):
        token = base64.b64encode(os.urandom(32)).decode()
        app.window(MAIN)
        stored.append(app.driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          const token = arguments[0];
          const field = document.getElementById('uploadToken');
          for (let i = 1; i <= token.length; i++) {
            field.value = token.slice(0, i);
            field.dispatchEvent(new Event('input', { bubbles: true }));
          }
          bridge.tokens.get('qelvory.uploadToken').then((v) => done(v === token), (e) => done(String(e)));""", token))
    check.eq(stored, [True] * 20, 'the stored token is the whole field each time')
    reload_main(token=None)
    check.eq(value('uploadToken') == token, True, 'the next load fills the field with the whole token')

    case('file reads: the web engine\'s own folder is refused, its page storage file among it')
    engine = os.path.join(os.environ['XDG_DATA_HOME'], 'com.qelvory.app', 'EBWebView')
    local_storage = os.path.join(engine, 'data', 'localstorage', 'qelvory_app_0.localstorage')
    cached = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(engine, 'cache')) for f in files)[:1]
    check.true(os.path.isfile(local_storage) and cached, f'the engine keeps its data and cache there ({cached})')
    check.eq(os.path.exists(os.path.join(os.environ['XDG_DATA_HOME'], 'com.qelvory.app', 'localstorage')), False,
             'nothing of it straight in the data folder')
    for path in [local_storage] + cached:
        app.window(MAIN)
        got = app.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'bridge.readFileBytes(arguments[0]).then((b) => done("read " + b.length), (e) => done(String(e)));', path)
        check.eq(got, 'forbidden path: ' + path, f'bridge.readFileBytes of {os.path.relpath(path, engine)}')

    case('a shell service the table does not grant is refused by name, and does not run')
    target = os.path.join(scratch, 'written-by-a-page.txt')
    for kind in ['writeFile', 'globalShortcutRegister', 'updaterCheck']:
        app.window(MAIN)
        got = app.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'window.webkit.messageHandlers.qelvory.postMessage(JSON.stringify({ kind: arguments[0], path: arguments[1],'
            ' contents: "x", shortcut: "Ctrl+Q" })).then((r) => done("answered " + r),'
            ' (e) => done(e instanceof Error ? e.message : String(e)));', kind, target)
        check.eq(got, f'Command {kind} not allowed by ACL', f'a raw "{kind}" message')
    check.eq(os.path.exists(target), False, 'no file written')

    check.eq(page_errors(), [], 'no page errors')

    case('page storage an earlier version kept straight in the data folder moves to the engine\'s folder at start')
    set_storage({'qelvory.saveDir': '/kept/over/the/move', 'qelvory.expiry': '604800'})
    app.quit()
    data = os.path.join(os.environ['XDG_DATA_HOME'], 'com.qelvory.app')
    # The layout of that version: the engine's entries straight in the per-application data folder.
    for name in os.listdir(os.path.join(engine, 'data')):
        os.rename(os.path.join(engine, 'data', name), os.path.join(data, name))
    shutil.rmtree(engine)
    app = App(binary, log_dir, env={'QELVORY_E2E_PAGE_SCRIPT': SAID_SCRIPT})
    check.until(lambda: [value('saveDir'), value('expiry')], ['/kept/over/the/move', '604800'], 'the settings are kept', 15)
    check.eq([os.path.isfile(local_storage), os.path.exists(os.path.join(data, 'localstorage'))], [True, False],
             'page storage now in the engine\'s folder')
except Exception as e:  # a broken driver or page: report it as a failure, with what the app printed
    check.count += 1
    check.log(f'FAIL: {check.case}: {type(e).__name__}: {e}')
    try:
        subprocess.run(['import', '-window', 'root', os.path.join(log_dir, 'main-page-at-error.png')], timeout=10)
    except Exception:
        pass
finally:
    try:
        subprocess.run(['import', '-window', 'root', os.path.join(log_dir, 'main-page-end.png')], timeout=10)
    except Exception:
        pass
    app.quit()

check.log(f'{check.count} failed checks')
sys.exit(1 if check.count else 0)
