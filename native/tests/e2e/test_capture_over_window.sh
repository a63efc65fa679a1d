# Without a compositor, a capture or a GIF over the program's own main window holds that window as
# it stands once the overlay is gone, never the overlay's shaded pixels: the main loop keeps
# painting while the command waits and records. The overlay itself never shows an unpainted
# (black) screen.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# A first run, so the main window shows (centred).
start_first_run
read -r mx my mw mh < <(window_geometry "$main")
log "main window $mw x $mh at $mx,$my"

# The region: the top-left of the main page (heading and plain background, nothing that reacts to
# the pointer), 460 x 80 so that the GIF keeps its size. Dragged from its bottom-right corner to its
# top-left one, so the pointer ends on the page background.
RX=$((mx + 8)) RY=$((my + 4)) RW=460 RH=80
xdotool mousemove $((mx - 40)) $((my + mh + 20))
sleep 1
timeout 10 import -window root -crop "${RW}x$RH+$RX+$RY" +repage "$E2E_ROOT/want.png" 2>/dev/null
# What the fault saved: the same region under the overlay's shade.
drag_up() {
    xdotool mousemove $((RX + RW)) $((RY + RH)) sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove $((RX + RW / 2)) $((RY + RH / 2)) sleep 0.05 mousemove "$RX" "$RY" sleep 0.1 mouseup 1
}
# no_black_overlay: while the overlay shows, sample the screen until the page has painted; no
# sample may be black where the pattern is.
no_black_overlay() {
    local i px
    for ((i = 0; i < 15; i++)); do
        px=$(screen_pixel 100 1000)
        [ "$px" = "0 0 0" ] && { check_failed "overlay showed black on $1 (sample $i)"; return 1; }
        shaded_pattern_at 100 1000 100 1000 && { pass "overlay never black on $1"; return 0; }
    done
    wait_until 8 shaded_pattern_at 100 1000 100 1000 || check_failed "overlay shows no frozen screen on $1"
}

# --- Still capture over the main window
xdotool key ctrl+shift+s
wait_until 5 is_viewable "$overlay" || die "overlay not shown after the hotkey"
no_black_overlay "its first showing"
drag_up
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no \"[qelvory] saved\" line after the drag"
expect_grep "$APP_ERR" "[qelvory] selection x=$RX y=$RY w=$RW h=$RH" "selection log line"
saved=$(last_saved_path)
if same_pixels "$saved" "$E2E_ROOT/want.png"; then
    pass "the capture shows the main window as it stands"
else
    cp "$saved" "$E2E_LOGS/capture.png"; cp "$E2E_ROOT/want.png" "$E2E_LOGS/want.png"
    check_failed "the capture differs from the main window on the screen (see capture.png, want.png)"
fi

# --- GIF over the main window: every frame is the window, not the shade
xdotool mousemove $((mx - 40)) $((my + mh + 20))
sleep 1
click_at "$main" 823 44  # "🎬 GIF"
xdotool mousemove $((mx - 40)) $((my + mh + 20))
wait_until 5 is_viewable "$overlay" || die "overlay not shown after the GIF button"
no_black_overlay "a later showing"
drag_up
wait_for_log "$APP_ERR" "[qelvory] gif 30 frames" 15 || die "no GIF recorded"
gif_recorded() { sqlite3 "$HISTORY_DB" "SELECT path FROM snaps WHERE path LIKE '%.gif'" 2>/dev/null | grep .; }
wait_until 10 gif_recorded || die "no GIF in the history"
gif=$(gif_recorded | head -n 1)
mkdir -p "$E2E_ROOT/frames"
convert "$gif" -coalesce +adjoin "$E2E_ROOT/frames/f_%02d.png" 2>/dev/null
bad=""
for f in "$E2E_ROOT"/frames/f_*.png; do
    # Colour reduction may move a few anti-aliased pixels a little; the shade moves every pixel.
    n=$(compare -metric AE -fuzz 4% "$f" "$E2E_ROOT/want.png" null: 2>&1)
    ((${n%%.*} * 100 <= RW * RH)) || bad+=" $(basename "$f" .png):$n"
done
expect_eq "$(ls "$E2E_ROOT/frames" | wc -l)" 30 "30 frames"
[ -z "$bad" ] && pass "every GIF frame shows the main window as it stands" \
    || { cp "$E2E_ROOT"/frames/f_00.png "$E2E_LOGS/gif-frame0.png"; check_failed "GIF frames differ from the window (pixels off):$bad"; }
e2e_end
