# One capture at a time, in the order the person asks: a hotkey press during a capture's pause, a
# hotkey press and a second start during a recording, and Quit during a recording all wait until
# the capture has answered. What they show never lands in the picture, and Quit loses nothing.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# A first run: the main window shows (centred, 880 x 620), for its GIF button.
start_first_run

# frozen_overlay_shows: the overlay is up with the frozen screen under its shade.
frozen_overlay_shows() { is_viewable "$overlay" && shaded_pattern_at 100 1000 100 1000; }
# The overlay's page has taken the GIF start: its tip (top centre) turns red.
gif_overlay_shows() {
    local px r g b
    is_viewable "$overlay" && px=$(screen_pixel 960 16) && read -r r g b <<<"$px" && ((r > 110 && b > 15))
}
gif_rows() { sqlite3 "$HISTORY_DB" "SELECT count(*) FROM snaps WHERE path LIKE '%.gif'" 2>/dev/null; }
# A click without a drag: the overlay's "too small" answer closes it.
close_overlay() { xdotool mousemove 60 1040 sleep 0.1 click 1; wait_hidden "$overlay" 5; }

# --- A hotkey press 50 ms after the mouse-up, inside the capture's pause
# The main window goes away by its close request (it hides), so the whole pattern shows.
"$PY" -S "$E2E_DIR/hotkey_timing.py" close "$main"
wait_hidden "$main" 5 || die "main window not hidden by its close request"
xdotool key ctrl+shift+s
wait_until 8 frozen_overlay_shows || die "overlay not shown after the hotkey"
e2e_spawn press1 "$PY" -S "$E2E_DIR/hotkey_timing.py" after-line "$APP_ERR" "[qelvory] selection x=" 0.05
xdotool mousemove 60 60 sleep 0.1 mousedown 1 sleep 0.1 mousemove 260 160 sleep 0.05 mousemove 460 260 sleep 0.1 \
    mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no \"[qelvory] saved\" line after the drag"
wait_for_log "$E2E_LOGS/press1.out" pressed 5 || die "the hotkey was not pressed: $(cat "$E2E_LOGS/press1.err")"
log "hotkey $(cat "$E2E_LOGS/press1.out") ms after the capture began"
saved=$(last_saved_path)
pattern_crop 400 200 60 60 "$E2E_ROOT/want1.png"
same_pixels "$saved" "$E2E_ROOT/want1.png" && pass "the file is the screen (AE 0), not the next overlay" \
    || check_failed "the file differs from the screen region (60,60 400x200)"
if timeout 5 xclip -selection clipboard -t image/png -o > "$E2E_ROOT/clip1.png" 2>/dev/null; then
    same_pixels "$E2E_ROOT/clip1.png" "$E2E_ROOT/want1.png" && pass "the clipboard copy is the screen" \
        || check_failed "the clipboard copy differs from the screen region"
else
    check_failed "no image/png on the clipboard"
fi
row_of_saved() { [ "$(sqlite3 "$HISTORY_DB" "SELECT width || 'x' || height FROM snaps WHERE path = '${saved//\'/\'\'}'")" = 400x200 ]; }
wait_until 5 row_of_saved && pass "history row of the capture" || check_failed "no 400x200 history row for $saved"
wait_until 8 frozen_overlay_shows && pass "the held press opens the next overlay after the capture" \
    || check_failed "no overlay after the capture for the press made during it (state $(map_state "$overlay"))"
close_overlay || die "the overlay did not close on a click"

# --- A hotkey press and a second start 1 s into a recording
# The region lies where the main window comes when it is brought forward, so it is hidden again
# once its GIF button has opened the overlay.
tray_menu_select 1
wait_viewable "$main" 5 || die "main window not shown by the tray's Show entry"
click_at "$main" 823 44  # "🎬 GIF"
wait_until 8 gif_overlay_shows || die "overlay not ready for a GIF after the GIF button (tip $(screen_pixel 960 16))"
"$PY" -S "$E2E_DIR/hotkey_timing.py" close "$main"
wait_hidden "$main" 5 || die "main window not hidden by its close request"
RX=700 RY=400 RW=400 RH=300
e2e_spawn press2 "$PY" -S "$E2E_DIR/hotkey_timing.py" after-line "$APP_ERR" "[qelvory] gif x=" 1
xdotool mousemove $RX $RY sleep 0.1 mousedown 1 sleep 0.1 mousemove $((RX + 200)) $((RY + 150)) sleep 0.05 \
    mousemove $((RX + RW)) $((RY + RH)) sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] gif x=" 5 || die "no \"[qelvory] gif x=\" line after the drag"
