"""Drives the real program's pages through WebKitWebDriver (Debian's webkit2gtk-driver, the engine the
program ships with), for the page tests of test_*_page.sh.

The program runs with QELVORY_AUTOMATION=1: it allows automation on its web context, hands its own
windows' views to the driver, and logs every command a page invokes ("[qelvory] automation: <label>
invoke <name> <args>"), which is how a test sees what a page sent to the back end. Events come from
the real back end; where a test needs one the back end cannot be made to send here (a capture that
fails, a HiDPI frame), it is delivered through the bridge's own event entry, window.__qelvoryEmit.
"""
import json
import os
import signal
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection

# A command the engine never answers fails the case in seconds instead of the whole test's deadline.
RemoteConnection.set_timeout(30)
T0 = time.monotonic()

INVOKE_MARK = '[qelvory] automation: '


class Failures:
    """Checks that record a failure and go on, so one run shows every broken behaviour."""

    def __init__(self):
        self.count = 0
        self.case = ''

    def log(self, text):
        print(f'[pages {time.monotonic() - T0:6.1f}s] {text}', file=sys.stderr, flush=True)

    def eq(self, actual, expected, what):
        if actual == expected:
            self.log(f'ok: {self.case}: {what}')
        else:
            self.count += 1
            self.log(f'FAIL: {self.case}: {what}: got {actual!r}, expected {expected!r}')

    def true(self, value, what):
        self.eq(bool(value), True, what)

    def until(self, fn, expected, what, seconds=5):
        """Like eq, for a page that has yet to handle the input the X server just delivered."""
        self.eq(wait_until(lambda: (lambda v: v if v == expected else None)(fn()), seconds) or fn(), expected, what)


def wait_until(fn, seconds=10.0, step=0.05):
    end = time.monotonic() + seconds
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(step)


