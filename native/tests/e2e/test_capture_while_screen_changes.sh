# A window that moves while the program waits for the overlay to go: the saved capture is the
# screen as one picture, before or after the move, never pieces of both, and a move that comes
# before the wait ends is in it. The program deflates the selection from an earlier picture during
# that wait and keeps only the pieces that did not change.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

start_app
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
main=$(wait_for_window "Qelvory" 10) && xdotool windowunmap --sync "$main" 2>/dev/null

# The region covers the window where it starts and where it goes; both pictures of it are taken
# with the window still for a second, the pointer outside the region.
RX=40 RY=40 RW=900 RH=640
shot() { timeout 10 import -window root -crop "${RW}x$RH+$RX+$RY" +repage "$1" 2>/dev/null; }
e2e_spawn xlogo xlogo -geometry 300x300+100+100
logo=$(wait_for_window xlogo 15) || die "no xlogo window"
wait_viewable "$logo" 10 || die "xlogo not shown"
xdotool mousemove 1200 900
sleep 1
shot "$E2E_ROOT/before.png"

after_move=0
for run in 1 2 3 4; do
    xdotool mousemove 1200 900
    sleep 0.5
    grep -c '^\[qelvory\] saved ' "$APP_ERR" > "$E2E_ROOT/saved-count" || true
    xdotool key ctrl+shift+s
    wait_until 5 is_viewable "$overlay" || die "overlay not shown after the hotkey"
    wait_until 8 shaded_pattern_at 1000 800 1000 800 || die "overlay shows no frozen screen"
    # The move lands after the work done ahead (120 ms into the 200 ms wait) and, mostly, before
    # the capture that is saved.
    xdotool mousemove $((RX + RW)) $((RY + RH)) sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove $((RX + RW / 2)) $((RY + RH / 2)) sleep 0.05 mousemove "$RX" "$RY" sleep 0.1 mouseup 1 \
        sleep 0.16 windowmove "$logo" $((run % 2 ? 560 : 100)) $((run % 2 ? 330 : 100))
    saved_again() { (($(grep -c '^\[qelvory\] saved ' "$APP_ERR") > $(cat "$E2E_ROOT/saved-count"))); }
    wait_until 10 saved_again || die "run $run: no \"[qelvory] saved\" line after the drag"
    xdotool mousemove 1200 900
    sleep 1
    shot "$E2E_ROOT/after.png"
    saved=$(last_saved_path)
    if same_pixels "$saved" "$E2E_ROOT/after.png" 2>/dev/null; then
        pass "run $run: the capture is the screen after the move"
        after_move=$((after_move + 1))
    elif same_pixels "$saved" "$E2E_ROOT/before.png" 2>/dev/null; then
        pass "run $run: the capture is the screen before the move (the move came after it)"
    else
        cp "$saved" "$E2E_LOGS/capture-$run.png"; cp "$E2E_ROOT/before.png" "$E2E_LOGS/before-$run.png"
        cp "$E2E_ROOT/after.png" "$E2E_LOGS/after-$run.png"
        check_failed "run $run: the capture is neither the screen before nor after the move (see capture-$run.png)"
    fi
    cp "$E2E_ROOT/after.png" "$E2E_ROOT/before.png"
done
# A slow machine may let a move come after the capture now and then, not most of the time; the
# first capture after the start may end its work ahead late and deflate every piece anew.
((after_move >= 2)) && pass "$after_move of 4 captures show the window where it moved during the wait" \
    || check_failed "$after_move of 4 captures show the window where it moved during the wait: the pictures are from before"
e2e_end
