"""Small X queries the shell tools answer only slowly (one process per window) or not at all.
  xwin.py popups         viewable override-redirect children of the root, top-most first: "ID X Y W H"
  xwin.py watch SECONDS  prints "ready", then, for every top-level window made, mapped or taken over
                         by the window manager in that time: "create ID WxH+X+Y", "map ID", "reparent ID"
  xwin.py owned PID      exits 0 while some window carries _NET_WM_PID PID (the X server has not yet
                         let that program go: its windows and its key grabs are freed together)
  xwin.py presses X Y W H  a white window no window manager handles at that place; prints "ready" once
                         shown, then "press BUTTON" for every button pressed on it, until killed
  xwin.py ping ID SECONDS  exits 0 once the program owning window ID has answered a _NET_WM_PING, which
                         it does from its event loop (so the loop has run since), 1 if not in that time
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


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


X.XCreateWindow.restype = Window
X.XCreateWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                            ctypes.POINTER(XSetWindowAttributes)]
X.XMapRaised.argtypes = [ctypes.c_void_p, Window]
X.XWhitePixel.restype = ctypes.c_ulong
X.XWhitePixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XDefaultScreen.argtypes = [ctypes.c_void_p]
BUTTON_PRESS_MASK, EXPOSURE_MASK = 1 << 2, 1 << 15
BUTTON_PRESS, EXPOSE = 4, 12
CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT, CW_EVENT_MASK = 1 << 1, 1 << 9, 1 << 11


def presses(display, x, y, w, h):
    attrs = XSetWindowAttributes()
    attrs.background_pixel = X.XWhitePixel(display, X.XDefaultScreen(display))
    attrs.override_redirect = 1
    attrs.event_mask = BUTTON_PRESS_MASK | EXPOSURE_MASK
    # depth, class and visual from the parent (CopyFromParent is 0)
    win = X.XCreateWindow(display, X.XDefaultRootWindow(display), x, y, w, h, 0, 0, 0, None,
                          CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT | CW_EVENT_MASK, ctypes.byref(attrs))
    X.XMapRaised(display, win)
    X.XFlush(display)
    event = (ctypes.c_long * 24)()
    raw = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))
    ready = False
    while True:
        while X.XPending(display):
            X.XNextEvent(display, event)
            if raw[0] == EXPOSE and not ready:
                ready = True
                print("ready", flush=True)
            elif raw[0] == BUTTON_PRESS:  # XButtonEvent: 8 longs, then ints x y x_root y_root state button
                print("press %d" % raw[16 + 5], flush=True)
        select.select([X.XConnectionNumber(display)], [], [])


X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]


def owned(display, pid):
    """Whether a window down to three levels below the root (the manager's frames) has pid's _NET_WM_PID."""
    atom = X.XInternAtom(display, b"_NET_WM_PID", False)
    pending = [(X.XDefaultRootWindow(display), 0)]
    while pending:
        wid, depth = pending.pop()
        kind, fmt, n, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if X.XGetWindowProperty(display, wid, atom, 0, 1, False, 6, ctypes.byref(kind), ctypes.byref(fmt),
                                ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) == 0 and data.value:
            found = n.value == 1 and ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == pid
            X.XFree(data)
            if found:
                return True
        if depth == 3:
            continue
        root, parent = Window(), Window()
        children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
        if X.XQueryTree(display, wid, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
            pending.extend((children[i], depth + 1) for i in range(count.value))
            if children:
                X.XFree(children)
    return False


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


X.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
CLIENT_MESSAGE = 33


def ping(display, wid, seconds):
    """The window manager's ping: the toolkit sends it back to the root from its event loop."""
    root = X.XDefaultRootWindow(display)
    protocols = X.XInternAtom(display, b"WM_PROTOCOLS", False)
    net_wm_ping = X.XInternAtom(display, b"_NET_WM_PING", False)
    X.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF  # tells our answer from the manager's pings
    out = XClientMessageEvent(type=CLIENT_MESSAGE, window=wid, message_type=protocols, format=32)
    out.l[0], out.l[1], out.l[2] = net_wm_ping, stamp, wid
    X.XSendEvent(display, wid, False, 0, ctypes.byref(out))
    X.XFlush(display)
    event = (ctypes.c_long * 24)()
    answer = ctypes.cast(event, ctypes.POINTER(XClientMessageEvent)).contents
    end = time.monotonic() + seconds
    while True:
        while X.XPending(display):
            X.XNextEvent(display, event)
            if answer.type == CLIENT_MESSAGE and answer.message_type == protocols and \
                    answer.l[0] == net_wm_ping and answer.l[1] == stamp and answer.l[2] == wid:
                return True
        left = end - time.monotonic()
        if left <= 0:
            return False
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
elif len(sys.argv) == 3 and sys.argv[1] == "owned":
    sys.exit(0 if owned(display, int(sys.argv[2])) else 1)
elif len(sys.argv) == 4 and sys.argv[1] == "ping":
    sys.exit(0 if ping(display, int(sys.argv[2], 0), float(sys.argv[3])) else 1)
elif len(sys.argv) == 6 and sys.argv[1] == "presses":
    presses(display, *map(int, sys.argv[2:6]))
else:
    sys.exit(__doc__)
