"""The annotation editor page in the real program, driven through WebKitWebDriver: the engine's own
pointer events on the canvas, the real bridge and back end (captures from the history, save_edited
writing the file), the project's upload server on 127.0.0.1.

Run by test_editor_page.sh under its private desktop. Arguments: the program, the log folder, the
upload server's address, its data folder, the history database.
"""
import json
import math
import os
import sqlite3
import sys
import time
import urllib.request

from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.mouse_button import MouseButton
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import png_check
from webkit_pages import App, Failures, wait_until, xdotool

binary, log_dir, server_url, server_data, history_db = sys.argv[1:6]
MAIN, OVERLAY, EDITOR = 'Qelvory', 'Qelvory Selector', 'Qelvory Editor'
RED = [255, 59, 48, 255]
UPLOAD_URL = server_url + '/upload'

check = Failures()
app = App(binary, log_dir)


def case(name):
    check.case = name
    check.log(f'--- {name}')


def js(script, *args):
    app.window(EDITOR)
    return app.js(script, *args)


def status():
    return js("return document.getElementById('status').textContent")


def wait_status(start, seconds=15):
    return wait_until(lambda: status().startswith(start), seconds)


def calls():
    return app.calls('editor')


def click(element_id):
    app.window(EDITOR)
    app.driver.find_element(By.ID, element_id).click()


def tool(name):
    app.window(EDITOR)
    app.driver.find_element(By.CSS_SELECTOR, f'[data-tool="{name}"]').click()


def set_width(w):
    js('document.getElementById("width").value = String(arguments[0])', w)


def pixel(x, y):
    return js('return [...cv.getContext("2d").getImageData(arguments[0], arguments[1], 1, 1).data]', x, y)


def picture():
    """A digest of every canvas pixel, to tell whether the picture changed."""
    return js("""const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
        let h = 0; for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]) >>> 0;
        return `${cv.width}x${cv.height}:${h}`;""")


def at(x, y):
    """The page point of canvas pixel (x, y)."""
    return js("""const r = cv.getBoundingClientRect();
        return [r.left + (arguments[0] + 0.5) * r.width / cv.width, r.top + (arguments[1] + 0.5) * r.height / cv.height];""", x, y)


def drag(frm, to, button=MouseButton.LEFT, steps=4, wiggle=0):
    """A drag between two canvas pixels through a few moves, as a hand makes it."""
    (x0, y0), (x1, y1) = at(*frm), at(*to)
    ab = ActionBuilder(app.driver)
    p = ab.pointer_action
    p.move_to_location(int(x0), int(y0))
    p.pointer_down(button)
    for i in range(1, steps + 1):
        p.move_to_location(int(x0 + (x1 - x0) * i / steps), int(y0 + (y1 - y0) * i / steps))
    for _ in range(wiggle):
        p.move_to_location(int(x1) + 10, int(y1) + 10)
        p.move_to_location(int(x1), int(y1))
    p.pointer_up(button)
    ab.perform()


def click_at(x, y):
    px, py = at(x, y)
    ab = ActionBuilder(app.driver)
    ab.pointer_action.move_to_location(int(px), int(py)).pointer_down(MouseButton.LEFT).pointer_up(MouseButton.LEFT)
    ab.perform()


def editor_shown():
    app.window(EDITOR)
    return app.js('return document.visibilityState') == 'visible'


def overlay_shown():
    app.window(OVERLAY)
    return app.js('return document.visibilityState') == 'visible'


def capture(start, end):
    """A capture of the screen's pattern, by the hotkey and a drag: a record in the history."""
    app.mark()
    xdotool('key', 'ctrl+shift+s')
    wait_until(overlay_shown, 10)
    app.window(OVERLAY)
    wait_until(lambda: app.js("return !!frozen.getAttribute('src') && frozen.complete"), 10)
    app.drag(start, end)
    app.up()
    check.true(app.wait_line('[qelvory] saved ', 10), 'the back end saved the capture')
    wait_until(lambda: not overlay_shown(), 5)
    saved = [line[len('[qelvory] saved '):] for line in app.lines() if line.startswith('[qelvory] saved ')]
    return saved[-1] if saved else None


