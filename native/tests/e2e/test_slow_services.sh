# A keyring that does not answer, or a history database another program holds, delays only the
# command that needs it: the hotkey opens the overlay and the tray menu opens in their usual time
# while get_history waits for the keyring, and the hotkey while a capture's row and get_history
# wait for the lock. Prints the hotkey-to-overlay times (neither, paused keyring, locked database).
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# A later run (main window hidden) with a history of three captures whose delete tokens are
# protected: listing them asks the keyring for the key, once for each.
mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
shots=$SAVE_ROOT/2026-12
mkdir -p "$shots"
sqlite3 "$HISTORY_DB" "CREATE TABLE snaps (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL,
    created_at TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, remote_url TEXT, delete_token TEXT)"
for i in 1 2 3; do
    pattern_crop 40 30 $((i * 50)) 50 "$shots/old-$i.png"
    token="qlvp1:$( (printf '\001'; head -c 60 /dev/urandom) | base64 -w0)"
    sqlite3 "$HISTORY_DB" "INSERT INTO snaps (path, created_at, width, height, remote_url, delete_token)
        VALUES ('$shots/old-$i.png', '2026-12-01T10:00:0$i+00:00', 40, 30, 'https://u.example/i/$i', '$token')"
done

start_app
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_for_tray_icon 15 || die "no tray icon"
wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"

