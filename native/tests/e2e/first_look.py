"""Presses Ctrl+Shift+S (XTest) and watches one screen pixel from that moment: prints the first
colour it takes other than the one it had ("first R G B"), then the colour it settles on ("last R G
B", unchanged for 300 ms, within 8 s). Shows what the user sees first when the overlay opens.

    first_look.py X Y
"""
import ctypes
import sys
import time

X = ctypes.CDLL("libX11.so.6")
XTST = ctypes.CDLL("libXtst.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
X.XGetPixel.restype = ctypes.c_ulong
X.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
X.XDestroyImage.argtypes = [ctypes.c_void_p]
X.XStringToKeysym.restype = ctypes.c_ulong
X.XStringToKeysym.argtypes = [ctypes.c_char_p]
X.XKeysymToKeycode.restype = ctypes.c_ubyte
X.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XFlush.argtypes = [ctypes.c_void_p]
XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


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


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("first_look: cannot open the display")
    root = X.XDefaultRootWindow(display)
    before = pixel(display, root, x, y)
    hotkey(display)
    first = last = None
    settled_at = end = time.monotonic() + 8
    while time.monotonic() < end:
        now = pixel(display, root, x, y)
        if first is None and now != before:
            first = now
        if first is not None:
            if now != last:
                last, settled_at = now, time.monotonic() + 0.3
            elif time.monotonic() >= settled_at:
                break
        time.sleep(0.0005)
    print("first %s" % (" ".join(map(str, first)) if first else "-"))
    print("last %s" % (" ".join(map(str, last)) if last else "-"))


main()
