"""The main page's upload road in the real program, its buttons found by id through WebKitWebDriver:
the device registers at the upload URL's server; after the hotkey road the card's Upload records the
link (delete token protected) and puts it on the clipboard; ☁🗑 deletes the upload and clears the row;
after a restart the token comes back from the protected store and uploads again.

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

from webkit_pages import App, Failures, wait_until, xdotool

binary, log_dir, upload_url, record, server_log, history_db, welcome_marker = sys.argv[1:8]
MAIN, OVERLAY = 'Qelvory', 'Qelvory Selector'
check = Failures()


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

    def __init__(self):
        loads = history_lines()
        self.app = App(binary, log_dir)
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
    if os.path.exists(welcome_marker):
        os.remove(welcome_marker)  # shows the main window again at start
    run = Run()
    run.card_button('Upload').click()
    check.true(wait_until(lambda: len(server_lines('POST /upload 200 auth=yes')) == 2, 20), 'after a restart the stored token uploads')
    check.eq(len(server_lines('POST /register')), 1, 'no second registration after the restart')
    wait_until(lambda: len(replies('/upload')) == 2, 5)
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
