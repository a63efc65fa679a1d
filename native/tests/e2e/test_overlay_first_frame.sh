# The overlay's first frame is the screen of this press, under the shade: not the frame frozen at
# the press before (the page shows that until it has decoded the new one), not black.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
start_later_run

# shaded R G B: the colour under the overlay's shade (black at 35 %).
shaded() { echo "$((($1 * 65 + 50) / 100)) $((($2 * 65 + 50) / 100)) $((($3 * 65 + 50) / 100))"; }
near() {  # "R G B" "R G B": within 4 per channel
    local a=($1) b=($2) i
    for i in 0 1 2; do (( ${a[i]} - ${b[i]} <= 4 && ${b[i]} - ${a[i]} <= 4 )) || return 1; done
}
# of_colour "R G B" "R G B": the first is the second under some shade (k x the second, 0.1 <= k <= 1).
of_colour() {
    local a=($1) b=($2) k i
    k=$(( ${a[0]} * 1000 / ${b[0]} ))
    (( k >= 100 && k <= 1020 )) || return 1
    for i in 1 2; do (( ${a[i]} * 1000 - k * ${b[i]} <= 4000 && k * ${b[i]} - ${a[i]} * 1000 <= 4000 )) || return 1; done
}
root_shows() { [ "$(screen_pixel 100 1000)" = "$1 $2 $3" ]; }
# One showing over a solid screen of colour R G B: what the probe point shows first and at last.
look_over() {
    xsetroot -solid "$(printf '#%02x%02x%02x' "$1" "$2" "$3")"
    wait_until 5 root_shows "$@" || die "the root colour $1 $2 $3 does not show"
    "$PY" -S "$E2E_DIR/first_look.py" 100 1000 > "$E2E_ROOT/look.txt" || die "first_look failed"
    FIRST=$(sed -n 's/^first //p' "$E2E_ROOT/look.txt") LAST=$(sed -n 's/^last //p' "$E2E_ROOT/look.txt")
    log "over $1 $2 $3: first $FIRST, last $LAST"
    wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
    xdotool key Escape
    wait_hidden "$overlay" 3 || die "Escape did not close the overlay"
    # Nothing of the frozen picture stays over the screen once the overlay is gone.
    wait_until 3 root_shows "$@" || check_failed "after Escape the screen shows $(screen_pixel 100 1000), not $*"
}

cases=("230 140 40" "40 170 230" "200 60 200")
for i in 0 1 2; do
    look_over ${cases[i]}
    want=$(shaded ${cases[i]})
    near "$LAST" "$want" || check_failed "showing $i settles on $LAST, not the shaded screen $want"
    near "$FIRST" "$want" && pass "showing $i: the first frame is this screen under the shade" \
        || check_failed "showing $i: the first frame shows $FIRST, not this screen under the shade ($want)"
done
# Nothing changes on the screen when the page takes over from the frozen picture: over a pattern
# in which every level of red and green shows, the band at the top (the tip, and the shade on
# either side of it) is the same at the first look and at the last; the shade to the level, the
# tip, drawn by another hand, within two levels.
show_pattern
xdotool mousemove 1700 900
"$PY" -S "$E2E_DIR/first_look.py" 100 1000 --area 200 0 1200 80 "$E2E_ROOT/band" > "$E2E_ROOT/look.txt" \
    || die "first_look failed"
wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
peak=$(compare -metric PAE "$E2E_ROOT/band-first.ppm" "$E2E_ROOT/band-last.ppm" null: 2>&1 | sed 's/ .*//')
[ -n "$peak" ] && [ "${peak%.*}" -le 514 ] && pass "the tip and the shade at the first look are the page's (largest difference $peak of 65535)" \
    || check_failed "the top band differs by $peak of 65535 between the first look and the last"
