# Two monitors side by side: a rectangle centred on the right monitor is captured from that
# monitor (the pattern differs in every pixel, so a capture from the wrong place shows).
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_two_monitor_display
# The window manager opens the overlay on the right monitor, as a desktop that opens windows where
# the user works would; the selection is then made there.
OPENBOX_APP_RULES='<application title="Qelvory Selector"><position force="yes"><x>0</x><y>0</y><monitor>2</monitor></position></application>'
start_desktop
show_pattern

mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
start_app
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_for_tray_icon 15 || die "no tray icon"
wait_page_loaded 20 || check_failed "main page did not load"

# The pointer on the right monitor, as when the user works there. The frozen picture shows where
# the overlay will be, from the first look on: the left monitor stays as it is, unshaded, on this
# showing and on the next.
xdotool mousemove 2880 540 sleep 0.2
for showing in 1 2; do
    "$PY" -S "$E2E_DIR/first_look.py" 100 1000 --within 1.5 > "$E2E_ROOT/look.txt" || die "first_look failed"
    first=$(sed -n 's/^first //p' "$E2E_ROOT/look.txt")
    [ "$first" = - ] && pass "showing $showing: nothing of the overlay on the left monitor" \
        || check_failed "showing $showing: the left monitor showed $first (pattern $(pattern_pixel 100 1000)) as the overlay opened"
    wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
    [ "$showing" = 2 ] && break
    xdotool key Escape
    wait_hidden "$overlay" 5 || die "Escape did not close the overlay"
done
read -r ox oy ow oh < <(window_geometry "$overlay")
log "overlay at ${ow}x$oh+$ox+$oy"
if [ "$ox $oy ${ow}x$oh" != "1920 0 1920x1080" ]; then
    die "overlay covers ${ow}x$oh+$ox+$oy, not the right monitor (1920x1080+1920+0) where the window manager put it"
fi
# The frozen frame is the first monitor's, shown over the right one.
wait_until 8 shaded_pattern_at 2020 1000 100 1000 \
    || check_failed "overlay shows no frozen first monitor under its shade (pixel $(screen_pixel 2020 1000), pattern $(pattern_pixel 100 1000))"

# 400x300 centred on the right monitor: (2680,390) to (3080,690), centre (2880,540).
xdotool mousemove 2680 390 sleep 0.1 mousedown 1 sleep 0.1 \
    mousemove 2780 465 sleep 0.05 mousemove 2880 540 sleep 0.05 mousemove 2980 615 sleep 0.05 \
    mousemove 3080 690 sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no \"[qelvory] saved\" line after the drag"
expect_grep "$APP_ERR" "[qelvory] selection x=2680 y=390 w=400 h=300" "selection in virtual-screen pixels"
saved=$(last_saved_path)
if [ -f "$saved" ]; then
    pattern_crop 400 300 2680 390 "$E2E_ROOT/want.png"
    same_pixels "$saved" "$E2E_ROOT/want.png" && pass "capture taken from the right monitor" \
        || check_failed "capture differs from the right monitor's region (2680,390 400x300)"
else
    check_failed "saved file '$saved' missing"
fi

tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the process"
expect_eq "$APP_STATUS" 0 "exit status after Quit"
e2e_end
