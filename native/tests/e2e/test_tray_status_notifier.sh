# On a desktop whose panel shows StatusNotifierItems, the tray icon is one: a left click
# (Activate) shows the main window, the tool tip and icon are there, and the dbusmenu menu has
# the four entries, whose clicks act. A watcher without a host gets the XEmbed icon instead.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

# A later run: the main window starts hidden, so only the tray can bring it forward.
mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"

sni_out=$E2E_LOGS/sni.out
sni_cmd=$E2E_ROOT/sni-commands
: > "$sni_cmd"
sni() { echo "$*" >> "$sni_cmd"; }
e2e_spawn sni "$PY" "$E2E_DIR/sni_host.py" "$sni_cmd"
sni_pid=$E2E_LAST_PID
wait_for_log "$sni_out" ready 10 || die "fake watcher did not start: $(tail -n 3 "$E2E_LOGS/sni.err")"

start_app first
main=$(wait_for_window "Qelvory" 30) || die "no main window"
wait_for_log "$sni_out" registered 15 || die "no item registered with the watcher (stderr: $(tail -n 3 "$APP_ERR"))"
pass "item registered: $(grep registered "$sni_out" | head -n 1)"
wait_page_loaded 20 || check_failed "main page did not load"
stays_true 1 is_not_viewable "$main" || die "main window not hidden at the start of a later run"
if tray_icon >/dev/null; then check_failed "an XEmbed icon was made beside the item"; else pass "no XEmbed icon beside the item"; fi

sni props
wait_for_log "$sni_out" "menu " 5 || die "item properties not read: $(grep error "$sni_out")"
expect_grep "$sni_out" "tooltip Qelvory — Ctrl+Shift+S to snap" "tool tip"
expect_grep "$sni_out" "title Qelvory" "title"
expect_grep "$sni_out" "icon 32x32 4096" "icon pixmap"

sni layout
wait_for_log "$sni_out" layout-done 5 || die "menu layout not read: $(grep error "$sni_out")"
expect_eq "$(sed -n 's/^item [0-9]* //p' "$sni_out" | tr '\n' '|')" \
    "Show Qelvory|Take snap  (Ctrl+Shift+S)|Open save folder|Quit|" "menu entries in order"

sni activate
wait_for_log "$sni_out" activated 5 || check_failed "Activate failed: $(grep error "$sni_out")"
wait_viewable "$main" 5 && pass "a left click (Activate) shows the main window" || check_failed "main window not shown by Activate"

wait_until 3 is_active "$main" || check_failed "main window not focused after Activate"
xdotool key alt+F4
wait_hidden "$main" 5 || check_failed "Alt+F4 did not hide the main window"
sni click "Show Qelvory"
wait_for_log "$sni_out" "clicked Show Qelvory" 5 || check_failed "menu click failed: $(grep error "$sni_out")"
wait_viewable "$main" 5 && pass "menu entry Show Qelvory shows the main window" || check_failed "Show Qelvory did nothing"

sni click "Quit"
wait_app_exit "$APP_PID" 10 || die "menu entry Quit did not end the process"
expect_eq "$APP_STATUS" 0 "exit status after Quit"
grep -q '^error' "$sni_out" && check_failed "watcher errors: $(grep '^error' "$sni_out")"

# A watcher whose host is not running: the item would show nowhere, so the XEmbed icon is used.
e2e_kill_pid "$sni_pid"
: > "$sni_cmd"
e2e_spawn sni2 "$PY" "$E2E_DIR/sni_host.py" "$sni_cmd" --no-host
wait_for_log "$E2E_LOGS/sni2.out" ready 10 || die "second fake watcher did not start"
start_app second
wait_for_tray_icon 15 && pass "XEmbed icon with a watcher but no host" || check_failed "no tray icon with a watcher but no host"
expect_no_grep "$E2E_LOGS/sni2.out" registered "no item registered where no host shows it"
tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "Quit did not end the second run"
e2e_end
