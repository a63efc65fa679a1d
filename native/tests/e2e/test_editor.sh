# The annotation editor: ✏️ on a capture's card opens it on that image; a box drawn and saved changes
# exactly the pixels under it in the file and the main page reports the save; closing the editor through
# its frame and opening it again works; a kill -9 while the save runs leaves a whole file.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# First run: the main window shows; it goes to the right half, tall enough that its page never
# scrolls, so the pattern left of it stays unobstructed for the capture.
start_app
main=$(wait_for_window "Qelvory" 30) || die "no main window"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_page_loaded 30 || die "main page did not load (no \"[page] history\" line)"
wait_viewable "$main" 10 || die "main window not shown on the first run"
xdotool windowmove --sync "$main" 1000 0 windowsize --sync "$main" 900 1040 2>/dev/null

# main_keys N KEYS...: focuses the main page at its header, then N Tabs (19: the first card's ✏️,
# after Upload and Open), then KEYS.
main_keys() {
    local n=$1 wx wy; shift
    read -r wx wy _ _ < <(window_geometry "$main")
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove $((wx + 300)) $((wy + 30)) click 1 sleep 0.2
    [ "$n" -gt 0 ] && xdotool key --delay 40 $(printf 'Tab %.0s' $(seq "$n"))
    [ $# -gt 0 ] && xdotool sleep 0.1 "$@"
}
# main_page_says TEXT: the main page's text holds TEXT (all of it selected and copied, as a person
# would to read it out).
main_page_says() {
    main_keys 0 key ctrl+a ctrl+c
    xclip -selection clipboard -o 2>/dev/null | grep -qF -- "$1"
}

# The capture: the pattern's (200, 150) to (600, 450), 400 x 300 pixels.
CAP_X=200 CAP_Y=150 CAP_W=400 CAP_H=300
xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || die "overlay not shown"
wait_until 8 shaded_pattern_at 100 1000 100 1000 || check_failed "overlay shows no frozen screen"
xdotool mousemove $CAP_X $CAP_Y sleep 0.1 mousedown 1 sleep 0.1 mousemove 300 250 sleep 0.05 \
    mousemove $((CAP_X + CAP_W)) $((CAP_Y + CAP_H)) sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no capture saved"
capture=$(last_saved_path)
[ -f "$capture" ] || die "the capture file $capture is missing"
ORIGINAL=$E2E_ROOT/original.png
cp "$capture" "$ORIGINAL"
wait_hidden "$overlay" 3 || check_failed "overlay still shown after the capture"
wait_until 10 page_lines "[page] history 1" || check_failed "the main page shows no card for the capture"
history_lines() { page_lines "[page] history " | wc -l; }

# pattern_point X Y: "PX PY", the pattern point that screen pixel (X, Y) and its right neighbour show;
# fails where the screen shows no pattern.
pattern_point() {
    local r g b r2 g2 b2 px py
    read -r r g b < <(screen_pixel "$1" "$2")
    read -r r2 g2 b2 < <(screen_pixel $(($1 + 1)) "$2")
    [ -n "$b" ] && [ -n "$b2" ] || return 1
    px=$((r | (b & 15) << 8)) py=$((g | (b >> 4) << 8))
    [ $((r2 | (b2 & 15) << 8)) -eq $((px + 1)) ] && [ $((g2 | (b2 >> 4) << 8)) -eq "$py" ] || return 1
    echo "$px $py"
}
# canvas_origin: "X Y" on the screen of the editor canvas's pixel (0, 0), once the middle of the
# editor window shows the capture, pixel for pixel.
canvas_origin() {
    local wx wy ww wh cx cy px py
    read -r wx wy ww wh < <(window_geometry "$editor")
    [ -n "$wh" ] || return 1
    cx=$((wx + ww / 2)) cy=$((wy + wh / 2))
    read -r px py < <(pattern_point $cx $cy) || return 1
    ((px >= CAP_X && px < CAP_X + CAP_W && py >= CAP_Y && py < CAP_Y + CAP_H)) || return 1
    echo "$((cx - (px - CAP_X))) $((cy - (py - CAP_Y)))"
}

# open_in_editor: ✏️ on the newest capture's card in the main window.
open_in_editor() { main_keys 19 key Return; }

# draw_box X0 Y0 X1 Y1: a drag in canvas pixels, as a person does it, with a few moves between.
draw_box() {
    xdotool mousemove $((OX + $1)) $((OY + $2)) sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove $((OX + ($1 + $3) / 2)) $((OY + ($2 + $4) / 2)) sleep 0.05 \
        mousemove $((OX + $3 + 7)) $((OY + $4 + 5)) sleep 0.05 \
        mousemove $((OX + $3)) $((OY + $4)) sleep 0.1 mouseup 1
}
# editor_save: "💾 Save" by keyboard; after a drag on the canvas, three steps back are Close,
# Save & Upload, Save.
editor_save() { xdotool key --delay 80 shift+Tab shift+Tab shift+Tab space; }
inode() { stat -c %i "$1" 2>/dev/null; }
# Read again at each poll: the save and the main page's reload come after the keys.
capture_replaced() { [ "$(inode "$capture")" != "$before_inode" ]; }
history_reloaded() { (($(history_lines) > before_lines)); }

# --- ✏️ opens the editor on the capture
open_in_editor
editor=$(wait_for_window "Qelvory Editor" 10) || die "no editor window"
wait_viewable "$editor" 10 || die "editor not shown"
wait_until 10 canvas_origin || die "the editor does not show the capture"
read -r OX OY < <(canvas_origin)
pass "editor shows the capture at full size, canvas at $OX,$OY"

# --- A box, saved: exactly its pixels change in the file; the main page hears of it
xdotool key --delay 80 Tab Tab space  # from the page's start: "➤ Arrow", then "▢ Box"
draw_box 100 80 300 220
before_inode=$(inode "$capture") before_lines=$(history_lines)
editor_save
wait_until 10 capture_replaced || die "the capture file was not replaced"
"$PY" "$E2E_DIR/png_check.py" whole "$capture" $CAP_W $CAP_H && pass "the saved file is a whole PNG of the same size" \
    || check_failed "the saved file is not a whole ${CAP_W}x$CAP_H PNG"
if out=$("$PY" "$E2E_DIR/png_check.py" box "$ORIGINAL" "$capture" 100 80 300 220); then
    pass "the box changed exactly its own pixels ($out)"
else
    check_failed "the box changed other pixels: $out"
fi
wait_until 10 history_reloaded && pass "the main page reloaded its list after the save" \
    || check_failed "the main page did not hear of the save"
main_page_says "Edit saved." && pass "the main page says \"Edit saved.\"" \
    || check_failed "the main page does not say \"Edit saved.\" ($(xclip -selection clipboard -o 2>/dev/null | grep -i -m1 'saved\|fail'))"
expect_eq "$(sqlite3 "$HISTORY_DB" "SELECT count(*), width, height FROM snaps")" "1|$CAP_W|$CAP_H" "the history row is unchanged"

# --- Closed through its frame, the editor comes back on the next ✏️
xdotool windowactivate --sync "$editor" key alt+F4
wait_until 5 e2e_not window_id "Qelvory Editor" && pass "closing the editor's frame removes the window" \
    || check_failed "the editor window is still there after Alt+F4"
cp "$capture" "$ORIGINAL"
open_in_editor
editor=$(wait_for_window "Qelvory Editor" 10) || die "no editor window after it was closed"
wait_viewable "$editor" 10 || die "editor not shown again"
wait_until 10 canvas_origin && pass "the editor made again shows the capture" || die "the editor made again shows no capture"
read -r OX OY < <(canvas_origin)

# --- kill -9 while the save runs: the file is the old one or the new one, whole
draw_box 40 40 360 260
dir=$(dirname "$capture") name=$(basename "$capture")
ln "$capture" "$E2E_ROOT/before-save"  # a second name for the old file, to tell when it is replaced
editor_save
# Kill the moment the new bytes are being written beside the file; the loop forks nothing, so it
# looks often enough to see that.
caught=0
e2e_deadline 10
while ((${EPOCHREALTIME/./} < E2E_END)); do
    if compgen -G "$dir/.$name.tmp-*" >/dev/null; then caught=1; break; fi
    [ "$capture" -ef "$E2E_ROOT/before-save" ] || break
done
kill -9 "$APP_PID"
wait_app_exit "$APP_PID" 5 || check_failed "the program outlived kill -9"
[ "$caught" = 1 ] && log "killed while the new file was being written" || log "the save had finished before the kill"
if cmp -s "$capture" "$ORIGINAL"; then
    pass "the old file stays, byte for byte"
elif "$PY" "$E2E_DIR/png_check.py" whole "$capture" $CAP_W $CAP_H; then
    pass "the file is the new image, whole"
else
    check_failed "after kill -9 the file is neither the old one nor a whole new image"
fi
e2e_end
