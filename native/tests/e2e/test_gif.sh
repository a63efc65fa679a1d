# GIF recording from the main page's button: the overlay opens on the frozen screen, a drag over a
# changing region records 30 frames about 100 ms apart into a looping GIF in the month folder; the
# first frame, before colour reduction, goes to the clipboard; the history gets the row.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# The recorded region, clear of the main window (centred) and of the tray (top right). The counter
# sits inside it; the rest of the region shows the pattern, which fixes where the frames come from.
RX=1560 RY=820 RW=300 RH=200
CX=1580 CY=900 CW=256 CH=16  # draw_counter.py: 16 squares of 16 x 16
e2e_spawn counter "$PY" -S "$E2E_DIR/draw_counter.py" draw "$CX" "$CY"
wait_for_log "$E2E_LOGS/counter.out" drawing 5 || die "counter not drawn: $(cat "$E2E_LOGS/counter.err")"

# A first run, so the main window shows.
start_app
main=$(wait_for_window "Qelvory" 30) || die "no main window"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_viewable "$main" 15 || die "main window not shown on the first run"
wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
read -r mx my mw mh < <(window_geometry "$main")
((mx + mw < RX || my + mh < RY)) || die "main window ($mw x $mh at $mx,$my) covers the recorded region"
log "main page loaded; main window $mw x $mh at $mx,$my"

click_at "$main" 823 44  # "🎬 GIF"
wait_viewable "$overlay" 5 || die "overlay not shown after a click on the GIF button (state $(map_state "$overlay"))"
wait_until 8 shaded_pattern_at 100 1000 100 1000 \
    || check_failed "overlay shows no frozen screen under its shade (pixel $(screen_pixel 100 1000))"
log "overlay shows the frozen screen"
xdotool mousemove $RX $RY sleep 0.1 mousedown 1 sleep 0.1 \
    mousemove $((RX + 100)) $((RY + 60)) sleep 0.05 mousemove $((RX + 200)) $((RY + 130)) sleep 0.05 \
    mousemove $((RX + RW)) $((RY + RH)) sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] gif x=" 5 || die "no \"[qelvory] gif x=\" line after the drag"
expect_grep "$APP_ERR" "[qelvory] gif x=$RX y=$RY w=$RW h=$RH" "gif selection log line"
wait_hidden "$overlay" 2 && pass "overlay hidden while recording" || check_failed "overlay still shown while recording"

gif_files() { find "$SAVE_ROOT" -type f -name 'snap_*.gif' 2>/dev/null; }
# The history row comes last, after the file and the clipboard.
gif_recorded() { sqlite3 "$HISTORY_DB" "SELECT 1 FROM snaps WHERE path LIKE '%.gif'" 2>/dev/null | grep -q 1; }
wait_until 10 gif_recorded || check_failed "no GIF in the history within 10 s of the drag"
[ -n "$(gif_files)" ] || die "no snap_*.gif under $SAVE_ROOT"
expect_grep "$APP_ERR" "[qelvory] gif 30 frames, " "frame count log line"
gif=$(gif_files | head -n 1)
[[ $gif =~ ^$SAVE_ROOT/$(date +%Y-%m)/snap_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{3}\.gif$ ]] \
    && pass "saved in the month folder: $gif" || check_failed "GIF path '$gif' is not $SAVE_ROOT/<month>/snap_<stamp>.gif"
expect_eq "$(gif_files | wc -l)" 1 "one GIF file"
expect_grep "$APP_ERR" "[qelvory] gif 30 frames, $(($(stat -c %s "$gif") / 1024))KB" "size in the log line matches the file"
expect_no_grep "$APP_ERR" "dropped" "no dropped frame"

# --- The file: 30 frames of the region's size, delay 0, looping forever
expect_eq "$(identify -format '%wx%h%X%Y %T\n' "$gif" | sort | uniq -c | sed 's/^ *//')" \
    "30 ${RW}x$RH+0+0 0" "30 full frames of ${RW}x$RH with delay 0"
