"""Presses Ctrl+Shift+S (XTest) and watches one screen pixel from that moment: prints the first
colour it takes other than the one it had ("first R G B"), then the colour it settles on ("last R G
B", unchanged for 300 ms, within 8 s). Shows what the user sees first when the overlay opens.
With --drag, button 1 goes down MS milliseconds after the hotkey at X0 Y0, the pointer moves to
X1 Y1 in steps, and the button comes up 300 ms after the press; then every colour the pixel
took on the way is printed too ("seen R G B", in order).

With --within S, it watches for S seconds instead of 8. With --area AX AY AW AH PREFIX, that area
of the screen is saved as it was at the first change and at the last (PREFIX-first.ppm,
PREFIX-last.ppm).

    first_look.py X Y [--drag MS X0 Y0 X1 Y1] [--within S] [--area AX AY AW AH PREFIX]
"""
import ctypes
import sys
import time

from xlib_calls import ALL_PLANES, X, XTST, Z_PIXMAP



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


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p)]


def save_area(display, root, area, path):
    """The area (x, y, w, h) as a binary PPM; the screen is 24-bit TrueColor, 32 bits a pixel, B G R X."""
    x, y, w, h = area
    image = X.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    raw = ctypes.string_at(ctypes.cast(image, ctypes.POINTER(XImage)).contents.data, w * h * 4)
    X.XDestroyImage(image)
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (w, h) + bytes(rgb))


def drag_schedule(t0, ms, x0, y0, x1, y1):
    """(time, action) steps: press at x0 y0, eight moves to x1 y1, release 300 ms after the press."""
    press = t0 + ms / 1000
    steps = [(press, ("move", x0, y0)), (press, ("down",))]
    for i in range(1, 9):
        steps.append((press + i * 0.025, ("move", x0 + (x1 - x0) * i // 8, y0 + (y1 - y0) * i // 8)))
    steps.append((press + 0.3, ("up",)))
    return steps


def act(display, step):
    if step[0] == "move":
        XTST.XTestFakeMotionEvent(display, -1, step[1], step[2], 0)
    else:
        XTST.XTestFakeButtonEvent(display, 1, 1 if step[0] == "down" else 0, 0)
    X.XFlush(display)


def main():
    args = sys.argv[1:]
    x, y = int(args[0]), int(args[1])
    drag = [int(v) for v in args[args.index("--drag") + 1:args.index("--drag") + 6]] if "--drag" in args else None
    within = float(args[args.index("--within") + 1]) if "--within" in args else 8
    area = prefix = None
    if "--area" in args:
        i = args.index("--area")
        area, prefix = [int(v) for v in args[i + 1:i + 5]], args[i + 5]
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("first_look: cannot open the display")
    root = X.XDefaultRootWindow(display)
    if drag:
        XTST.XTestFakeMotionEvent(display, -1, drag[1], drag[2], 0)
    before = pixel(display, root, x, y)
    hotkey(display)
    steps = drag_schedule(time.monotonic(), *drag) if drag else []
    first = last = None
    seen = []
    settled_at = end = time.monotonic() + within
    while time.monotonic() < end:
        while steps and time.monotonic() >= steps[0][0]:
            act(display, steps.pop(0)[1])
        now = pixel(display, root, x, y)
        if now is not None and (not seen or seen[-1] != now):
            seen.append(now)
        if first is None and now != before:
            first = now
            if area:
                save_area(display, root, area, prefix + "-first.ppm")
        if first is not None:
            if now != last:
                last, settled_at = now, time.monotonic() + 0.3
            elif time.monotonic() >= settled_at and not steps:
                break
        time.sleep(0.0005)
    if area:
        save_area(display, root, area, prefix + "-last.ppm")
    print("first %s" % (" ".join(map(str, first)) if first else "-"))
    print("last %s" % (" ".join(map(str, last)) if last else "-"))
    if drag:
        for colour in seen:
            print("seen %s" % " ".join(map(str, colour)))


main()
