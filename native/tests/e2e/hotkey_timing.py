"""Ctrl+Shift+S through XTest at a moment the test picks, with no process start in between
(xdotool takes about half a second to start), and what the screen does after it.

  hotkey_timing.py after-line FILE TEXT DELAY   waits (up to 20 s) for the fixed text in the file, then
                                                 DELAY seconds, presses the hotkey; prints
                                                 "pressed MS" (milliseconds from the line to the press)
  hotkey_timing.py to-overlay X Y R G B          presses the hotkey and watches the screen point until it
                                                 shows the colour (within 3 per channel, up to 10 s);
                                                 prints "shown MS" or "not-shown MS"
  hotkey_timing.py close ID                      asks the window to close, as its title bar's close
                                                 button does (WM_DELETE_WINDOW)
"""
import ctypes
import os
import sys
import time

from xlib_calls import ALL_PLANES, X, XTST, Z_PIXMAP

CLIENT_MESSAGE = 33


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def pixel(display, root, x, y):
    image = X.XGetImage(display, root, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    p = X.XGetPixel(image, 0, 0)
    X.XDestroyImage(image)
    return ((p >> 16) & 255, (p >> 8) & 255, p & 255)


def hotkey(display):
    codes = [X.XKeysymToKeycode(display, X.XStringToKeysym(name)) for name in (b"Control_L", b"Shift_L", b"s")]
    for code in codes:
        XTST.XTestFakeKeyEvent(display, code, 1, 0)
    for code in reversed(codes):
        XTST.XTestFakeKeyEvent(display, code, 0, 0)
    X.XFlush(display)


def after_line(display, path, text, delay):
    end = time.monotonic() + 20
    seen = None
    while time.monotonic() < end:
        try:
            with open(path, "rb") as f:
                if text.encode() in f.read():
                    seen = time.monotonic()
                    break
        except OSError:
            pass
        time.sleep(0.002)
    if seen is None:
        sys.exit("hotkey_timing: the line did not come")
    while time.monotonic() < seen + delay:
        time.sleep(0.002)
    hotkey(display)
    print("pressed %d" % ((time.monotonic() - seen) * 1000), flush=True)


def to_overlay(display, x, y, want):
    root = X.XDefaultRootWindow(display)
    start = time.monotonic()
    hotkey(display)
    while time.monotonic() < start + 10:
        now = pixel(display, root, x, y)
        if now and all(abs(a - b) <= 3 for a, b in zip(now, want)):
            print("shown %d" % ((time.monotonic() - start) * 1000), flush=True)
            return
        time.sleep(0.001)
    print("not-shown %d" % ((time.monotonic() - start) * 1000), flush=True)


def close(display, window):
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = X.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = X.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    X.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    X.XFlush(display)


def main():
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("hotkey_timing: cannot open the display")
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "after-line":
        after_line(display, args[1], args[2], float(args[3]))
    elif len(args) == 6 and args[0] == "to-overlay":
        to_overlay(display, int(args[1]), int(args[2]), tuple(map(int, args[3:6])))
    elif len(args) == 2 and args[0] == "close":
        close(display, int(args[1], 0))
    else:
        sys.exit(__doc__)
    os._exit(0)


main()
