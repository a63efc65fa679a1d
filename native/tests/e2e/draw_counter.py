"""A running counter on the screen, and its reading back from recorded frames.
  draw_counter.py draw X Y        draws it straight onto the root window until killed, so a recording
                                  of that part of the screen has a known, changing content without a
                                  window that could sit above the overlay; prints "drawing" after the
                                  first update
  draw_counter.py read W H X Y    reads raw RGB frames of W x H (ImageMagick's rgb:-, every frame one
                                  after the other) from stdin and prints the counter of each, one a line,
                                  the counter's top-left at (X, Y) in the frame
The counter is the time since start in 25 ms ticks, drawn 40 times a second as BITS squares of
SIDE x SIDE pixels in a row from (X, Y), most significant bit first: white for 1, black for 0.
Each update is one copy from a pixmap, so a capture never sees half of one.
Reading samples the centre of each square, so a reduced palette does not matter."""
import ctypes
import sys
import time

BITS, SIDE, TICK = 16, 16, 0.025


def read(w, h, x0, y0):
    data = sys.stdin.buffer.read()
    size = w * h * 3
    if not data or len(data) % size:
        sys.exit("got %d bytes, not whole %dx%d frames" % (len(data), w, h))
    for f in range(0, len(data), size):
        count = 0
        for bit in range(BITS):
            x, y = x0 + bit * SIDE + SIDE // 2, y0 + SIDE // 2
            p = f + (y * w + x) * 3
            count = count << 1 | (sum(data[p:p + 3]) > 3 * 128)
        print(count)


def draw(x0, y0):
    X = ctypes.CDLL("libX11.so.6")
    X.XOpenDisplay.restype = ctypes.c_void_p
    X.XOpenDisplay.argtypes = [ctypes.c_char_p]
    X.XDefaultRootWindow.restype = ctypes.c_ulong
    X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    X.XDefaultScreen.argtypes = [ctypes.c_void_p]
    X.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    X.XCreatePixmap.restype = ctypes.c_ulong
    X.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    X.XCreateGC.restype = ctypes.c_void_p
    X.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    X.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    X.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_uint, ctypes.c_uint]
    X.XCopyArea.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                            ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open display")
    root = X.XDefaultRootWindow(display)
    pixmap = X.XCreatePixmap(display, root, BITS * SIDE, SIDE, X.XDefaultDepth(display, X.XDefaultScreen(display)))
    gc = X.XCreateGC(display, pixmap, 0, None)
    start = time.monotonic()
    announced = False
    while True:
        count = int((time.monotonic() - start) / TICK)
        for bit in range(BITS):
            on = count >> (BITS - 1 - bit) & 1
            X.XSetForeground(display, gc, 0xFFFFFF if on else 0x000000)
            X.XFillRectangle(display, pixmap, gc, bit * SIDE, 0, SIDE, SIDE)
        X.XCopyArea(display, pixmap, root, gc, 0, 0, BITS * SIDE, SIDE, x0, y0)
        X.XSync(display, 0)
        if not announced:
            print("drawing", flush=True)
            announced = True
        time.sleep(TICK - (time.monotonic() - start) % TICK)


if len(sys.argv) == 4 and sys.argv[1] == "draw":
    draw(int(sys.argv[2]), int(sys.argv[3]))
elif len(sys.argv) == 6 and sys.argv[1] == "read":
    read(*(int(a) for a in sys.argv[2:]))
else:
    sys.exit(__doc__)