def gif_capture(start, end):
    """A 3-second GIF, started as the main page's 🎬 GIF starts it; its path from the history."""
    app.mark()
    app.invoke_from(MAIN, 'start_gif_selection')
    wait_until(overlay_shown, 10)
    app.window(OVERLAY)
    wait_until(lambda: app.js("return !!frozen.getAttribute('src') && frozen.complete"), 10)
    app.drag(start, end)
    app.up()
    check.true(app.wait_line('[qelvory] gif ', 5) and app.wait_line(' frames, ', 10), 'the GIF was recorded')
    with sqlite3.connect(history_db) as db:
        row = wait_until(lambda: db.execute("select path from snaps where path like '%.gif'").fetchone(), 5)
    return row[0] if row else None


def open_editor(path):
    """✏️ as the main page sends it; back once the editor shows the image (or says why not)."""
    app.mark()
    check.eq(app.invoke_from(MAIN, 'open_editor', {'path': path}), [True, None], 'open_editor')
    wait_until(editor_shown, 10)
    wait_until(lambda: not status().startswith('Loading'), 10)
    app.mark()


def stored(key, value):
    js('localStorage.setItem(arguments[0], arguments[1])', key, value)


def set_token(token):
    app.window(EDITOR)
    return app.driver.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        "bridge.tokens.set('qelvory.uploadToken', arguments[0]).then(() => done(true), (e) => done(String(e)));", token)


def register():
    req = urllib.request.Request(server_url + '/register', data=json.dumps({'device_id': 'e2e0' * 6}).encode(),
                                 headers={'Content-Type': 'application/json'}, method='POST')
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)['token']


def server_meta(link):
    with open(os.path.join(server_data, 'images', link.rsplit('/i/', 1)[1] + '.json'), encoding='utf-8') as f:
        return json.load(f)


def db_row(path):
    with sqlite3.connect(history_db) as db:
        return db.execute('select remote_url, delete_token is not null from snaps where path = ?', (path,)).fetchone()


def file_pixel(path, x, y):
    _, _, rows = png_check.decode(path)
    return list(rows[y][x])


