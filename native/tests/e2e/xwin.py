"""Small X queries the shell tools answer only slowly (one process per window) or not at all.
  xwin.py popups         viewable override-redirect children of the root, top-most first: "ID X Y W H"
  xwin.py watch SECONDS  prints "ready", then, for every top-level window made, mapped or taken over
                         by the window manager in that time: "create ID WxH+X+Y", "map ID", "reparent ID"
"""
import ctypes
import select
import sys
import time

X = ctypes.CDLL("libX11.so.6")
Window = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
X.XFree.argtypes = [ctypes.c_void_p]
IS_VIEWABLE = 2


def popups(display):
    root, parent = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not X.XQueryTree(display, X.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count)):
        return
    ids = [children[i] for i in range(count.value)]
    if children:
        X.XFree(children)
    lines = []
    for wid in reversed(ids):  # XQueryTree lists bottom to top
        attrs = XWindowAttributes()
        if X.XGetWindowAttributes(display, wid, ctypes.byref(attrs)) and attrs.override_redirect \
                and attrs.map_state == IS_VIEWABLE:
            lines.append("0x%x %d %d %d %d\n" % (wid, attrs.x, attrs.y, attrs.width, attrs.height))
    try:
        sys.stdout.write("".join(lines))
        sys.stdout.flush()
    except BrokenPipeError:  # the reader stopped at the line it wanted
        pass


X.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XConnectionNumber.argtypes = [ctypes.c_void_p]
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
CREATE_NOTIFY, MAP_NOTIFY, REPARENT_NOTIFY = 16, 19, 21


def watch(display, seconds):
    X.XSelectInput(display, X.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    X.XFlush(display)
    print("ready", flush=True)
    event = (ctypes.c_long * 24)()  # XEvent is a union of 24 longs
    raw = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))
    end = time.monotonic() + seconds
    while True:
        while X.XPending(display):
            X.XNextEvent(display, event)
            kind = raw[0]
            if kind == CREATE_NOTIFY:  # parent at long 4, window at long 5, then ints x y w h
                print("create 0x%x %dx%d+%d+%d" % (event[5], raw[14], raw[15], raw[12], raw[13]), flush=True)
            elif kind in (MAP_NOTIFY, REPARENT_NOTIFY):  # event at long 4, window at long 5
                print("%s 0x%x" % ("map" if kind == MAP_NOTIFY else "reparent", event[5]), flush=True)
        left = end - time.monotonic()
        if left <= 0:
            return
        select.select([X.XConnectionNumber(display)], [], [], left)


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda _d, _e: 0)  # a window may vanish between the calls
X.XSetErrorHandler(ignore_errors)
display = X.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
if sys.argv[1:] == ["popups"]:
    popups(display)
elif len(sys.argv) == 3 and sys.argv[1] == "watch":
    watch(display, float(sys.argv[2]))
else:
    sys.exit(__doc__)
