# Region capture from the hotkey through the overlay to the file, the clipboard and the history;
# cancelling (Escape, a click); the tray menu entries; closing the main window hides it.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# A later run, so the main window starts hidden and the pattern is unobstructed.
start_later_run

# open_overlay HOW: opens the selector by the hotkey or the tray and waits until it shows.
open_overlay() {
    case $1 in
        hotkey) xdotool key ctrl+shift+s ;;
        tray) tray_menu_select 2 || return 1 ;;
    esac
    wait_viewable "$overlay" 5 || { check_failed "overlay not shown after $1 (state $(map_state "$overlay"))"; return 1; }
    # What the user waits for: the frozen screen, under the shade.
    wait_until 8 shaded_pattern_at 100 1000 100 1000 \
        || check_failed "overlay shows no frozen screen under its shade after $1 (pixel $(screen_pixel 100 1000), pattern $(pattern_pixel 100 1000))"
}
# escape_overlay WHAT: one Escape, once the overlay shows its frozen screen, must close it. When it
# does not, a second Escape tells a lost key from a broken handler, and the overlay gets closed
# anyway so the checks after it still see the desktop.
escape_overlay() {
    xdotool key Escape
    wait_hidden "$overlay" 3 && { pass "Escape closes the overlay ($1)"; return 0; }
    local active focus
    active=$(active_window) focus=$(xdotool getwindowfocus 2>/dev/null)
    xdotool key Escape
    if wait_hidden "$overlay" 3; then
        check_failed "the first Escape was lost ($1), a second one closed the overlay: overlay $((overlay)), active window $active, X input focus $focus"
        return 1
    fi
    xdotool windowactivate --sync "$overlay" sleep 0.3 key Escape 2>/dev/null
    if wait_hidden "$overlay" 3; then
        check_failed "Escape did not close the overlay ($1) until it was activated again: overlay $((overlay)), active window $active, X input focus $focus"
    else
        check_failed "Escape does not close the overlay ($1), even once activated"
    fi
}
snap_files() { find "$SAVE_ROOT" -type f -name 'snap_*.png' 2>/dev/null | sort; }
selection_lines() { grep -c '^\[qelvory\] selection ' "$APP_ERR"; }

# --- Hotkey, drag, save
open_overlay hotkey || die "cannot go on without the overlay"
read -r ox oy ow oh < <(window_geometry "$overlay")
expect_eq "$ox $oy ${ow}x$oh" "0 0 1920x1080" "overlay covers the screen"
xdotool mousemove 200 150 sleep 0.1 mousedown 1 sleep 0.1 \
    mousemove 280 210 sleep 0.05 mousemove 360 270 sleep 0.05 mousemove 440 330 sleep 0.05 \
    mousemove 520 390 sleep 0.05 mousemove 600 450 sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no \"[qelvory] saved\" line after the drag"
expect_grep "$APP_ERR" "[qelvory] selection x=200 y=150 w=400 h=300" "selection log line"
wait_hidden "$overlay" 3 && pass "overlay hidden after the capture" || check_failed "overlay still shown after the capture"

saved=$(last_saved_path)
month=$(date +%Y-%m)
if [[ $saved =~ ^$SAVE_ROOT/$month/snap_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{3}\.png$ ]]; then
    pass "saved under the Pictures folder's month folder: $saved"
else
    check_failed "saved path '$saved' is not $SAVE_ROOT/$month/snap_<stamp>.png"
fi
expect_eq "$(snap_files | wc -l)" 1 "one capture file"
if [ -f "$saved" ]; then
    expect_eq "$(identify -format '%wx%h' "$saved")" "400x300" "capture size"
    opaque=$(identify -format '%[opaque]' "$saved"); expect_eq "${opaque,,}" true "capture is opaque"
    pattern_crop 400 300 200 150 "$E2E_ROOT/want.png"
    same_pixels "$saved" "$E2E_ROOT/want.png" && pass "capture shows the screen region exactly" \
        || check_failed "capture pixels differ from the screen region (200,150 400x300)"

    if timeout 5 xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx 'image/png'; then
        timeout 5 xclip -selection clipboard -t image/png -o > "$E2E_ROOT/clip.png" 2>/dev/null
        same_pixels "$E2E_ROOT/clip.png" "$E2E_ROOT/want.png" && pass "clipboard holds the capture as image/png" \
            || check_failed "clipboard image differs from the capture"
    else
        check_failed "clipboard offers no image/png (targets: $(timeout 5 xclip -selection clipboard -t TARGETS -o 2>&1 | tr '\n' ' '))"
    fi

    row=$(sqlite3 "$HISTORY_DB" "SELECT width, height, created_at, remote_url IS NULL FROM snaps WHERE path = '${saved//\'/\'\'}'" 2>&1)
    IFS='|' read -r hw hh hcreated hnull <<<"$row"
    expect_eq "$hw x $hh, no link: $hnull" "400 x 300, no link: 1" "history row of the capture"
    [[ $hcreated =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?([+-][0-9]{2}:[0-9]{2}|Z)$ ]] \
        && pass "created_at is RFC 3339: $hcreated" || check_failed "created_at '$hcreated' is not RFC 3339"