try:
    app.window(EDITOR)
    # Captures of the pattern on the screen: 400 x 300, and one larger than the editor window.
    img = capture((200, 150), (600, 450))
    big = capture((100, 60), (1700, 1060))
    check.true(img and big, f'captures saved ({img}, {big})')
    gif = gif_capture((700, 500), (764, 548))
    check.true(gif and gif.endswith('.gif'), f'GIF saved ({gif})')

    case('loading: nothing loaded yet, no saving')
    app.mark()
    for button in ('save', 'saveUpload'):
        click(button)
        check.until(status, 'No image loaded.', f'{button} without an image')
    check.eq(calls(), [], 'no command')

    case('document: title, bar in order, the default canvas')
    check.eq(app.driver.title, EDITOR, 'title')
    doc = js("""return {
      lang: document.documentElement.lang,
      bar: [...document.getElementById('bar').children].map((el) => [el.id || el.dataset.tool, el.tagName === 'INPUT' ? el.type : el.textContent, el.className, el.title]),
      width: ['min', 'max', 'value'].map((k) => document.getElementById('width')[k]),
      color: document.getElementById('color').value,
      canvas: [cv.width, cv.height, cv.parentElement.id],
      module: [document.querySelector('script').type, document.querySelector('script').getAttribute('src')],
    }""")
    check.eq(doc, {
        'lang': 'en',
        'bar': [
            ['arrow', '➤ Arrow', 'active', ''], ['box', '▢ Box', '', ''], ['blur', '🌫 Blur', '', ''], ['pen', '✏ Pen', '', ''],
            ['color', 'color', '', 'Color'], ['width', 'range', '', 'Line width'],
            ['undo', '↩ Undo', '', ''], ['save', '💾 Save', 'primary', ''], ['saveUpload', '💾+☁ Save & Upload', 'primary', ''],
            ['close', '✕ Close', '', ''], ['status', 'No image loaded.', '', ''],
        ],
        'width': ['2', '12', '4'],
        'color': '#ff3b30',
        'canvas': [300, 150, 'stage'],
        'module': ['module', 'editor.js'],
    }, 'document')
    tool('blur')
    check.eq(js("return [...document.querySelectorAll('[data-tool]')].filter((b) => b.classList.contains('active')).map((b) => b.dataset.tool)"),
             ['blur'], 'one active tool')
    tool('arrow')

    case('keyboard: Tab and Shift+Tab walk the bar, the colour input among them; the status line is announced')
    js('document.activeElement && document.activeElement.blur()')
    focused = "const a = document.activeElement; return a.id || a.dataset.tool || a.tagName"
    bar = ['arrow', 'box', 'blur', 'pen', 'color', 'width', 'undo', 'save', 'saveUpload', 'close']
    forward = []
    for _ in bar:
        ActionChains(app.driver).send_keys(Keys.TAB).perform()
        forward.append(js(focused))
    check.eq(forward, bar, 'Tab order')
    backward = []
    for _ in bar[1:]:
        ActionChains(app.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        backward.append(js(focused))
    check.eq(backward, bar[-2::-1], 'Shift+Tab order')
    app.window(EDITOR)
    check.eq(app.driver.find_element(By.ID, 'status').aria_role, 'status', 'the status line is a live region')

    case('loading: size message; a load failure keeps the picture and allows no drawing or saving')
    open_editor(img)
    check.eq(status(), '400×300 — pick a tool and drag.', 'size message')
    check.eq(js('return [cv.width, cv.height]'), [400, 300], 'canvas size')
    # The canvas shows the capture: the pattern's pixel (200, 150) codes its own position.
    r, g, b, _ = pixel(0, 0)
    check.eq([r | (b & 15) << 8, g | (b >> 4) << 8], [200, 150], 'the capture is on the canvas')
    loaded = picture()
    missing = os.path.join(os.path.dirname(img), 'gone.png')
    app.emit('qelvory:edit', {'path': missing})
    check.until(status, 'Load failed: ' + missing, 'load failure')
    check.eq(picture(), loaded, 'the canvas keeps what it showed')
    drag((10, 10), (100, 100))
    check.eq(picture(), loaded, 'no drawing without an image')
    for button in ('save', 'saveUpload'):
        click(button)
        check.until(status, 'No image loaded.', f'{button} after a failed load')
    check.eq(calls(), [], 'no command')

    case('arrow head is max(10, 3 × width) long on both sides, π/7 off the shaft')
    open_editor(img)
    js("""window.__path = [];
      const proto = CanvasRenderingContext2D.prototype;
      for (const op of ['moveTo', 'lineTo']) {
        const orig = proto[op];
        proto[op] = function (x, y) { window.__path.push([op, x, y]); return orig.call(this, x, y); };
      }""")
    for width, length in [(2, 10), (3, 10), (4, 12), (12, 36)]:
        set_width(width)
        js('window.__path = []')
        drag((50, 200), (250, 100))
        path = js('return window.__path.slice(-5)')
        check.eq([p[0] for p in path], ['moveTo', 'lineTo', 'moveTo', 'lineTo', 'lineTo'], f'width {width}: path')
        if len(path) == 5:
            (_, sx, sy), (_, tx, ty), tip, (_, ax, ay), (_, bx, by) = path
            check.eq(tip[1:], [tx, ty], f'width {width}: head starts at the tip')
            shaft = math.atan2(ty - sy, tx - sx)
            sides, lengths = [], []
            for hx, hy in ((ax, ay), (bx, by)):
                lengths.append(round(math.hypot(tx - hx, ty - hy), 9))
                d = math.atan2(ty - hy, tx - hx) - shaft
                sides.append(round(math.atan2(math.sin(d), math.cos(d)), 9))
            check.eq(lengths, [length, length], f'width {width}: head length')
            check.eq(sides, [round(-math.pi / 7, 9), round(math.pi / 7, 9)], f'width {width}: head angles')
    set_width(4)

    case('16 strokes give 15 undos; the first stroke stays; a new load empties the stack')
    open_editor(img)
    tool('box')
    loaded = picture()
    for i in range(16):
        drag((10 + i * 20, 20), (20 + i * 20, 60))
    check.eq([pixel(10, 40), pixel(30, 40)], [RED, RED], 'the first two strokes drawn')
    undone = 0
    for _ in range(15):
        click('undo')
        undone += status() == 'Undone.'
    check.eq(undone, 15, '15 undos say "Undone."')
    check.eq(pixel(10, 40), RED, 'the first stroke stays')
    check.true(pixel(30, 40) != RED, 'the second stroke is undone')
    after_undos = picture()
    check.true(after_undos != loaded, 'the picture still has the first stroke')
    click('undo')
    check.eq(picture(), after_undos, 'an empty stack does nothing')
    drag((100, 100), (150, 150))
    open_editor(img)
    reloaded = picture()
    click('undo')
    check.eq([status(), picture()], ['400×300 — pick a tool and drag.', reloaded], 'nothing to undo after a load')

    case('a right-button press pushes nothing; a click without movement pushes one entry')
    tool('box')
    drag((50, 50), (150, 150), button=MouseButton.RIGHT)
    # The engine's context menu, should one open, would take the next input.
    xdotool('key', 'Escape')
    check.eq(picture(), reloaded, 'the right button draws nothing')
    click('undo')
    check.eq(status(), '400×300 — pick a tool and drag.', 'nothing to undo')
    click_at(80, 80)
    check.eq(picture(), reloaded, 'a click draws nothing')
    click('undo')
    check.eq([status(), picture()], ['Undone.', reloaded], 'a click pushed one entry')

    case('blur: 2 pixels or less changes nothing; a real one blurs only its region and keeps its outline')
    open_editor(img)
    tool('blur')
    loaded = picture()
    for frm, to in [((100, 100), (102, 180)), ((100, 100), (180, 102)), ((150, 150), (148, 148))]:
        drag(frm, to)
        check.eq(picture(), loaded, f'{frm} → {to} changes nothing')
    # Just outside the outline; inside, the row where the pattern's green wraps (screen row 256),
    # which a blur must change.
    near = [(183, 130), (140, 163), (97, 120), (120, 97)]
    outside = [pixel(x, y) for x, y in near]
    inside = pixel(140, 106)
    drag((100, 100), (180, 160), steps=8)
    check.true(pixel(140, 106) != inside, 'the region is blurred')
    check.eq([pixel(x, y) for x, y in near], outside, 'the blur stays inside its rectangle')
    once = picture()
    click('undo')
    drag((100, 100), (180, 160), wiggle=5)
    check.eq(picture(), once, 'dragging on does not blur further')

    case('a box dragged either way covers the same pixels')
    open_editor(img)
    tool('box')
    drag((60, 50), (220, 170))
    forward = picture()
    click('undo')
    drag((220, 170), (60, 50))
    check.eq(picture(), forward, 'same picture')

    case('a large capture is shown scaled down and strokes land under the pointer')
    open_editor(big)
    check.eq(status(), '1600×1000 — pick a tool and drag.', 'size message')
    shown = js('const r = cv.getBoundingClientRect(); return [r.width, r.height]')
    check.true(shown[0] < 1600 and shown[1] < 1000, f'shown at {shown}')
    tool('pen')
    set_width(12)
    drag((400, 500), (1200, 500), steps=10)
    check.eq([pixel(x, 500) for x in (420, 800, 1180)], [RED] * 3, 'the pen line under the pointer')
    check.true(pixel(800, 560) != RED, 'and nowhere else')
    set_width(4)

    case('save writes the canvas as PNG over the capture; the main page hears of it; a failure is shown')
    open_editor(img)
    tool('box')
    drag((10, 10), (60, 60))
    os.system(f'import -window root {log_dir}/editor-with-box.png 2>/dev/null')
    app.mark()
    click('save')
    check.true(wait_status('Saved.', 10), f'saved ({status()})')
    sent = calls()
    check.eq([c['name'] for c in sent], ['save_edited'], 'save_edited')
    check.eq(sent[0]['args']['path'] if sent else None, img, 'for the capture')
    check.true(sent and sent[0]['args']['dataUrl'].startswith('data:image/png;base64,'), 'a PNG data URL')
    check.eq([png_check.decode(img)[:2], file_pixel(img, 10, 30)], [(400, 300), RED[:3]], 'the file holds the box')
    check.true(wait_until(lambda: any('main console.log: [page] history' in line for line in app.lines()), 5),
               'the main page reloaded its list')
    before = [status(), picture()]
    app.emit('qelvory:edited', {'path': img})
    check.eq([status(), picture()], before, 'qelvory:edited changes nothing here')
    # The capture's folder is gone: the file cannot be written.
    folder = os.path.dirname(img)
    os.rename(folder, folder + '.away')
    try:
        click('save')
        check.until(status, 'Save failed: save failed: No such file or directory (os error 2)', 'save failure shown')
    finally:
        os.rename(folder + '.away', folder)

    case('save & upload: the saved picture goes up with token and expiry; the link is recorded and copied')
    token = register()
    set_token(token)
    stored('qelvory.uploadUrl', UPLOAD_URL + '/')
    stored('qelvory.expiry', '3600')
    app.mark()
    click('saveUpload')
    check.true(wait_status('Uploaded: ', 20), f'uploaded ({status()})')
    text = status()
    link = text[len('Uploaded: '):-len(' (link copied)')] if text.endswith(' (link copied)') else ''
    check.true(link.startswith(server_url + '/i/'), f'a link of the server ({text})')
    check.eq([c['name'] for c in calls()], ['save_edited', 'set_remote_url'], 'commands')
    check.eq(db_row(img), (link, 1), 'the history records the link and a delete token')
    clip = wait_until(lambda: (lambda t: t if t == link else None)(
        os.popen('timeout 5 xclip -selection clipboard -o 2>/dev/null').read()), 5)
    check.eq(clip, link, 'the clipboard holds the link')
    if link:
        meta = server_meta(link)
        check.eq([meta.get('name'), meta.get('type'), meta.get('expires_at') is not None], [os.path.basename(img), 'image/png', True],
                 'name, type and expiry as sent')
        created, expires = meta.get('created_at'), meta.get('expires_at')
        if isinstance(created, (int, float)) and isinstance(expires, (int, float)):
            check.eq(expires - created, 3600 * 1000, 'the stored expiry')
        with urllib.request.urlopen(link, timeout=10) as r:
            served = r.read()
        with open(img, 'rb') as f:
            check.eq(served == f.read(), True, 'the server holds the saved file, byte for byte')

    case('save & upload: a GIF capture goes up as PNG under its own name; no expiry field when none is stored')
    js("localStorage.removeItem('qelvory.expiry')")
    open_editor(gif)
    check.eq(status(), '64×48 — pick a tool and drag.', 'the GIF is on the canvas')
    click('saveUpload')
    check.true(wait_status('Uploaded: ', 20), f'uploaded ({status()})')
    text = status()
    link = text[len('Uploaded: '):-len(' (link copied)')] if text.endswith(' (link copied)') else ''
    if link:
        meta = server_meta(link)
        check.eq([meta.get('name'), meta.get('type'), meta.get('expires_at')], [os.path.basename(gif), 'image/png', None],
                 'name, type, no expiry')
    check.eq(db_row(gif), (link, 1), 'the history records the link')
    check.eq(png_check.decode(gif)[:2], (64, 48), 'the file is now the saved PNG, whatever its name')
    open_editor(img)

    case('save & upload: a wrong token is refused with the server\'s text; a failed save uploads nothing')
    set_token('wrong')
    click('saveUpload')
    check.true(wait_status('Upload failed: ', 20), f'refused ({status()})')
    check.true('unauthorized' in status(), f'the reply body is shown ({status()})')
    set_token(token)
    uploads_before = len(os.listdir(os.path.join(server_data, 'images')))
    os.rename(folder, folder + '.away')
    try:
        app.mark()
        click('saveUpload')
        check.true(wait_status('Save failed: ', 10), f'save failure shown ({status()})')
        time.sleep(1)
        check.eq(len(os.listdir(os.path.join(server_data, 'images'))), uploads_before, 'nothing uploaded')
        check.eq([c['name'] for c in calls()], ['save_edited'], 'no set_remote_url')
    finally:
        os.rename(folder + '.away', folder)

    case('save & upload: a history that cannot record the link is an upload failure')
    lock = sqlite3.connect(history_db, isolation_level=None, timeout=1)
    lock.execute('BEGIN EXCLUSIVE')
    try:
        click('saveUpload')
        check.true(wait_status('Upload failed: ', 30), f'failure shown ({status()})')
    finally:
        lock.rollback()
        lock.close()

    case('close hides the editor')
    app.mark()
    # Through the page: the driver's own click waits for a paint that a hidden window never makes.
    js("document.getElementById('close').click()")
    check.eq(calls(), [{'name': 'close_editor', 'args': None}], 'close_editor')
    check.true(wait_until(lambda: not editor_shown(), 5), 'the window is hidden')

    errors = [line for line in app.lines() if 'CONSOLE' in line and ('ERROR' in line or 'Uncaught' in line)]
    check.eq(errors, [], 'no page errors')
except Exception as e:  # a broken driver or page: report it as a failure, with what the app printed
    check.count += 1
    check.log(f'FAIL: {check.case}: {type(e).__name__}: {e}')
finally:
    try:
        os.system(f'import -window root {log_dir}/editor-page-end.png 2>/dev/null')
    except Exception:
        pass
    app.quit()

check.log(f'{check.count} failed checks')
sys.exit(1 if check.count else 0)