def _zombie(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().split(') ')[-1].startswith('Z')
    except OSError:
        return True


# A page script that keeps every text the status line shows, in order, from the page's first
# moment (added to every page at document end, before any answer can arrive); read window.__said.
STATUS_RECORDER = """(() => {
  const line = document.getElementById('status');
  if (!line) return;
  window.__said = [];
  new MutationObserver(() => window.__said.push(line.textContent))
    .observe(line, { childList: true, characterData: true, subtree: true });
})();
"""


def write_status_recorder(path):
    """Writes STATUS_RECORDER to path, for QELVORY_E2E_PAGE_SCRIPT; returns the path."""
    with open(path, 'w') as f:
        f.write(STATUS_RECORDER)
    return path


class App:
    """The program under WebKitWebDriver, with its windows' browsing contexts by title."""

    def __init__(self, binary, log_dir, env=None):
        self.err_path = os.path.join(log_dir, 'app.err')
        self.out_path = os.path.join(log_dir, 'app.out')
        extra = ''.join(f"export {k}='{v}'\n" for k, v in (env or {}).items())
        # The driver starts the browser binary with its own environment; a wrapper adds the switch
        # and keeps the program's output apart from the driver's.
        wrapper = os.path.join(log_dir, 'qelvory-automated')
        # The program's process id (exec keeps the shell's), so quit() can wait for its end.
        self.pid_path = os.path.join(log_dir, 'qelvory-automated.pid')
        with open(wrapper, 'w') as f:
            f.write('#!/bin/sh\nexport QELVORY_AUTOMATION=1 QELVORY_CONSOLE=1\n' + extra +
                    f'echo $$ > "{self.pid_path}"\n' +
                    f'exec "{binary}" "$@" 2>>"{self.err_path}" >>"{self.out_path}"\n')
        os.chmod(wrapper, 0o755)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = wrapper
        # The driver matches browserName against the name the program reports.
        options.set_capability('browserName', 'Qelvory')
        self.driver = webdriver.WebKitGTK(executable_path='/usr/bin/WebKitWebDriver', options=options,
                                          service_log_path=os.path.join(log_dir, 'webdriver.log'))
        self.driver.set_script_timeout(15)
        self.handles = {}
        for _ in range(4):
            self._learn_handles()
            if {'Qelvory', 'Qelvory Selector', 'Qelvory Editor'} <= self.handles.keys():
                break
            # Each new browsing context the driver asks for is the program's next window.
            self.driver.switch_to.new_window('window')
        self.mark()

    def _learn_handles(self):
        for h in self.driver.window_handles:
            if h in self.handles.values():
                continue
            self.driver.switch_to.window(h)
            wait_until(lambda: self.driver.execute_script('return document.readyState') == 'complete', 10)
            self.handles[self.driver.title] = h

    def window(self, title):
        self.driver.switch_to.window(self.handles[title])

    def quit(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        # A program started next while this one still holds the single-instance lock would only
        # hand over to it and end. The driver, stopped by the client right after the session ends,
        # does not always end the program first (under load it was left running, reparented to
        # init): so it is ended here, and its end awaited.
        try:
            with open(self.pid_path) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        gone = lambda: not os.path.exists(f'/proc/{pid}') or _zombie(pid)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if gone():
                return
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            if wait_until(gone, 15):
                return
        raise RuntimeError(f'the program (pid {pid}) did not end after SIGKILL')

    # --- what the program printed
    def lines(self):
        """What the program printed since mark(): its own lines, then the pages' console lines."""
        out = []
        for path, start in ((self.err_path, self.read_from), (self.out_path, self.out_from)):
            try:
                with open(path, encoding='utf-8', errors='replace') as f:
                    f.seek(start)
                    out += f.read().splitlines()
            except FileNotFoundError:
                pass
        return out

    def mark(self):
        """From here on, calls() and lines() see only what comes next."""
        self.read_from, self.out_from = (os.path.getsize(p) if os.path.exists(p) else 0
                                         for p in (self.err_path, self.out_path))

    def calls(self, label='overlay'):
        out = []
        prefix = f'{INVOKE_MARK}{label} invoke '
        for line in self.lines():
            if line.startswith(prefix):
                name, _, args = line[len(prefix):].partition(' ')
                out.append({'name': name, 'args': json.loads(args)})
        return out

    def wait_line(self, text, seconds=10):
        return wait_until(lambda: any(text in line for line in self.lines()), seconds)

    # --- the page in the current browsing context
    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke_from(self, title, name, args=None):
        """Calls a command from a page, as its own script would; gives back [ok, value]."""
        self.window(title)
        return self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'bridge.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])'
            '.then((v) => done([true, v]), (e) => done([false, String(e)]));', name, args)

    def reload(self, title, loaded):
        """Loads the page of that window again and waits for `loaded`, a text the program prints."""
        self.window(title)
        self.mark()
        self.driver.refresh()
        wait_until(lambda: self.driver.execute_script('return document.readyState') == 'complete', 15)
        return self.wait_line(loaded, 15)

    def emit(self, name, payload=None):
        self.js('window.__qelvoryEmit(arguments[0], arguments[1])', name, json.dumps(payload))

    def look(self, element_id):
        return self.js('''
            const el = document.getElementById(arguments[0]);
            const cs = getComputedStyle(el);
            return { shown: cs.display !== 'none', text: el.textContent, background: cs.backgroundColor,
                     left: el.style.left, top: el.style.top, width: el.style.width, height: el.style.height };
        ''', element_id)

    # --- input as a person gives it: through the X server (XTest), to GTK, to the engine. The
    # driver's own pointer actions wait for the page to paint once more, which a window the back
    # end hides on mouse-up never does.
    @staticmethod
    def move(x, y):
        xdotool('mousemove', str(x), str(y))

    @staticmethod
    def down(x, y, button=1):
        xdotool('mousemove', str(x), str(y), 'mousedown', str(button))

    @staticmethod
    def drag(start, end, button=1):
        # Through a midpoint, as a hand moves: the page sees more than one motion event.
        mid = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        xdotool('mousemove', str(start[0]), str(start[1]), 'mousedown', str(button),
                'mousemove', str(mid[0]), str(mid[1]), 'mousemove', str(end[0]), str(end[1]))

    @staticmethod
    def up(button=1):
        xdotool('mouseup', str(button))

    @staticmethod
    def key(name):
        xdotool('key', name)


def xdotool(*args):
    subprocess.run(['xdotool', *args], check=False, timeout=20)