fi

# --- Escape closes the overlay; nothing is saved
sels=$(selection_lines)
if open_overlay hotkey; then
    xdotool mousemove 800 600
    escape_overlay "hotkey"
fi

# --- A click without a drag closes it quietly; nothing is saved
if open_overlay hotkey; then
    xdotool mousemove 700 500 click 1
    wait_hidden "$overlay" 3 && pass "a click without a drag closes the overlay" \
        || check_failed "a click without a drag left the overlay open"
fi
sleep 0.5
expect_eq "$(snap_files | wc -l)" 1 "no new file after Escape and a click"
expect_eq "$(selection_lines)" "$sels" "no selection line after Escape and a click"

# --- Once the overlay is gone and the program is quiet, the shared memory that the capture and
# the overlay's frames went through is given back (the next opening, below, makes it anew); what
# stays is the tray icon's cached image, a few KiB.
shared_kib() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { on = / \/SYSV/ } on && /^Rss:/ { kib += $2 } END { print kib + 0 }' "/proc/$APP_PID/smaps"
}
shared_kept() { (($(shared_kib) >= 1024)); }
shared_segments() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { on = / \/SYSV/; seg = $1 } on && /^(Size|Rss):/ { printf "%s %s %s kB; ", seg, $1, $2 }' \
        "/proc/$APP_PID/smaps"
}
# It goes on timers of the program's own, due seconds after the last capture and the last page
# message. On a loaded machine this test's clock says nothing about whether the program has run
# since: past the deadline, its event loop answers twice first (by the second answer every timer
# due at the first has run), and only then is the memory judged.
loop_answers() { "$PY" -S "$E2E_DIR/xwin.py" ping "$main" 30; }
if wait_until 25 e2e_not shared_kept; then
    pass "no screen-sized shared memory kept once the program is quiet"
elif ! loop_answers || ! loop_answers; then
    check_failed "the program's event loop did not answer a ping within 30 s (shared memory $(shared_kib) KiB)"
elif shared_kept; then
    check_failed "shared memory still resident while quiet: $(shared_kib) KiB ($(shared_segments))"
else
    pass "no screen-sized shared memory kept once the program is quiet (its event loop ran late)"
fi

# --- Tray: Take snap opens the overlay
if open_overlay tray; then
    pass "tray's \"Take snap\" opens the overlay"
    escape_overlay "opened from the tray"
fi

# --- Tray: Show Qelvory shows and focuses main; closing it hides it, the process stays
if tray_menu_select 1 && wait_viewable "$main" 5; then
    pass "tray's \"Show Qelvory\" shows the main window"
    wait_until 3 is_active "$main" && pass "main window has the focus" \
        || check_failed "main window shown but not focused (active $(active_window))"
else
    check_failed "tray's \"Show Qelvory\" did not show the main window"
fi
if is_viewable "$main"; then
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool key alt+F4
    wait_hidden "$main" 5 && pass "closing the main window hides it" || check_failed "main window still shown after Alt+F4"
    sleep 0.5
    e2e_alive "$APP_PID" && pass "process stays after the main window is closed" \
        || die "process ended when the main window was closed"
    tray_icon >/dev/null && pass "tray icon stays" || check_failed "tray icon gone after closing the main window"
    tray_click 1
    wait_viewable "$main" 5 && pass "a left click on the tray icon shows the main window" \
        || check_failed "a left click on the tray icon did not show the main window"
    if stays_true 0.5 e2e_not tray_menu_window; then
        pass "a left click opens no menu"
    else
        check_failed "a left click on the tray icon opened the menu"
        xdotool key Escape
    fi
fi

# --- Tray: Open save folder starts the opener on the default save folder
if tray_menu_select 3; then
    if wait_until 5 test -s "$XDG_OPEN_LOG"; then
        expect_eq "$(head -n 1 "$XDG_OPEN_LOG")" "$SAVE_ROOT" "tray's \"Open save folder\" opens the default save folder"
    else
        check_failed "tray's \"Open save folder\" started no xdg-open"
    fi
fi

tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the process"
expect_eq "$APP_STATUS" 0 "exit status after Quit"
e2e_end