gifsicle --info "$gif" 2>/dev/null | grep -q 'loop forever' && pass "the GIF loops forever" \
    || check_failed "the GIF does not loop forever: $(gifsicle --info "$gif" 2>&1 | head -n 6 | tr '\n' ' ')"

# --- The frames follow the screen: the counter in each frame, in 25 ms ticks
mapfile -t counts < <(convert "$gif" -depth 8 rgb:- | "$PY" -S "$E2E_DIR/draw_counter.py" read $RW $RH $((CX - RX)) $((CY - RY)))
if [ "${#counts[@]}" -eq 30 ]; then
    bad=""
    for ((i = 1; i < 30; i++)); do
        step=$((counts[i] - counts[i - 1]))
        ((step >= 1 && step <= 20)) || bad+=" $((i - 1))→$i: $step ticks;"
    done
    [ -z "$bad" ] && pass "each frame is a new capture, at most 500 ms after the one before (${counts[0]}…${counts[29]})" \
        || check_failed "frames out of order or far apart:$bad counters ${counts[*]}"
    span=$((counts[29] - counts[0]))
    # 29 pauses of 100 ms; the counter may lag the clock by a tick or two.
    ((span >= 112)) && pass "the recording spans $((span * 25)) ms" \
        || check_failed "the recording spans only $((span * 25)) ms (30 frames 100 ms apart need 2900)"
else
    check_failed "could not read 30 counters from the frames: ${counts[*]}"
fi

# --- The clipboard: the first frame, before colour reduction
clip=$E2E_ROOT/clip.png
if timeout 5 xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx 'image/png'; then
    timeout 5 xclip -selection clipboard -t image/png -o > "$clip" 2>/dev/null
    expect_eq "$(identify -format '%wx%h' "$clip" 2>&1)" "${RW}x$RH" "clipboard image size"
    expect_eq "$(convert "$clip" -depth 8 rgb:- | "$PY" -S "$E2E_DIR/draw_counter.py" read $RW $RH $((CX - RX)) $((CY - RY)))" \
        "${counts[0]:-}" "clipboard image is frame 0 (its counter)"
    # Outside the counter it is the screen itself, pixel for pixel.
    mask=(-fill black -draw "rectangle $((CX - RX)),$((CY - RY)) $((CX - RX + CW - 1)),$((CY - RY + CH - 1))")
    pattern_crop $RW $RH $RX $RY "$E2E_ROOT/want.png"
    convert "$E2E_ROOT/want.png" "${mask[@]}" "$E2E_ROOT/want-masked.png"
    convert "$clip" "${mask[@]}" "$E2E_ROOT/clip-masked.png"
    same_pixels "$E2E_ROOT/clip-masked.png" "$E2E_ROOT/want-masked.png" \
        && pass "clipboard image shows the screen region exactly" \
        || check_failed "clipboard image differs from the screen region ($RX,$RY ${RW}x$RH)"
    # Frame 0 of the file is the same picture through a 256-colour palette.
    convert "$gif[0]" "$E2E_ROOT/frame0.png"
    rmse=$(compare -metric RMSE "$clip" "$E2E_ROOT/frame0.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
    awk -v e="${rmse:-1}" 'BEGIN { exit !(e < 0.04) }' && pass "GIF frame 0 matches the clipboard image (RMSE $rmse)" \
        || check_failed "GIF frame 0 differs from the clipboard image (RMSE ${rmse:-?})"
else
    check_failed "clipboard offers no image/png (targets: $(timeout 5 xclip -selection clipboard -t TARGETS -o 2>&1 | tr '\n' ' '))"
fi

# --- History and the main page
expect_eq "$(sqlite3 "$HISTORY_DB" "SELECT width || 'x' || height FROM snaps WHERE path = '${gif//\'/\'\'}'" 2>&1)" \
    "${RW}x$RH" "history row of the GIF"
wait_until 5 page_lines "[page] history 1" && pass "main page reloaded its history after the recording" \
    || check_failed "main page did not reload its history (no \"[page] history 1\")"
e2e_end