read -r sr sg sb < <(pattern_pixel 100 1000)
shade() { echo $((($1 * 65 + 50) / 100)); }
SHADED="$(shade "$sr") $(shade "$sg") $(shade "$sb")"
# The overlay's page has its frozen screen: the server-side picture shown at the press (a
# full-screen window no manager handles) is gone, and keys reach the page.
no_cover() { ! popups | awk '$4 >= 1920 && $5 >= 1080 { found = 1 } END { exit !found }'; }
close_overlay() {
    wait_until 5 no_cover || check_failed "the overlay's page did not take over from the picture shown at the press"
    xdotool key Escape
    wait_hidden "$overlay" 5 || check_failed "Escape did not close the overlay"
}
# measure: three presses, each timed from the press to the frozen screen under the shade, the
# overlay closed after each. Sets TIMES (the three, in ms) and TIMES_MAX.
measure() {
    local i out all=()
    TIMES_MAX=0
    for i in 1 2 3; do
        out=$("$PY" -S "$E2E_DIR/hotkey_timing.py" to-overlay 100 1000 $SHADED)
        close_overlay
        if [[ $out == shown* ]]; then
            all+=("${out#shown }")
            ((${out#shown } > TIMES_MAX)) && TIMES_MAX=${out#shown }
        else
            all+=(none)
            TIMES_MAX=99999
        fi
    done
    TIMES="${all[*]}"
}
# ms from a right click on the tray icon to its menu on the screen; the menu is closed after.
tray_menu_time() {
    local t0=${EPOCHREALTIME/./} t
    tray_click 3 || return 1
    wait_until 10 tray_menu_window || { check_failed "tray menu did not open"; return 1; }
    t=$(((${EPOCHREALTIME/./} - t0) / 1000))
    xdotool key Escape
    wait_until 5 e2e_not tray_menu_window || check_failed "tray menu stayed open"
    echo "$t"
}

# --- Neither: the usual times
measure; usual=$TIMES usual_max=$TIMES_MAX
usual_menu=$(tray_menu_time)
log "hotkey to overlay, nothing slow: $usual ms; tray menu $usual_menu ms"
# "Their usual time", with room for a loaded machine; a wait on the keyring is 3 s a token.
allowed=$((usual_max * 3 + 500)) allowed_menu=$((${usual_menu:-1000} * 3 + 1000))

# --- A paused keyring: a capture makes the main page list its history, which waits on the keyring
keyring_pid=""
for pid in $(e2e_tagged_pids); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = gnome-keyring-d ] && keyring_pid=$pid
done
[ -n "$keyring_pid" ] || die "no gnome-keyring-daemon of this test"
kill -STOP "$keyring_pid"
lists_before=$(page_lines "[page] history " | wc -l)
xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || die "overlay not shown"
wait_until 8 shaded_pattern_at 100 1000 100 1000 || die "overlay shows no frozen screen"
xdotool mousemove 600 500 sleep 0.1 mousedown 1 sleep 0.1 mousemove 800 600 sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no capture saved"
measure; paused=$TIMES paused_max=$TIMES_MAX
paused_menu=$(tray_menu_time)
lists_meanwhile=$(page_lines "[page] history " | wc -l)
log "hotkey to overlay, keyring paused: $paused ms; tray menu $paused_menu ms"
((paused_max <= allowed)) && pass "the hotkey opens the overlay in its usual time with the keyring paused ($paused ms)" \
    || check_failed "the hotkey took $paused ms to open the overlay with the keyring paused (usually $usual)"
((${paused_menu:-99999} <= allowed_menu)) && pass "the tray menu opens in its usual time ($paused_menu ms)" \
    || check_failed "the tray menu took ${paused_menu:-?} ms to open with the keyring paused (usually $usual_menu)"
expect_eq "$lists_meanwhile" "$lists_before" "get_history still waits on the keyring meanwhile"
kill -CONT "$keyring_pid"
history_listed_again() { (($(page_lines "[page] history " | wc -l) > lists_before)); }
wait_until 20 history_listed_again \
    && pass "the main page lists its history once the keyring answers" || check_failed "no history listed after the keyring answered"

# --- A locked database: another program holds it in an exclusive transaction
mkfifo "$E2E_ROOT/lock.in"
env "$E2E_TAG" sqlite3 "$HISTORY_DB" < "$E2E_ROOT/lock.in" > "$E2E_LOGS/lock.out" 2>&1 &
lock_pid=$!
E2E_PIDS+=("$lock_pid")
exec 7> "$E2E_ROOT/lock.in"
echo "BEGIN EXCLUSIVE; SELECT 'locked';" >&7
wait_for_log "$E2E_LOGS/lock.out" locked 5 || die "the database could not be locked: $(cat "$E2E_LOGS/lock.out")"
measure; locked=$TIMES locked_max=$TIMES_MAX
log "hotkey to overlay, database locked: $locked ms"
((locked_max <= allowed)) && pass "the hotkey opens the overlay in its usual time with the database locked ($locked ms)" \
    || check_failed "the hotkey took $locked ms to open the overlay with the database locked (usually $usual)"
# A capture while the lock is held: its row waits for the lock (up to the busy time-out, then it
# is given up and logged), its answer does not, and neither does a press held behind it. Then the
# main page's get_history waits for the lock in its turn; a press meanwhile opens the overlay.
xdotool key ctrl+shift+s
wait_until 8 shaded_pattern_at 100 1000 100 1000 || die "overlay shows no frozen screen"
wait_until 5 no_cover
saves=$(grep -c '^\[qelvory\] saved ' "$APP_ERR")
xdotool mousemove 600 500 sleep 0.1 mousedown 1 sleep 0.1 mousemove 800 600 sleep 0.1 mouseup 1
more_saved() { (($(grep -c '^\[qelvory\] saved ' "$APP_ERR") > saves)); }
wait_until 10 more_saved || die "no capture saved with the database locked"
behind=$("$PY" -S "$E2E_DIR/hotkey_timing.py" to-overlay 100 1000 $SHADED)
close_overlay
[[ $behind == shown* ]] && ((${behind#* } <= allowed)) \
    && pass "a press right after a capture whose row waits for the lock opens the overlay in ${behind#* } ms" \
    || check_failed "a press right after a capture whose row waits for the lock: ${behind#* } ms (usually $usual)"
wait_for_log "$APP_ERR" "[qelvory] history row not written for " 10 \
    || check_failed "the row held up by the lock was not reported"
# The main page hears of the capture now and asks for its history, which waits for the lock.
sleep 0.3  # the page's call on its way, not a wait for the program
listing=$("$PY" -S "$E2E_DIR/hotkey_timing.py" to-overlay 100 1000 $SHADED)
close_overlay
[[ $listing == shown* ]] && ((${listing#* } <= allowed)) \
    && pass "the hotkey opens the overlay in ${listing#* } ms while get_history waits for the lock" \
    || check_failed "the hotkey took ${listing#* } ms to open the overlay while get_history waited for the lock (usually $usual)"
wait_until 10 page_lines "[page] history error database is locked" \
    && pass "get_history alone fails once the lock outlasts its wait" || check_failed "get_history did not fail on the lock"
echo "ROLLBACK;" >&7
exec 7>&-
log "summary: hotkey to overlay (ms), neither: $usual; keyring paused: $paused; database locked: $locked; right after a capture whose row waits: ${behind#* }; while get_history waits: ${listing#* }"
e2e_end
