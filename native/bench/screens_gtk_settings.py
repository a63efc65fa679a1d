# A GTK 3 settings window (tabs, entries, switches, scales, a list, buttons) for make_screens.sh.
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title="Settings")
w.set_default_size(1400, 900)
grid = Gtk.Grid(column_spacing=12, row_spacing=8, margin=16)
nb = Gtk.Notebook()
for t in ["General", "Appearance", "Network", "Advanced"]:
    nb.append_page(Gtk.Label(label=t + " settings"), Gtk.Label(label=t))
grid.attach(nb, 0, 0, 2, 1)
for i in range(8):
    grid.attach(Gtk.Label(label="Option number %d" % i, xalign=0), 0, i + 1, 1, 1)
    kind = i % 4
    if kind == 0: wd = Gtk.Entry(text="value %d" % (i * 37))
    elif kind == 1: wd = Gtk.Switch(active=i % 3 == 0)
    elif kind == 2: wd = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1); wd.set_value(i * 11)
    else:
        wd = Gtk.ComboBoxText(); [wd.append_text(x) for x in ["Automatic", "Manual", "Off"]]; wd.set_active(0)
    wd.set_hexpand(True)
    grid.attach(wd, 1, i + 1, 1, 1)
store = Gtk.ListStore(str, str, int, bool)
for i in range(40):
    store.append(["file_%03d.png" % i, "/home/user/Pictures/2026-%02d" % (i % 12 + 1), i * 1234 % 99999, i % 2 == 0])
tv = Gtk.TreeView(model=store)
for n, title in enumerate(["Name", "Folder", "Size"]):
    tv.append_column(Gtk.TreeViewColumn(title, Gtk.CellRendererText(), text=n))
tv.append_column(Gtk.TreeViewColumn("Kept", Gtk.CellRendererToggle(), active=3))
sw = Gtk.ScrolledWindow(); sw.add(tv); sw.set_vexpand(True); sw.set_hexpand(True)
grid.attach(sw, 2, 0, 1, 12)
box = Gtk.Box(spacing=6)
for t in ["Cancel", "Apply", "OK"]: box.pack_start(Gtk.Button(label=t), False, False, 0)
box.pack_start(Gtk.ProgressBar(fraction=0.6, show_text=True), True, True, 0)
box.pack_start(Gtk.SpinButton.new_with_range(0, 100, 1), False, False, 0)
grid.attach(box, 0, 12, 3, 1)
w.add(grid)
w.connect("destroy", Gtk.main_quit)
w.move(200, 60)
w.show_all()
Gtk.main()
