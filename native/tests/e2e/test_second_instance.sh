# A second start while the program runs hands over to the running copy: it ends with 0 at once,
# makes no window, and the running copy's main window comes forward.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

# A later run: the main window starts hidden.
mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
start_app first
first_pid=$APP_PID first_err=$APP_ERR
main=$(wait_for_window "Qelvory" 30) || die "no main window"
wait_for_tray_icon 15 || check_failed "no tray icon"
wait_page_loaded 20 || check_failed "main page did not load"
stays_true 1 is_not_viewable "$main" || die "main window not hidden at the start of a later run"
windows_before=$(xwininfo -root -tree | grep -c '"Qelvory')

# Watch the windows made on the screen while the second copy runs; X ids carry their client's
# base (the bits above the resource mask), which tells the newcomer's windows from those of the
# running copy and the window manager.
e2e_spawn xwatch "$PY" -S "$E2E_DIR/xwin.py" watch 20
wait_for_log "$E2E_LOGS/xwatch.out" ready 5 || die "window watcher did not start"
t0=${EPOCHREALTIME/./}
start_app second "--some-arg" "a|b"
wait_app_exit "$APP_PID" 10 || die "the second copy is still running after 10 s"
took_ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
sleep 0.5
e2e_kill_pid "$E2E_LAST_PID"
expect_eq "$APP_STATUS" 0 "second copy's exit status"
((took_ms < 5000)) && pass "second copy ended after $took_ms ms" || check_failed "second copy took $took_ms ms to end"
[ -s "$APP_ERR" ] && log "second copy's stderr: $(head -c 400 "$APP_ERR")"

wait_viewable "$main" 5 && pass "running copy shows its main window" || check_failed "main window not shown after the second start"
wait_until 3 is_active "$main" && pass "main window has the focus" || check_failed "main window not focused after the second start"
expect_eq "$(xwininfo -root -tree | grep -c '"Qelvory')" "$windows_before" "no window added by the second copy"
base() { echo $(($1 >> 21)); }
known=" $(base "$main") $(base "$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{ print $NF }')") "
made=() shown=()
while read -r what id geometry; do
    [ -n "$id" ] && [[ $known != *" $(base "$id") "* ]] || continue
    case $what in
        create) made+=("$id $geometry") ;;
        map | reparent) shown+=("$id") ;;
    esac
done < "$E2E_LOGS/xwatch.out"
if [ ${#shown[@]} -eq 0 ]; then
    pass "second copy showed no window"
else
    check_failed "second copy showed windows: ${shown[*]}"
fi
[ ${#made[@]} -eq 0 ] && pass "second copy made no top-level window" \
    || log "note: second copy made unmapped top-level windows: ${made[*]}"
e2e_alive "$first_pid" && pass "running copy still runs" || die "running copy ended"

# The running copy is unchanged by the arguments: no capture, no new history row.
expect_no_grep "$first_err" "[qelvory] selection" "no capture started by the second start"

APP_PID=$first_pid
tray_menu_select 4
wait_app_exit "$first_pid" 10 || die "the tray's Quit did not end the process"
expect_eq "$APP_STATUS" 0 "exit status after Quit"

# After Quit a new start is a first copy again.
start_app third
wait_for_tray_icon 20 && pass "a start after Quit runs as a full copy" || check_failed "no tray icon for the start after Quit"
e2e_alive "$APP_PID" || check_failed "the start after Quit ended (status: $(wait "$APP_PID"; echo $?))"
e2e_end
