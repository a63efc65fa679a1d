"""A StatusNotifierWatcher with a host, as a desktop panel runs them, on the session bus.
  sni_host.py COMMAND_FILE [--no-host]
--no-host: the watcher says no host is registered (a panel that is not running).
Prints "ready" once it owns the watcher's name and "registered SERVICE" for each item.
Then runs the lines appended to COMMAND_FILE, one at a time, against the last item:
  props            prints "title T", "tooltip T", "icon WxH BYTES", "menu PATH"
  layout           prints "item ID LABEL" for each menu entry, then "layout-done"
  activate         calls Activate (a left click), prints "activated"
  click LABEL      sends the dbusmenu Event "clicked" to the entry LABEL, prints "clicked LABEL"
Errors print "error TEXT"."""
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

command_file = sys.argv[1]
host = "--no-host" not in sys.argv
items = []
labels = {}
done_lines = 0
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def say(*words):
    print(*words, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item may name itself by object path; its bus name is then the sender.
        items.append(sender if service.startswith("/") else service)
        invocation.return_value(None)
        say("registered", items[-1])
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host)
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def call(path, iface, method, args, reply_type=None):
    return bus.call_sync(items[-1], path, iface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 3000, None)


def prop(name):
    reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
    return reply.unpack()[0]


def run(line):
    word, _, rest = line.partition(" ")
    if word == "props":
        say("title", prop("Title"))
        tip = prop("ToolTip")
        say("tooltip", tip[2])
        for w, h, data in prop("IconPixmap"):
            say("icon", "%dx%d" % (w, h), len(data))
        say("menu", prop("Menu"))
    elif word == "layout":
        menu = prop("Menu")
        _, layout = call(menu, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        for child in layout[2]:
            labels[child[1].get("label", "")] = child[0]
            say("item", child[0], child[1].get("label", ""))
        say("layout-done")
    elif word == "activate":
        call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (10, 10)))
        say("activated")
    elif word == "click":
        menu = prop("Menu")
        call(menu, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (labels[rest], "clicked", GLib.Variant("i", 0), 0)))
        say("clicked", rest)


def poll():
    global done_lines
    try:
        with open(command_file) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = []
    for line in lines[done_lines:]:
        done_lines += 1
        try:
            run(line)
        except Exception as e:  # noqa: BLE001 - every failure is reported to the test
            say("error", str(e).replace("\n", " "))
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), GLib.VariantType("(u)"),
                      Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]
if owned != 1:
    say("error", "watcher name taken")
    sys.exit(1)
say("ready")
GLib.timeout_add(100, poll)
GLib.MainLoop().run()
