"""Holds a passive grab of Ctrl+Shift+S on the root window, as another program would, until killed.
  grab_key.py [MODIFIERS KEY]   another combination, e.g. "alt+shift s" (modifiers ctrl, shift, alt)
Prints "grabbed" once the server has accepted the grab; exits 1 when the grab is refused."""
import ctypes
import ctypes.util
import sys
import time

x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
errors = []


@ERROR_HANDLER
def on_error(_display, _event):
    errors.append(1)
    return 0


x.XSetErrorHandler(on_error)
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
MASKS, GRAB_MODE_ASYNC = {"shift": 1, "ctrl": 4, "alt": 8}, 1
names, key = (sys.argv[1].split("+"), sys.argv[2]) if len(sys.argv) == 3 else (["ctrl", "shift"], "s")
keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(key.encode()))
x.XGrabKey(display, keycode, sum(MASKS[n] for n in names), x.XDefaultRootWindow(display), 1,
           GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
x.XSync(display, 0)
if errors:
    sys.exit("grab refused")
print("grabbed", flush=True)
while True:
    time.sleep(3600)
