# Start-up with Ctrl+Shift+S held by another client: set-up fails, the process ends with 101 and
# names the taken combination; no first-run marker is written.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

e2e_spawn grabber "$PY" "$E2E_DIR/grab_key.py"
wait_for_log "$E2E_LOGS/grabber.out" grabbed 10 || die "the other client could not grab Ctrl+Shift+S: $(cat "$E2E_LOGS/grabber.err")"

start_app
wait_app_exit "$APP_PID" 40 || die "the program kept running with its hotkey taken"
expect_eq "$APP_STATUS" 101 "exit status with the hotkey taken"
expect_grep "$APP_ERR" "Failed to setup app: error encountered during setup hook: HotKey already registered: " \
    "set-up failure names the taken hotkey"
wait_for_log "$DUNST_LOG" "Qelvory failed to start: HotKey already registered: " 10 \
    && pass "started without a terminal: the failure is a desktop notification too" \
    || check_failed "no notification of the failed start (dunst saw: $(tail -n 5 "$DUNST_LOG" | tr '\n' ' '))"
[ -e "$WELCOME_MARKER" ] && check_failed "first-run marker written although set-up failed" \
    || pass "no first-run marker after the failed set-up"
e2e_end
