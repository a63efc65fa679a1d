"""The selector overlay page in the real program, driven through
WebKitWebDriver: the engine's own pointer and key events, the real bridge, the real back end.

Run by test_overlay_page.sh under its private desktop. Arguments: the program, the log folder, the
default save folder, a scratch folder.
"""
import os
import subprocess
import sys
import time

from webkit_pages import App, Failures, wait_until, xdotool

binary, log_dir, save_root, scratch = sys.argv[1:5]
TIP_SNAP = 'Drag to snap · Esc cancels · magnifier follows cursor'
TIP_GIF = 'Drag region for a 3s GIF · Esc cancels'
BG_SNAP = 'rgba(0, 0, 0, 0.75)'
BG_GIF = 'rgba(160, 30, 30, 0.85)'
BG_FAIL = 'rgba(160, 30, 30, 0.9)'
# 1x1 PNG, for frames the test delivers itself.
DATA_URL = ('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk'
            '+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==')

check = Failures()
app = App(binary, log_dir)
OVERLAY, MAIN = 'Qelvory Selector', 'Qelvory'


def overlay_shown():
    app.window(OVERLAY)
    return app.js('return document.visibilityState') == 'visible'


# Listeners added after the page's own: they see the page's state the moment its handler is done,
# before any later event (the engine moves the pointer again once a window hides).
WATCH = """
if (!window.__after) {
  window.__after = {};
  const seen = (what) => () => {
    window.__after[what] = ['rect', 'dims', 'mag'].filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none');
  };
  window.addEventListener('mouseup', seen('mouseup'));
  window.addEventListener('blur', seen('blur'));
}
delete window.__after.mouseup;
delete window.__after.blur;
"""


def after(what):
    return wait_until(lambda: app.js('return window.__after[arguments[0]] || null', what), 5)


def open_overlay(gif=False):
    """Opens the overlay as a user does (hotkey) or as the main page does (GIF button), and waits for
    the frozen frame from the back end."""
    app.window(OVERLAY)
    app.js("frozen.removeAttribute('src')")  # so the wait below sees this showing's frame
    if gif:
        app.invoke_from(MAIN, 'start_gif_selection')
    else:
        xdotool('key', 'ctrl+shift+s')
    app.window(OVERLAY)
    ok = wait_until(lambda: app.js("return !!frozen.getAttribute('src') && frozen.complete && frozen.naturalWidth > 0")
                    and app.look('frozen')['shown'], 10)
    check.true(ok, 'the frozen frame from the back end is shown')
    wait_until(overlay_shown, 5)
    app.js(WATCH)
    app.mark()


def close_overlay():
    app.invoke_from(MAIN, 'cancel_selection')
    app.window(OVERLAY)
    wait_until(lambda: not overlay_shown(), 5)
    app.mark()


def screen():
    return app.js('return [innerWidth, innerHeight]')


def scaled_frame(factor):
    """A frame as a HiDPI monitor's would be: `factor` physical pixels per CSS pixel."""
    w, h = screen()
    return {'data_url': DATA_URL, 'width': int(w * factor), 'height': int(h * factor)}


def popups():
    """Override-redirect windows on the screen (menus, tooltips): one "ID X Y W H" line each."""
    return subprocess.run([sys.executable, '-S', os.path.join(os.path.dirname(__file__), 'xwin.py'), 'popups'],
                          capture_output=True, text=True, timeout=20).stdout.splitlines()


def case(name):
    check.case = name
    check.log(f'--- {name}')


def tip():
    t = app.look('tip')
    return [t['text'], t['background']]


def saved_files(root):
    out = []
    for dirpath, _, names in os.walk(root):
        out += [os.path.join(dirpath, n) for n in names if n.startswith('snap_')]
    return sorted(out)


def wait_calls(n, seconds=10):
    wait_until(lambda: len(app.calls()) >= n, seconds)
    return app.calls()


