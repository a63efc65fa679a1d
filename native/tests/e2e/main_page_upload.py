"""The main page's upload road in the real program, its buttons found by id through WebKitWebDriver:
the device registers at the upload URL's server; after the hotkey road the card's Upload records the
link (delete token protected) and puts it on the clipboard; ☁🗑 deletes the upload and clears the row;
after a restart the token comes back from the protected store and uploads again. A start without a
keyring neither registers nor writes over the stored manual token, which is there once the keyring is
back; a token file cut short is set aside and a new one started; a locked keyring is named in the
status line, and a token it cannot keep is never shown as connected.

Run by test_main_page.sh. Arguments: the program, the log folder, the upload URL (through the recording
proxy), the proxy's record file, the server's access log, the history database, the first-run marker.
"""
import json
import os
import sqlite3
import subprocess
import sys
import time
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from webkit_pages import App, Failures, wait_until, write_status_recorder, xdotool

binary, log_dir, upload_url, record, server_log, history_db, welcome_marker = sys.argv[1:8]
MAIN, OVERLAY = 'Qelvory', 'Qelvory Selector'
MANUAL = 'manual-token-typed-by-hand'
DATA = os.path.join(os.environ['XDG_DATA_HOME'], 'Qelvory')
TOKENS_FILE = os.path.join(DATA, 'page-tokens.json')
KEY_FILE = os.path.join(DATA, 'protected-store.key')
KEYRING_NOT_RUNNING = 'the keyring that holds the protection key is not running'
KEYRING_UNAVAILABLE = 'the keyring that holds the protection key is locked or not answering'
NOT_SAVED = 'Cloud: token not saved — '
check = Failures()


def not_read(why):
    return ('Cloud: stored token not read — ' + why +
            '. Nothing is written over it; type a token, 🎲 Generate or ↻ Reconnect to replace it.')


def replies(path):
    try:
        with open(record, encoding='utf-8') as f:
            rows = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [json.loads(r['body']) for r in rows if r['path'] == path and r['status'] == 200]


def server_lines(text):
    with open(server_log, encoding='utf-8', errors='replace') as f:
        return [line for line in f if text in line]


def db_row(path):
    with sqlite3.connect(history_db) as db:
        return db.execute('select remote_url, delete_token from snaps where path = ?', (path,)).fetchone()


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def clipboard():
    return subprocess.run(['xclip', '-selection', 'clipboard', '-o'], capture_output=True, text=True, timeout=5).stdout


def history_lines():
    """How often a main page has shown its history, in this run's output so far."""
    try:
        with open(os.path.join(log_dir, 'app.out'), encoding='utf-8', errors='replace') as f:
            return sum('[page] history ' in line for line in f)
    except FileNotFoundError:
        return 0


def main_shown():
    return bool(subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Qelvory$'],
                               capture_output=True, text=True).stdout.split())


class Run:
    """One start of the program, its main window shown (first run, or the marker removed)."""

    def __init__(self, env=None):
        if os.path.exists(welcome_marker):
            os.remove(welcome_marker)  # shows the main window again at start
        loads = history_lines()
        self.app = App(binary, log_dir, env)
        self.app.window(MAIN)
        check.true(wait_until(lambda: history_lines() > loads, 30), 'the main page loaded')
        check.true(wait_until(main_shown, 10), 'the main window is shown')
        time.sleep(0.5)

    def el(self, element_id):
        self.app.window(MAIN)
        return self.app.driver.find_element(By.ID, element_id)

    def status(self):
        self.app.window(MAIN)
        return self.app.js("return document.getElementById('status').textContent")

    def token(self):
        """The stored upload token as the page reads it, once the page's earlier token calls are done."""
        self.app.window(MAIN)
        return self.app.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'bridge.tokens.get("qelvory.uploadToken").then(done, (e) => done("error: " + e));')

    def card_button(self, text):
        self.app.window(MAIN)
        for b in self.app.driver.find_elements(By.CSS_SELECTOR, '#grid > .card:first-child .actions > *'):
            if b.text == text:
                return b
        raise AssertionError(f'the card has no "{text}" button')


