# Hotkey presets from the main page's select: the new combination replaces the old one at once, the
# page keeps the choice and sends it again at the next start; a combination another client holds
# leaves no hotkey active until a later choice succeeds.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

# opens_overlay KEYS: the keys show the overlay; Escape closes it again.
opens_overlay() {
    xdotool key "$1"
    if ! wait_viewable "$overlay" 5; then
        check_failed "$1 does not open the overlay"
        return 1
    fi
    pass "$1 opens the overlay"
    sleep 0.3
    xdotool key Escape
    wait_hidden "$overlay" 3 && return 0
    check_failed "Escape did not close the overlay opened by $1"
    xdotool mousemove 700 500 click 1  # a click without a drag closes it too
    wait_hidden "$overlay" 3 || die "the overlay does not close"
}
# opens_nothing KEYS...: none of the combinations shows the overlay.
opens_nothing() {
    xdotool key "$@"
    if stays_true 1.5 is_not_viewable "$overlay"; then
        pass "$* open nothing"
    else
        check_failed "the overlay opened after $*"
        xdotool key Escape
        wait_hidden "$overlay" 3
    fi
}
hotkey_lines() { grep -c '^\[qelvory\] hotkey → ' "$APP_ERR"; }

# --- First run: the page sends the default, the select changes it
start_app first
main=$(wait_for_window "Qelvory" 30) || die "no main window"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_viewable "$main" 15 || die "main window not shown on the first run"
wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
wait_for_log "$APP_ERR" "[qelvory] hotkey → ctrl-shift-s" 5 \
    && pass "the page sends the default preset at load" || check_failed "no \"hotkey → ctrl-shift-s\" at load"

# Tab order from a fresh page: Snap now, GIF, the upload URL, the expiry, the hotkey select.
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool sleep 0.2 key --delay 80 Tab Tab Tab Tab Tab Down
wait_for_log "$APP_ERR" "[qelvory] hotkey → ctrl-shift-a" 5 \
    && pass "choosing \"Ctrl + Shift + A\" registers it" || check_failed "no \"hotkey → ctrl-shift-a\" after the choice"
opens_overlay ctrl+shift+a
opens_nothing ctrl+shift+s

tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the first run"

# --- Second run: the stored choice comes back
start_app second
main=$(wait_for_window "Qelvory" 30) || die "no main window on the second run"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window on the second run"
wait_page_loaded 20 || check_failed "main page did not load on the second run"
wait_for_log "$APP_ERR" "[qelvory] hotkey → " 5
expect_eq "$(grep '^\[qelvory\] hotkey → ' "$APP_ERR" | tr '\n' ' ')" "[qelvory] hotkey → ctrl-shift-a " \
    "the stored preset is sent again at the next start"
opens_overlay ctrl+shift+a
opens_nothing ctrl+shift+s

# --- A combination another client holds: the choice fails and no hotkey is left
e2e_spawn grabber "$PY" "$E2E_DIR/grab_key.py" alt+shift s
wait_for_log "$E2E_LOGS/grabber.out" grabbed 10 || die "the other client could not grab Alt+Shift+S: $(cat "$E2E_LOGS/grabber.err")"
tray_menu_select 1
wait_viewable "$main" 5 || die "tray's \"Show Qelvory\" did not show the main window"
xdotool windowactivate --sync "$main" 2>/dev/null
before=$(hotkey_lines)
xdotool sleep 0.2 key --delay 80 Tab Tab Tab Tab Tab Down
sleep 1
expect_eq "$(hotkey_lines)" "$before" "choosing the held \"Alt + Shift + S\" registers nothing"
opens_nothing ctrl+shift+a alt+shift+s ctrl+shift+s
# The next choice works again, which also shows the keys above reached the select.
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool sleep 0.2 key Down
wait_for_log "$APP_ERR" "[qelvory] hotkey → alt-ctrl-backquote" 5 \
    && pass "the next choice, \"Alt + Ctrl + \`\", registers" || check_failed "no \"hotkey → alt-ctrl-backquote\" after the next choice"
opens_overlay ctrl+alt+grave
e2e_end
