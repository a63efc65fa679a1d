# When the frozen capture fails, the overlay opens over the screen as it was, shaded once, and stays
# so however often the page repaints (here: the position label following 20 pointer moves): away
# from the label's path, and where the label stood after the first move (no trail left). The
# capture is made to fail by a first monitor that reaches past the screen's edge.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
start_later_run

xrandr --setmonitor e2e-past-the-edge 1920/500x1080/300+100+0 none >/dev/null || die "xrandr could not add the monitor"
xrandr --listmonitors | grep -q 'e2e-past-the-edge 1920/500x1080/300+100+0' || die "the monitor was not added"
xsetroot -solid '#c08040'
root_shows() { [ "$(screen_pixel 700 800)" = "192 128 64" ]; }
wait_until 5 root_shows || die "the root colour does not show"
xdotool mousemove 50 500
xdotool key ctrl+shift+s
wait_for_log "$APP_ERR" "[qelvory] frozen capture failed, live fallback: " 10 \
    || die "the frozen capture did not fail"
wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
want="125 83 42"  # 192 128 64 under black at 35 %
shaded_once() {  # [X Y]: the point read, 700 800 unless given
    local got=($(screen_pixel "${1:-700}" "${2:-800}")) w=($want) i
    for i in 0 1 2; do (( ${got[i]} - ${w[i]} <= 2 && ${w[i]} - ${got[i]} <= 2 )) || return 1; done
}
wait_until 5 shaded_once || check_failed "the live overlay shows $(screen_pixel 700 800), not the screen shaded once ($want)"
for i in $(seq 1 20); do xdotool mousemove $((600 + i * 7)) $((700 + i * 3)) sleep 0.03; done
# The label stands 16 px right of and below the pointer, its box black: drawn at the last place,
# the page has caught up with the moves.
label_at_last_place() { [ "$(screen_pixel 758 778)" = "0 0 0" ]; }
wait_until 5 label_at_last_place || check_failed "the label did not follow the pointer: $(screen_pixel 758 778) at 758,778"
shaded_once && pass "after 20 pointer moves the screen is still shaded once ($want)" \
    || check_failed "after 20 pointer moves the screen shows $(screen_pixel 700 800), not the screen shaded once ($want)"
# After the first move the label's box covered 630,725.
shaded_once 630 725 && pass "the label left no trail where it stood" \
    || check_failed "where the label stood after the first move the screen shows $(screen_pixel 630 725), not $want"
xdotool key Escape
wait_hidden "$overlay" 5 || check_failed "Escape did not close the overlay"
e2e_end
