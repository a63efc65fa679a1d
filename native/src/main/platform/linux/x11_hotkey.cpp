#include "platform/linux/x11_hotkey.h"

#include <cstring>
#include <utility>

#include "platform/linux/x11_handles.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's macro would turn qelvory::Status into int below.
#undef Status

namespace qelvory {

namespace {

KeySym keysym_of(HotkeyKey key) {
    switch (key) {
        case HotkeyKey::S: return XK_s;
        case HotkeyKey::A: return XK_a;
        case HotkeyKey::Backquote: return XK_grave;
        case HotkeyKey::PrintScreen: return XK_Print;
    }
    return NoSymbol;
}

// The XKB name of the physical key left of 1, the same in every keymap whatever symbol the layout
// puts on it (a German layout has a dead circumflex there and no plain grave at all).
constexpr const char* BACKQUOTE_KEY_NAME = "TLDE";

KeyCode keycode_by_xkb_name(Display* display, const char* name) {
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
            if (std::strncmp(desc->names->keys[code].name, name, XkbKeyNameLength) == 0)
                found = static_cast<KeyCode>(code);
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

// The key is the physical one for Backquote, as the Windows code for it names a key position.
KeyCode keycode_of(Display* display, HotkeyKey key) {
    if (key == HotkeyKey::Backquote)
        if (KeyCode code = keycode_by_xkb_name(display, BACKQUOTE_KEY_NAME)) return code;
    return XKeysymToKeycode(display, keysym_of(key));
}

unsigned x_modifiers(const Shortcut& s) {
    return (s.ctrl ? ControlMask : 0u) | (s.shift ? ShiftMask : 0u) | (s.alt ? Mod1Mask : 0u);
}

// NumLock sits on one of Mod1..Mod5 depending on the keyboard map; 0 when it is on none.
unsigned numlock_mask(Display* display) {
    KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    if (map && numlock) {
        for (int mod = 0; mod < 8 && !mask; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == numlock) {
                    mask = 1u << mod;
                    break;
                }
    }
    if (map) XFreeModifiermap(map);
    return mask;
}

GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    return static_cast<X11HotkeyService*>(self)->handle_key_event(&event->xkey) ? GDK_FILTER_REMOVE
                                                                                : GDK_FILTER_CONTINUE;
}

}  // namespace

X11HotkeyService::X11HotkeyService() : X11HotkeyService(gdk_display_get_default()) {}

X11HotkeyService::X11HotkeyService(GdkDisplay* display) {
    if (display && GDK_IS_X11_DISPLAY(display)) display_ = g_object_share(display);
}

X11HotkeyService::~X11HotkeyService() {
    if (!display_) return;
    (void)unregister_all();
    if (root_window_) gdk_window_remove_filter(root_window_, key_filter, this);
}

void X11HotkeyService::set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> handler) {
    handler_ = std::move(handler);
}

void X11HotkeyService::grab_variants(const Grab& grab, bool grab_on) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display_.get());
    Window root = DefaultRootWindow(xdisplay);
    // A grab matches the modifier state exactly, so Caps Lock or NumLock being on would hide the
    // combination unless those states are grabbed too.
    const unsigned extras[] = {0u, LockMask, grab.numlock, LockMask | grab.numlock};
    const int variants = grab.numlock ? 4 : 2;
    for (int i = 0; i < variants; ++i) {
        unsigned mods = grab.modifiers | extras[i];
        if (grab_on)
            XGrabKey(xdisplay, static_cast<int>(grab.keycode), mods, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(xdisplay, static_cast<int>(grab.keycode), mods, root);
    }
}

void X11HotkeyService::ensure_filter() {
    if (root_window_) return;
    root_window_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display_.get()));
    gdk_window_add_filter(root_window_, key_filter, this);
    // Held keys then repeat as presses without releases in between, which handle_key_event folds.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(gdk_x11_display_get_xdisplay(display_.get()), True, &supported);
}

Status X11HotkeyService::register_shortcut(const Shortcut& shortcut) {
    if (!display_) return fail("global hotkeys need an X11 display");
    for (const Grab& g : grabs_)
        if (g.shortcut == shortcut) return {};

    Display* xdisplay = gdk_x11_display_get_xdisplay(display_.get());
    KeySym sym = keysym_of(shortcut.key);
    KeyCode keycode = keycode_of(xdisplay, shortcut.key);
    if (keycode == 0) return fail("no key for " + describe_shortcut(shortcut) + " on this keyboard map");

    Grab grab;
    grab.shortcut = shortcut;
    grab.keycode = keycode;
    grab.modifiers = x_modifiers(shortcut);
    grab.numlock = numlock_mask(xdisplay);
    grab.id = (grab.modifiers << 16) | static_cast<uint32_t>(sym & 0xFFFF);

    XErrorTrap trap(xdisplay);
    grab_variants(grab, true);
    if (const int code = trap.finish(); code != 0) {
        // Some variants may have been granted before the refusal; give them back.
        XErrorTrap ignored(xdisplay);
        grab_variants(grab, false);
        ignored.finish();
        if (code == BadAccess) return fail("HotKey already registered: " + describe_shortcut(shortcut));
        return fail("XGrabKey failed for " + describe_shortcut(shortcut) + ": " + x_error_text(xdisplay, code));
    }
    ensure_filter();
    grabs_.push_back(grab);
    return {};
}

Status X11HotkeyService::unregister_all() {
    if (!display_ || grabs_.empty()) {
        grabs_.clear();
        return {};
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display_.get());
    XErrorTrap trap(xdisplay);
    for (const Grab& g : grabs_) grab_variants(g, false);
    const int code = trap.finish();
    grabs_.clear();
    if (code != 0) return fail("XUngrabKey failed: " + x_error_text(xdisplay, code));
    return {};
}

bool X11HotkeyService::handle_key_event(void* raw) {
    auto* key = static_cast<XKeyEvent*>(raw);
    if (key->type == KeyPress) {
        for (Grab& g : grabs_) {
            // Only the core modifiers count; pointer buttons, the layout group and the lock states
            // that the variants cover are left out.
            unsigned state = key->state & 0xFFu & ~(LockMask | g.numlock);
            if (g.keycode != key->keycode || state != g.modifiers) continue;
            if (g.down) return true;  // a repeat of the held combination
            g.down = true;
            Shortcut shortcut = g.shortcut;
            HotkeyEvent event{g.id, HotkeyState::Pressed};
            // The handler may change the grabs, so nothing of g is used after this call.
            if (handler_) handler_(shortcut, event);
            return true;
        }
        return false;
    }
    if (key->type == KeyRelease) {
        for (Grab& g : grabs_) {
            // The modifiers may already be up; the key alone says which grab ends.
            if (g.keycode != key->keycode || !g.down) continue;
            // Without detectable auto-repeat a held key sends release + press pairs with one time.
            Display* xdisplay = key->display;
            if (XEventsQueued(xdisplay, QueuedAfterReading) > 0) {
                XEvent next;
                XPeekEvent(xdisplay, &next);
                if (next.type == KeyPress && next.xkey.keycode == key->keycode && next.xkey.time == key->time)
                    return true;
            }
            g.down = false;
            Shortcut shortcut = g.shortcut;
            HotkeyEvent event{g.id, HotkeyState::Released};
            if (handler_) handler_(shortcut, event);
            return true;
        }
    }
    return false;
}

}  // namespace qelvory
