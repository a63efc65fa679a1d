# Start-up: first run shows the main window and writes the marker, the three windows exist, the
# history database is made, the tray icon embeds and its Quit ends the process with 0; the second
# run starts in the tray.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

# --- First run
# Windows mapped during start-up: the overlay and the editor must never flash on the screen.
e2e_spawn xwatch "$PY" -S "$E2E_DIR/xwin.py" watch 25
wait_for_log "$E2E_LOGS/xwatch.out" ready 5 || die "window watcher did not start"
# What a write killed part-way (kill -9) leaves beside its file; removed at start-up.
month=$SAVE_ROOT/$(date +%Y-%m)
mkdir -p "$month" "$APP_DATA_DIR"
stale=("$month/.snap_$(date +%Y-%m-%d)_10-00-00-000.png.tmp-Q7xk2P" "$APP_DATA_DIR/.page-tokens.json.tmp-a1B2c3")
for f in "${stale[@]}"; do head -c 10240 /dev/urandom > "$f"; done
printf 'keep' > "$month/.notes"
start_app first
main=$(wait_for_window "Qelvory" 30) || die "no window \"Qelvory\" within 30 s"
wait_viewable "$main" 15 && pass "main window is shown on the first run" \
    || check_failed "main window not viewable on the first run (state $(map_state "$main"))"
read -r _ _ w h < <(window_geometry "$main")
expect_eq "${w}x${h}" "880x620" "main window size"
read -r _ _ top _ < <(frame_extents "$main")
((${top:-0} > 0)) && pass "main window has a title bar" || check_failed "main window has no title bar (frame $(frame_extents "$main"))"

for title in "Qelvory Selector" "Qelvory Editor"; do
    if id=$(wait_for_window "$title" 10); then
        if is_viewable "$id"; then
            check_failed "window \"$title\" is shown at start"
        elif grep -qE "^(map|reparent) $id\$" "$E2E_LOGS/xwatch.out"; then
            check_failed "window \"$title\" was shown during start-up, then hidden"
        else
            pass "window \"$title\" exists, not shown"
        fi
    else
        check_failed "no window \"$title\""
    fi
done

for f in "${stale[@]}"; do
    wait_until 10 test ! -e "$f" && pass "stale temporary removed: ${f##*/}" || check_failed "stale temporary file left at start-up: $f"
done
[ -e "$month/.notes" ] && pass "a hidden file of another naming stays" || check_failed "$month/.notes was removed"
rm -f "$month/.notes"
wait_until 10 test -e "$WELCOME_MARKER" || check_failed "no first-run marker $WELCOME_MARKER"
[ -f "$WELCOME_MARKER" ] && expect_eq "$(od -An -c "$WELCOME_MARKER" | tr -d ' ')" "1" "first-run marker content"

if [ -f "$HISTORY_DB" ]; then
    expect_eq "$(sqlite3 "$HISTORY_DB" "SELECT name FROM pragma_table_info('snaps')" | tr '\n' ' ')" \
        "id path created_at width height remote_url delete_token " "history table snaps and its columns"
else
    check_failed "no history database $HISTORY_DB"
fi

wait_for_tray_icon 15 && pass "tray icon embedded in the tray host" || check_failed "no tray icon in trayer"

if wait_page_loaded 20; then
    pass "main page loaded and read the history: $(page_lines '[page] history ' | head -n 1)"
    page_lines "[page] history 0" >/dev/null && pass "empty history on the first run" \
        || check_failed "first run's history is not empty: $(page_lines '[page] history ' | head -n 1)"
else
    check_failed "no \"[page] history \" console line (page console with QELVORY_CONSOLE=1)"
fi
# Memory: the three windows' pages live in one web process.
expect_eq "$(pgrep -c -x -P "$APP_PID" WebKitWebProces)" 1 "one web process for the three windows' pages"
# This process paints nothing with GL: no GL driver in it. The web process, started after that was
# settled, gets the environment unchanged and its driver (the engine requires one there).
web_pid=$(pgrep -x -P "$APP_PID" WebKitWebProces | head -n 1)
if grep -q '_dri\.so\|libLLVM' "/proc/$APP_PID/maps"; then
    check_failed "a GL driver is loaded in the program: $(grep -o '[^/]*\(_dri\.so\|libLLVM\)[^ ]*' "/proc/$APP_PID/maps" | sort -u | tr '\n' ' ')"
else
    pass "no GL driver in the program's own process"
fi
if tr '\0' '\n' < "/proc/$web_pid/environ" | grep -q '^GDK_GL=\|^__EGL_VENDOR_LIBRARY_FILENAMES='; then
    check_failed "the web process was started with the program's GL switches: $(tr '\0' '\n' < "/proc/$web_pid/environ" | grep '^GDK_GL=\|^__EGL_VENDOR')"
else
    pass "the web process's environment carries no GL switch"
fi

tray_menu_select 4
if wait_app_exit "$APP_PID" 10; then
    expect_eq "$APP_STATUS" 0 "exit status after the tray's Quit"
else
    die "the tray's Quit did not end the process"
fi
expect_no_grep "$APP_ERR" "Failed to setup app" "no set-up failure on the first run"

# --- Second run: starts in the tray, main window hidden
start_app second
main=$(wait_for_window "Qelvory" 30) || die "no window \"Qelvory\" on the second run"
wait_for_tray_icon 15 || check_failed "no tray icon on the second run"
wait_page_loaded 20 || check_failed "main page did not load on the second run"
if stays_true 1.5 is_not_viewable "$main"; then
    pass "main window hidden on the second run"
else
    check_failed "main window shown on the second run (state $(map_state "$main"))"
fi
tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the second run"
expect_eq "$APP_STATUS" 0 "exit status of the second run after Quit"
e2e_end
