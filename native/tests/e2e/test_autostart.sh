# The main page's start-up box: ticking it writes the XDG autostart entry that starts this very
# executable without arguments, unticking removes it, and at each start the box shows whether an
# active entry is there (an entry with Hidden=true is off).
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

# A copy in a folder with a space, so the entry's Exec must quote the path to start it.
exe="$E2E_ROOT/my apps/qelvory"
mkdir -p "${exe%/*}" && cp "$QELVORY_BIN" "$exe" || die "cannot copy the program to $exe"
QELVORY_BIN=$exe
entry=$XDG_CONFIG_HOME/autostart/Qelvory.desktop

# entry_command: the entry as a desktop session reads it: "hidden" or "shown", then the argv of
# its Exec, one a line. Empty when no session would take it as an application.
entry_command() {
    "$PY" - "$entry" <<'EOF'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is not None:
    print("hidden" if info.get_is_hidden() else "shown")
    print("\n".join(GLib.shell_parse_argv(info.get_commandline())[1]))
EOF
}
# toggle_box: Space on the start-up box, reached by Tab from a fresh page the first time.
toggle_box() {
    xdotool windowactivate --sync "$main" 2>/dev/null
    if [ "${1:-}" = first ]; then
        xdotool sleep 0.2 key --delay 80 $(printf "Tab %.0s" $(seq 16)) space
    else
        xdotool sleep 0.2 key space
    fi
}
expect_entry() {  # what
    if wait_until 5 grep -q '^Exec=.*qelvory' "$entry"; then
        expect_eq "$(entry_command | tr '\n' '|')" "shown|$exe|" "$1: the entry starts the running executable, no arguments"
        expect_no_grep "$entry" "Hidden=true" "$1: the entry is not hidden"
    else
        check_failed "$1: no entry starting the program at $entry ($(tr '\n' ' ' < "$entry" 2>/dev/null))"
    fi
}
expect_no_entry() {  # what
    wait_until 5 test ! -e "$entry" && pass "$1: the entry is gone" || check_failed "$1: the entry is still there"
}

# --- First run, with an entry a user turned off by hand: the box starts unticked
mkdir -p "${entry%/*}"
printf '[Desktop Entry]\nType=Application\nName=Qelvory\nExec=/bin/false\nHidden=true\n' > "$entry"
start_app first
main=$(wait_for_window "Qelvory" 30) || die "no main window"
wait_viewable "$main" 15 || die "main window not shown on the first run"
wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
toggle_box first
expect_entry "ticked over a hidden entry"
toggle_box
expect_no_entry "unticked"
toggle_box
expect_entry "ticked again"
tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the first run"

# --- Second run, with the entry: the box starts ticked, so one Space unticks it
start_app second
main=$(wait_for_window "Qelvory" 30) || die "no main window on the second run"
wait_page_loaded 20 || check_failed "main page did not load on the second run"
tray_menu_select 1
wait_viewable "$main" 5 || die "tray's \"Show Qelvory\" did not show the main window"
toggle_box first
expect_no_entry "the box was ticked at start; unticked"
e2e_end