try:
    app.window(OVERLAY)
    W, H = screen()

    case('document: title, elements in order, only the tip visible at first')
    check.eq(app.driver.title, OVERLAY, 'title')
    ids = app.js("return [...document.body.querySelectorAll('[id]')].map((e) => e.id)")
    check.eq(ids, ['frozen', 'shade', 'rect', 'dims', 'mag', 'magimg', 'magcross', 'magcrossv', 'tip'], 'element order')
    hidden = app.js("""return ['frozen', 'rect', 'dims', 'mag'].map((id) => {
        const el = document.getElementById(id); const keep = el.style.display; el.style.display = '';
        const d = getComputedStyle(el).display; el.style.display = keep; return [id, d]; })""")
    check.eq(hidden, [['frozen', 'none'], ['rect', 'none'], ['dims', 'none'], ['mag', 'none']], 'hidden by the style sheet')
    check.eq(tip(), [TIP_SNAP, BG_SNAP], 'snap tip')

    # Drags over a real frozen frame: on this 1920x1080 screen at scale 1, CSS and physical pixels agree.
    drag_cases = [
        ('forward drag', (100, 100), (300, 200), {'x': 100, 'y': 100, 'w': 200, 'h': 100}, '200 × 100px',
         {'left': '100px', 'top': '100px', 'width': '200px', 'height': '100px'}),
        ('reverse drag, bottom-right to top-left', (300, 200), (100, 100), {'x': 100, 'y': 100, 'w': 200, 'h': 100},
         '200 × 100px', {'left': '100px', 'top': '100px', 'width': '200px', 'height': '100px'}),
        ('reverse drag, top-right to bottom-left', (300, 100), (100, 200), {'x': 100, 'y': 100, 'w': 200, 'h': 100},
         '200 × 100px', None),
    ]
    for name, start, end, rect, label, css in drag_cases:
        case(f'drag: {name}')
        open_overlay()
        app.drag(start, end)
        check.until(lambda: app.look('dims')['text'], label, 'size label')
        dims = app.look('dims')
        r = app.look('rect')
        check.true(r['shown'], 'rectangle shown')
        if css:
            check.eq({k: r[k] for k in css}, css, 'rectangle placement')
            check.eq([dims['left'], dims['top']], [css['left'], f"{int(css['top'][:-2]) - 22}px"], 'label above it')
        before = saved_files(save_root)
        app.up()
        calls = wait_calls(1)
        check.eq(calls[:1], [{'name': 'finish_selection', 'args': {**rect, 'saveDir': None}}], 'finish_selection')
        check.true(wait_until(lambda: len(saved_files(save_root)) == len(before) + 1, 10), 'the back end saved the file')
        check.true(app.wait_line(f"selection x={rect['x']} y={rect['y']} w={rect['w']} h={rect['h']}"), 'back end got that rectangle')
        check.eq(after('mouseup'), [], 'rectangle, label and magnifier hidden on mouse-up')
        check.eq(tip(), [TIP_SNAP, BG_SNAP], 'back in snap mode')
        check.true(wait_until(lambda: not overlay_shown(), 5), 'the back end hid the overlay')

    case('drag: the release of another button ends it')
    open_overlay()
    app.drag((100, 100), (300, 200))
    check.until(lambda: app.look('dims')['text'], '200 × 100px', 'size label')
    xdotool('mousedown', '3', 'mouseup', '3')
    check.eq(wait_calls(1)[:1], [{'name': 'finish_selection', 'args': {'x': 100, 'y': 100, 'w': 200, 'h': 100, 'saveDir': None}}],
             'finish_selection on the right button\'s release')
    app.up()
    check.true(wait_until(lambda: not overlay_shown(), 5), 'the back end hid the overlay')
    check.eq(len(app.calls()), 1, 'the left release after it sends nothing')

    # A HiDPI monitor: the frame has more pixels than the page has CSS pixels.
    hidpi_cases = [
        ('150 % display: CSS px scaled by frame width / inner width', 'qelvory:frozen', (100, 100), (300, 200),
         {'x': 150, 'y': 150, 'w': 300, 'h': 150}, '300 × 150px', 'finish_selection'),
        ('halves round upward', 'qelvory:frozen', (101, 101), (102, 104), {'x': 152, 'y': 152, 'w': 2, 'h': 5},
         '2 × 5px', 'finish_selection'),
    ]
    for name, event, start, end, rect, label, cmd in hidpi_cases:
        case(f'drag: {name}')
        open_overlay()
        app.emit(event, scaled_frame(1.5))
        app.drag(start, end)
        check.until(lambda: app.look('dims')['text'], label, 'size label')
        app.up()
        check.eq(wait_calls(1)[:1], [{'name': cmd, 'args': {**rect, 'saveDir': None}}], cmd)
        wait_until(lambda: not overlay_shown(), 5)
        close_overlay()

    case('drag: live mode: scale 1 after a HiDPI frozen frame')
    open_overlay()
    app.emit('qelvory:frozen', scaled_frame(1.5))
    app.emit('qelvory:start')  # what the back end sends when the frozen capture fails
    check.eq(app.look('frozen')['shown'], False, 'frozen image hidden in live mode')
    app.drag((100, 100), (300, 200))
    check.until(lambda: app.look('dims')['text'], '200 × 100px', 'size label')
    app.up()
    check.eq(wait_calls(1)[:1], [{'name': 'finish_selection', 'args': {'x': 100, 'y': 100, 'w': 200, 'h': 100, 'saveDir': None}}],
             'finish_selection at scale 1')
    wait_until(lambda: not overlay_shown(), 5)

    case('drag: GIF mode over a frozen frame')
    open_overlay(gif=True)
    check.eq(tip(), [TIP_GIF, BG_GIF], 'GIF tip')
    app.drag((100, 100), (300, 200))
    check.until(lambda: app.look('dims')['text'], '200 × 100px', 'size label')
    app.up()
    check.eq(wait_calls(1)[:1], [{'name': 'finish_gif', 'args': {'x': 100, 'y': 100, 'w': 200, 'h': 100, 'saveDir': None}}], 'finish_gif')
    check.eq(tip(), [TIP_SNAP, BG_SNAP], 'back in snap mode at once')
    check.true(app.wait_line('[qelvory] gif ', 5), 'the back end records the GIF')
    check.true(wait_until(lambda: any(f.endswith('.gif') for f in saved_files(save_root)), 15), 'the GIF file is saved')

    case('drag: GIF mode over the live screen')
    open_overlay()
    app.emit('qelvory:gif-start', scaled_frame(1.5))
    app.emit('qelvory:gif-live')
    check.eq(tip(), [TIP_GIF, BG_GIF], 'GIF tip')
    app.drag((100, 100), (300, 200))
    check.until(lambda: app.look('dims')['text'], '200 × 100px', 'size label at scale 1')
    app.up()
    check.eq(wait_calls(1)[:1], [{'name': 'finish_gif', 'args': {'x': 100, 'y': 100, 'w': 200, 'h': 100, 'saveDir': None}}], 'finish_gif')
    app.wait_line('[qelvory] gif ', 5)
    wait_until(lambda: not overlay_shown(), 10)
    time.sleep(4)  # the recording holds the back end's commands until it ends

    case('pt: screen coordinates when screenX is set, else client + window position; negative halves round up')
    open_overlay()
    app.emit('qelvory:frozen', scaled_frame(1.5))
    app.js("""
        const fire = (type, init) => window.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init }));
        fire('mousedown', { screenX: -3, screenY: -5, clientX: 7, clientY: 7 });
        fire('mouseup', { screenX: 9, screenY: 1, clientX: 19, clientY: 13 });""")
    check.eq(wait_calls(1)[:1], [{'name': 'finish_selection', 'args': {'x': -4, 'y': -7, 'w': 18, 'h': 9, 'saveDir': None}}],
             'negative screen point')
    close_overlay()
    open_overlay()
    app.emit('qelvory:frozen', scaled_frame(1.5))
    # screenX 0 means "not reported": the client point plus the window's position (0, 0 here).
    app.js("""
        const fire = (type, init) => window.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init }));
        fire('mousedown', { screenX: 0, screenY: 0, clientX: 10, clientY: 20 });
        fire('mouseup', { screenX: 0, screenY: 0, clientX: 60, clientY: 120 });""")
    check.eq(wait_calls(1)[:1], [{'name': 'finish_selection', 'args': {'x': 15, 'y': 30, 'w': 75, 'h': 150, 'saveDir': None}}],
             'client point when screenX is 0')
    wait_until(lambda: not overlay_shown(), 5)

    case('only the primary button starts a drag; mouse-up without a drag sends nothing')
    open_overlay()
    popups_before = set(popups())
    app.drag((100, 100), (200, 200), button=3)
    time.sleep(0.5)
    check.eq(app.look('rect')['shown'], False, 'no rectangle for the right button')
    app.up(button=3)
    app.move(210, 210)  # once the page shows this point, it has had the button's events too
    check.until(lambda: app.look('dims')['text'], '210, 210', 'the pointer moved after the right button')
    check.eq(app.look('rect')['shown'], False, 'still no rectangle')
    check.eq(app.calls(), [], 'no command')
    check.true(overlay_shown(), 'overlay still shown')
    # The engine's own context menu opens on a right click and takes the pointer and keyboard.
    menus = set(popups()) - popups_before
    if menus:
        check.log(f'note: a right click on the overlay opened a menu ({len(menus)} popup windows); closing it')
        xdotool('key', 'Escape')
        time.sleep(0.5)

    case('position label follows the pointer in physical pixels while no drag is under way')
    app.move(101, 200)
    check.until(lambda: (lambda d: [d['shown'], d['text'], d['left'], d['top']])(app.look('dims')),
                [True, '101, 200', '117px', '216px'], 'label at scale 1')
    app.emit('qelvory:frozen', scaled_frame(1.5))
    app.move(102, 201)
    check.until(lambda: (lambda d: [d['shown'], d['text']])(app.look('dims')), [True, '153, 302'], 'label at scale 1.5')
    close_overlay()

    case('magnifier: 24 px off the pointer, flipping each axis near the edges, image zoomed 3x')
    open_overlay()
    # The magnifier flips when within 174 px (150 + 24) of the right or bottom edge.
    mag_cases = [((100, 100), ('124px', '124px')),
                 ((W - 174, H - 174), (f'{W - 150}px', f'{H - 150}px')),
                 ((W - 173, 100), (f'{W - 173 - 174}px', '124px')),
                 ((100, H - 173), ('124px', f'{H - 173 - 174}px')),
                 ((W - 1, H - 1), (f'{W - 175}px', f'{H - 175}px'))]
    for (cx, cy), mag in mag_cases:
        app.move(cx, cy)
        check.until(lambda: (lambda m: [m['shown'], m['left'], m['top']])(app.look('mag')), [True, *mag],
                    f'magnifier for pointer at {cx},{cy}')
        img = app.look('magimg')
        check.eq([img['width'], img['height'], img['left'], img['top']],
                 [f'{W * 3}px', f'{H * 3}px', f'{-(cx * 3 - 75)}px', f'{-(cy * 3 - 75)}px'], f'zoomed image for {cx},{cy}')
    src = app.js('return [frozen.src, magimg.src]')
    # The frame's bytes under an object URL (or the data URL itself, where the engine cannot decode base64).
    check.true(src[0].startswith(('blob:', 'data:image/png;base64,')) and src[0] == src[1],
               'both show the frame from the back end')
    # Leaving the page hides it (a full-screen page is left only at the screen's edge, by the engine).
    app.js("document.documentElement.dispatchEvent(new MouseEvent('mouseleave'))")
    check.eq(app.look('mag')['shown'], False, 'hidden on leaving the page')
    app.emit('qelvory:start')
    app.move(300, 300)
    check.until(lambda: app.look('dims')['text'], '300, 300', 'the pointer moved')
    check.eq(app.look('mag')['shown'], False, 'no magnifier in live mode')
    check.eq(app.look('frozen')['shown'], False, 'frozen image hidden in live mode')
    check.eq(app.js('return frozen.src') == src[0], True, 'its source kept')
    close_overlay()

    # The save folder the main page stores is read by the overlay: the same origin, the same storage.
    shots = os.path.join(scratch, 'My Shots')
    savedir_cases = [('absent', None, None), ('empty text', '', None), ('a stored folder', shots, shots),
                     ('a storage read that throws', 'throw', None)]
    for name, stored, sent in savedir_cases:
        case(f'saveDir from storage: {name}')
        app.window(MAIN)
        if stored is None:
            app.js("localStorage.removeItem('qelvory.saveDir')")
        elif stored != 'throw':
            app.js("localStorage.setItem('qelvory.saveDir', arguments[0])", stored)
        open_overlay()
        if stored == 'throw':
            app.js("Storage.prototype.__get = Storage.prototype.getItem;"
                   "Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); }")
        app.drag((10, 10), (50, 50))
        app.up()
        calls = wait_calls(1)
        check.eq(calls[0]['args']['saveDir'] if calls else 'no call', sent, 'saveDir sent')
        root = sent or save_root
        check.true(wait_until(lambda: app.wait_line('[qelvory] saved ' + root, 0.1), 10), f'file saved under {root}')
        if stored == 'throw':
            app.js('Storage.prototype.getItem = Storage.prototype.__get')
        wait_until(lambda: not overlay_shown(), 5)
    app.window(MAIN)
    app.js("localStorage.removeItem('qelvory.saveDir')")

    case('saveDir is read at each mouse-up, not once at load')
    first, second = os.path.join(scratch, 'first'), os.path.join(scratch, 'second')
    app.window(MAIN)
    app.js("localStorage.setItem('qelvory.saveDir', arguments[0])", first)
    open_overlay()
    first_mark = app.read_from
    app.drag((10, 10), (50, 50))
    app.up()
    wait_calls(1)
    wait_until(lambda: not overlay_shown(), 5)
    app.window(MAIN)
    app.js("localStorage.setItem('qelvory.saveDir', arguments[0])", second)
    app.window(OVERLAY)
    app.read_from = first_mark
    open_overlay()
    app.read_from = first_mark
    app.drag((10, 10), (50, 50))
    app.up()
    check.eq([c['args']['saveDir'] for c in wait_calls(2)], [first, second], 'each mouse-up reads the folder')
    app.window(MAIN)
    app.js("localStorage.removeItem('qelvory.saveDir')")
    time.sleep(1)

    case('"too small": a click cancels at once and shows no message')
    open_overlay()
    app.down(50, 50)
    app.up()
    calls = wait_calls(2)
    check.eq(calls, [{'name': 'finish_selection', 'args': {'x': 50, 'y': 50, 'w': 0, 'h': 0, 'saveDir': None}},
                     {'name': 'cancel_selection', 'args': None}], 'finish_selection, then cancel_selection')
    check.eq(tip(), [TIP_SNAP, BG_SNAP], 'no message')
    check.true(wait_until(lambda: not overlay_shown(), 5), 'overlay closed')

    case('other failures: message shown, cancel_selection 2600 ms later even after a new showing')
    blocker = os.path.join(scratch, 'a-file')
    open(blocker, 'w').close()
    app.window(MAIN)
    app.js("localStorage.setItem('qelvory.saveDir', arguments[0])", os.path.join(blocker, 'sub'))
    open_overlay(gif=True)
    app.drag((10, 10), (60, 60))
    app.up()
    failed_at = None
    if wait_until(lambda: tip()[0].startswith('Snap failed: '), 10):
        failed_at = time.monotonic()
    text, background = tip()
    check.true(text.startswith('Snap failed: ') and 'os error' in text, f'failure shown ({text})')
    check.eq(background, BG_FAIL, 'failure colour')
    check.eq([c['name'] for c in app.calls()], ['finish_gif'], 'no cancel yet')
    app.window(MAIN)
    app.js("localStorage.removeItem('qelvory.saveDir')")
    # The next showing comes before the timer fires (its frame delivered at once: a capture may take
    # longer than the timer on a busy machine); the timer still cancels.
    app.window(OVERLAY)
    app.emit('qelvory:frozen', scaled_frame(1))
    check.eq(tip()[0], TIP_SNAP, 'new showing back in snap mode')
    if failed_at is not None:
        check.true(time.monotonic() - failed_at < 2.3, 'the new showing came before the timer')
        cancelled = wait_until(lambda: [c['name'] for c in app.calls()] == ['finish_gif', 'cancel_selection'], 6)
        elapsed = time.monotonic() - failed_at
        check.true(cancelled, 'cancel_selection from the timer')
        # Seen late by up to a poll, so the bound allows for it; a cancel at once would show ~0 s.
        check.true(elapsed >= 2.0, f'not at once: 2600 ms ({elapsed:.2f} s after the message was seen)')
    check.true(wait_until(lambda: not overlay_shown(), 5), 'the overlay is closed')

    case('Escape cancels and returns to snap mode; the following blur clears the drag')
    open_overlay(gif=True)
    app.drag((100, 100), (300, 200))
    app.key('Escape')
    check.eq(wait_calls(1), [{'name': 'cancel_selection', 'args': None}], 'cancel_selection')
    # Text back to snap, background left as it was.
    check.eq(tip(), [TIP_SNAP, BG_GIF], 'tip after Escape')
    check.true(wait_until(lambda: not overlay_shown(), 5), 'the back end hid the overlay')
    # Hiding the window takes the focus away: the page's blur clears the drag.
    check.eq(after('blur'), [], 'rectangle, label and magnifier cleared by the blur')
    # The hidden page lets its frame go (the next showing brings its own).
    check.true(wait_until(lambda: app.js(
        "return [frozen, magimg].every((i) => i.complete && i.naturalWidth <= 1 && !i.src.startsWith('data:image/png'))"), 5),
               'frame sources dropped once the overlay is hidden')
    try:
        app.up()
    except Exception:
        pass  # the engine may refuse input to a hidden window; the page must send nothing either way
    time.sleep(0.5)
    check.eq(len(app.calls()), 1, 'no command after the drag was cleared')
    open_overlay()
    app.drag((100, 100), (300, 200))
    app.up()
    check.eq(wait_calls(1)[:1], [{'name': 'finish_selection', 'args': {'x': 100, 'y': 100, 'w': 200, 'h': 100, 'saveDir': None}}],
             'snap mode now')
    wait_until(lambda: not overlay_shown(), 5)

    errors = [line for line in app.lines() if 'CONSOLE' in line and ('ERROR' in line or 'Uncaught' in line)]
    check.eq(errors, [], 'no page errors')
except Exception as e:  # a broken driver or page: report it as a failure, with what the app printed
    check.count += 1
    check.log(f'FAIL: {check.case}: {type(e).__name__}: {e}')
finally:
    app.quit()

check.log(f'{check.count} failed checks')
sys.exit(1 if check.count else 0)