try:
    check.case = 'first run'
    run = Run()
    field = run.el('uploadUrl')
    field.send_keys(Keys.CONTROL + 'a')
    field.send_keys(upload_url)
    run.el('reconnectCloud').click()
    check.true(wait_until(lambda: replies('/register'), 15), 'the device registered at the upload URL\'s origin')

    check.case = 'the hotkey road: the new capture shows as the grid\'s one card'
    run.app.mark()
    xdotool('key', 'ctrl+shift+s')
    run.app.window(OVERLAY)
    wait_until(lambda: run.app.js('return document.visibilityState') == 'visible', 5)
    wait_until(lambda: run.app.js("return !!frozen.getAttribute('src') && frozen.complete"), 10)
    run.app.drag((1300, 700), (1500, 850))
    run.app.up()
    check.true(run.app.wait_line('[qelvory] saved ', 10), 'capture saved')
    saved = [line[len('[qelvory] saved '):] for line in run.app.lines() if line.startswith('[qelvory] saved ')][-1]
    check.true(run.app.wait_line('[page] history 1', 10), 'the grid reloaded with one card')
    subprocess.run(['import', '-window', 'root', os.path.join(log_dir, 'main-with-card.png')], timeout=10)

    check.case = 'Upload from the card'
    run.card_button('Upload').click()
    up = wait_until(lambda: replies('/upload'), 20)
    check.true(up, 'the card\'s Upload reached the server')
    link, delete_token = (up[-1].get('url'), up[-1].get('delete_token')) if up else (None, None)
    check.true(link and delete_token, f'the reply has a link and a delete token ({up})')
    check.eq(len(server_lines('POST /upload 200 auth=yes')), 1, 'the upload carried the device token')
    row = wait_until(lambda: (lambda r: r if r and r[0] else None)(db_row(saved)), 10)
    check.eq(row[0] if row else None, link, 'the history records the link')
    stored = row[1] if row else None
    check.true(stored and stored != delete_token and delete_token not in stored, 'the delete token is stored protected')
    check.eq(http_status(link), 200, 'the link serves the image')
    check.until(clipboard, link, 'the clipboard holds the link')
    check.until(run.status, 'Link copied: ' + link, 'the page says so')
    check.true(wait_until(lambda: '☁🗑' in run.app.js(
        "return [...document.querySelectorAll('#grid > .card:first-child .actions > *')].map((b) => b.textContent)"), 5),
        'the card offers ☁🗑')
    subprocess.run(['import', '-window', 'root', os.path.join(log_dir, 'main-uploaded.png')], timeout=10)

    check.case = '☁🗑 on the card, then the confirmation'
    run.card_button('☁🗑').click()
    time.sleep(0.5)
    try:
        dialog = run.app.driver.switch_to.alert
        check.eq(dialog.text, 'Delete from cloud? Local file stays.', 'confirmation asked')
        dialog.accept()
    except Exception as e:
        check.eq(repr(e), 'a confirmation dialog', 'confirmation asked')
    check.true(wait_until(lambda: server_lines('DELETE /i/'), 15), 'the deletion reached the server')
    check.eq(len([line for line in server_lines('DELETE /i/') if ' 200 ' in line]), 1, 'the server deleted the upload')
    check.eq(http_status(link), 404, 'the link is gone')
    check.true(wait_until(lambda: db_row(saved) == (None, None), 10), f'the history row is cleared ({db_row(saved)})')
    run.app.quit()

    check.case = 'the next start: the token comes back from the protected store'
    run = Run()
    run.card_button('Upload').click()
    check.true(wait_until(lambda: len(server_lines('POST /upload 200 auth=yes')) == 2, 20), 'after a restart the stored token uploads')
    check.eq(len(server_lines('POST /register')), 1, 'no second registration after the restart')
    wait_until(lambda: len(replies('/upload')) == 2, 5)

    check.case = 'a start without a keyring, the server reachable: the manual token is neither replaced nor lost'
    field = run.el('uploadToken')
    field.send_keys(Keys.CONTROL + 'a')
    field.send_keys(MANUAL)
    check.eq(run.token(), MANUAL, 'the typed token is stored')
    run.app.quit()
    with open(TOKENS_FILE, 'rb') as f:
        tokens_before = f.read()
    registrations = len(server_lines('POST /register'))
    bus_dir = os.path.join(log_dir, 'bus-without-keyring')
    os.makedirs(bus_dir, exist_ok=True)
    with open(os.path.join(bus_dir, 'bus.conf'), 'w') as f:
        # A session bus that can start nothing by name, so no Secret Service is there.
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
                f'<busconfig><type>session</type><listen>unix:path={bus_dir}/bus</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                '<allow own="*"/></policy></busconfig>')
    bus = subprocess.Popen(['dbus-daemon', '--config-file=' + os.path.join(bus_dir, 'bus.conf'), '--nofork', '--nopidfile'])
    try:
        check.true(wait_until(lambda: os.path.exists(os.path.join(bus_dir, 'bus')), 10), 'a bus without a keyring')
        run = Run({'DBUS_SESSION_BUS_ADDRESS': f'unix:path={bus_dir}/bus'})
        check.until(run.status, not_read(KEYRING_NOT_RUNNING), 'the status line says why', 15)
        check.eq(run.el('uploadToken').get_attribute('value'), '', 'the field stays empty')
        check.eq(len(server_lines('POST /register')), registrations, 'no registration')
        run.app.quit()
    finally:
        bus.terminate()
        bus.wait(10)
    with open(TOKENS_FILE, 'rb') as f:
        check.true(f.read() == tokens_before, 'the token file is as it was')
    check.eq(os.path.exists(KEY_FILE), False, 'no key file made')

    check.case = 'the keyring back: the manual token'
    run = Run()
    check.eq(run.el('uploadToken').get_attribute('value'), MANUAL, 'the field holds the manual token')
    check.until(run.status, 'Cloud: manual token in use.', 'status')
    run.app.quit()

    check.case = 'a token file cut short: set aside under another name, said in the log and the status line, a new one started'
    with open(TOKENS_FILE, 'rb') as f:
        whole = f.read()
    with open(TOKENS_FILE, 'wb') as f:
        f.write(whole[:len(whole) // 2])
    run = Run()
    damaged = (f'the token file {TOKENS_FILE} was damaged; it is kept as {TOKENS_FILE}.damaged'
               ' and a new one was started')
    check.until(run.status, not_read(damaged), 'the status line says so', 15)
    with open(os.path.join(log_dir, 'app.err'), encoding='utf-8', errors='replace') as f:
        check.eq(f.read().count('[qelvory] ' + damaged + '\n'), 1, 'a log line says so')
    with open(TOKENS_FILE + '.damaged', 'rb') as f:
        check.true(f.read() == whole[:len(whole) // 2], 'the damaged file is kept as it was')
    run.el('uploadToken').send_keys(MANUAL)
    check.eq(run.token(), MANUAL, 'a token typed then is stored in the new file')
    run.app.quit()

    check.case = 'a locked keyring: the token cannot be read, a typed one is not saved, and nothing says connected'
    locked = subprocess.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
                             'org.freedesktop.Secret.Service.Lock', 'array:objpath:/org/freedesktop/secrets/collection/login'],
                            capture_output=True, text=True, timeout=10)
    check.eq(locked.returncode, 0, f'the login keyring locked ({locked.stderr.strip()})')
    # Every text the status line shows, in order.
    said_script = write_status_recorder(os.path.join(log_dir, 'said.js'))
    run = Run({'QELVORY_E2E_PAGE_SCRIPT': said_script})
    check.until(run.status, not_read(KEYRING_UNAVAILABLE), 'the stored token cannot be read', 15)
    field = run.el('uploadToken')
    field.send_keys('typed-while-locked')
    check.until(run.status, NOT_SAVED + KEYRING_UNAVAILABLE, 'a typed token is not saved')
    registrations = len(server_lines('POST /register'))
    run.el('reconnectCloud').click()
    check.true(wait_until(lambda: len(server_lines('POST /register')) > registrations, 15), 'Reconnect registers')
    check.until(run.status, NOT_SAVED + KEYRING_UNAVAILABLE, 'the issued token is not saved')
    said = run.app.js('return window.__said || []')
    check.true(said, 'the status lines were recorded')
    check.eq([t for t in said if t.startswith('Cloud: connected')], [], 'nothing says connected')
    run.app.quit()
except Exception as e:  # a broken driver or page: report it as a failure
    check.count += 1
    check.log(f'FAIL: {check.case}: {type(e).__name__}: {e}')
    try:
        run.app.quit()
    except Exception:
        pass

check.log(f'{check.count} failed checks')
sys.exit(1 if check.count else 0)