for side in "500x80+0+0" "200x80+1000+0" "1200x20+0+60"; do
    convert "$E2E_ROOT/band-first.ppm" -crop "$side" +repage "$E2E_ROOT/side-first.ppm"
    convert "$E2E_ROOT/band-last.ppm" -crop "$side" +repage "$E2E_ROOT/side-last.ppm"
    d=$(compare -metric AE "$E2E_ROOT/side-first.ppm" "$E2E_ROOT/side-last.ppm" null: 2>&1)
    [ "$d" = 0 ] && pass "the shade beside the tip ($side) is the page's to the level" \
        || check_failed "the shade beside the tip ($side) differs in $d pixels between the first look and the last"
done
xdotool key Escape
wait_hidden "$overlay" 3 || die "Escape did not close the overlay"

# A press at any moment after the hotkey: the screen shows this opening's picture (or the screen as
# it is, once the drag has closed the overlay), never the picture frozen at the opening before,
# which the page still holds until it has drawn the new one.
old="230 140 40" new="40 170 230"
for ms in 0 30 60 100 200; do
    xsetroot -solid "$(printf '#%02x%02x%02x' $old)"
    wait_until 5 root_shows $old || die "the root colour $old does not show"
    xdotool key ctrl+shift+s
    old_shaded() { near "$(screen_pixel 100 1000)" "$(shaded $old)"; }
    wait_until 5 old_shaded || die "the overlay did not show $old under the shade"
    xdotool key Escape
    wait_hidden "$overlay" 3 || die "Escape did not close the overlay"
    xsetroot -solid "$(printf '#%02x%02x%02x' $new)"
    wait_until 5 root_shows $new || die "the root colour $new does not show"
    "$PY" -S "$E2E_DIR/first_look.py" 100 1000 --drag "$ms" 600 300 900 500 > "$E2E_ROOT/look.txt" \
        || die "first_look failed"
    stale=""
    while read -r rgb; do
        if of_colour "$rgb" "$old"; then stale=$rgb; fi
    done < <(sed -n 's/^seen //p' "$E2E_ROOT/look.txt")
    log "press at $ms ms: seen $(sed -n 's/^seen //p' "$E2E_ROOT/look.txt" | tr '\n' '/')"
    [ -z "$stale" ] && pass "press at $ms ms after the hotkey: no sight of the picture frozen before" \
        || check_failed "press at $ms ms after the hotkey: the screen showed $stale, the picture frozen before"
    # A press that came before the overlay took input leaves it open.
    if is_viewable "$overlay"; then xdotool key Escape; fi
    wait_hidden "$overlay" 5 || die "the overlay did not close after the press at $ms ms"
done

# The frozen picture is up before the window manager has shown the overlay (here: not until it
# runs again). A press on it then must not reach the window it hides; once the overlay is shown,
# presses reach the overlay (a click that drags nothing closes it). The window under it is one no
# window manager handles, so only the picture stands between it and the pointer.
xsetroot -solid '#204060'
e2e_spawn presses "$PY" -S "$E2E_DIR/xwin.py" presses 700 400 400 300
wait_for_log "$E2E_LOGS/presses.out" ready 10 || die "the window under the picture is not shown"
wm=$(pgrep -f "$E2E_ROOT/openbox-rc.xml" | head -n 1)
[ -n "$wm" ] || die "no openbox process"
kill -STOP "$wm"
xdotool key ctrl+shift+s
covered() { near "$(screen_pixel 900 550)" "$(shaded 255 255 255)"; }
wait_until 5 covered && xdotool mousemove 900 550 click 1 click 3 \
    || check_failed "no frozen picture over the window under it ($(screen_pixel 900 550))"
sleep 0.5
grep -q press "$E2E_LOGS/presses.out" && check_failed "a press on the frozen picture reached the window under it" \
    || pass "a press on the frozen picture before the overlay is shown goes nowhere"
kill -CONT "$wm"
wait_viewable "$overlay" 5 || die "the overlay is not shown once the window manager runs again"
sleep 0.5
xdotool mousemove 300 300 click 1
wait_hidden "$overlay" 3 && pass "once the overlay is shown, a click reaches it" \
    || { check_failed "a click did not reach the shown overlay"; xdotool key Escape; }
uncovered() { ! covered; }
wait_until 3 uncovered || check_failed "the frozen picture stays over the screen once the overlay is gone"
e2e_end