sleep 1  # the moment of the second start, not a wait for the program
first_pid=$APP_PID first_err=$APP_ERR first_out=$APP_OUT
start_app second
second_pid=$APP_PID
APP_PID=$first_pid APP_ERR=$first_err APP_OUT=$first_out
wait_app_exit "$second_pid" 15 || die "the second copy is still running after 15 s"
rows_at_hand_over=$(gif_rows)
expect_eq "$APP_STATUS" 0 "second copy's exit status"
expect_eq "$rows_at_hand_over" 1 "the second copy ended only once the recording was saved"
log "hotkey $(cat "$E2E_LOGS/press2.out") ms after the recording began"
gif_recorded() { [ "$(gif_rows)" = 1 ]; }
if wait_until 10 gif_recorded; then
    gif=$(sqlite3 "$HISTORY_DB" "SELECT path FROM snaps WHERE path LIKE '%.gif'")
    pattern_crop $RW $RH $RX $RY "$E2E_ROOT/want2.png"
    frames=$(identify "$gif" 2>/dev/null | wc -l)
    expect_eq "$frames" 30 "30 frames recorded"
    worst=0 worst_at=-1
    for ((i = 0; i < frames; i++)); do
        convert "$gif[$i]" "$E2E_ROOT/frame.png"
        e=$(compare -metric RMSE "$E2E_ROOT/frame.png" "$E2E_ROOT/want2.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
        if awk -v e="${e:-1}" -v w="$worst" 'BEGIN { exit !(e > w) }'; then worst=${e:-1} worst_at=$i; fi
    done
    # The palette's own error on this pattern stays under 0.04 (RMSE); a shade or a window is far above.
    awk -v e="$worst" 'BEGIN { exit !(e < 0.04) }' \
        && pass "every frame is the screen within the palette's error (worst RMSE $worst)" \
        || check_failed "frame $worst_at differs from the screen: RMSE $worst"
else
    check_failed "no GIF in the history within 10 s"
fi
wait_until 8 frozen_overlay_shows && pass "the held press opens the overlay after the recording" \
    || check_failed "no overlay after the recording for the press made during it"
wait_viewable "$main" 5 && pass "the second start shows the main window after the recording" \
    || check_failed "main window not shown after the second start"
close_overlay || check_failed "the overlay did not close on a click"

# --- Quit during a recording: the recording is saved whole, then the program ends with 0
wait_until 5 is_viewable "$main" || die "main window not shown"
click_at "$main" 823 44
wait_until 8 gif_overlay_shows || die "overlay not ready for a GIF after the GIF button (tip $(screen_pixel 960 16))"
QX=1580 QY=880 QW=300 QH=150  # clear of the main window and the tray's menu
read -r mx my mw mh < <(window_geometry "$main")
((mx + mw < QX || my + mh < QY)) || die "main window ($mw x $mh at $mx,$my) covers the recorded region"
gif_lines=$(grep -c '^\[qelvory\] gif x=' "$APP_ERR")
xdotool mousemove $QX $QY sleep 0.1 mousedown 1 sleep 0.1 mousemove $((QX + QW)) $((QY + QH)) sleep 0.1 mouseup 1
recording_started() { (($(grep -c '^\[qelvory\] gif x=' "$APP_ERR") > gif_lines)); }
wait_until 5 recording_started || die "the recording did not start"
sleep 1  # the moment of Quit
tray_menu_select 4
rows_before=$(gif_rows)
expect_eq "$(grep -c '^\[qelvory\] gif [0-9]* frames' "$APP_ERR")" "$(($(grep -c '^\[qelvory\] gif x=' "$APP_ERR") - 1))" \
    "Quit was chosen while the recording ran"
wait_app_exit "$APP_PID" 15 || die "the program did not end after Quit"
expect_eq "$APP_STATUS" 0 "exit status after Quit during a recording"
expect_eq "$(gif_rows)" $((rows_before + 1)) "the recording's history row was written before the end"
last=$(sqlite3 "$HISTORY_DB" "SELECT path FROM snaps ORDER BY id DESC LIMIT 1")
[ -f "$last" ] && expect_eq "$(identify -format '%wx%h\n' "$last" | sort | uniq -c | sed 's/^ *//')" "30 ${QW}x$QH" \
    "the GIF file is whole: 30 frames of ${QW}x$QH" || check_failed "no GIF file at $last"
e2e_end
