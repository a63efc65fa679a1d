# The main page with the project's upload server: after the hotkey road the main window shows the
# capture's card; its Upload records the link in the history with the delete token protected; its
# ☁🗑 deletes the upload on the server and clears the row; no token is left in clear under HOME.
# After a restart the token comes back from the protected store. The page is driven with the
# keyboard (Tab order), as a keyboard user would.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
[ -n "${QELVORY_SOURCE_DIR:-}" ] || QELVORY_SOURCE_DIR=$(cd "$E2E_DIR/../../.." && pwd)
start_display
start_desktop
show_pattern

# --- The upload server (fresh data folder, the pages' origin allowed) behind a recording proxy.
mkdir -p "$E2E_ROOT/server"
printf '{"host":"127.0.0.1","port":0,"dataDir":"%s","allowedOrigins":["qelvory://app"]}\n' \
    "$E2E_ROOT/server/data" > "$E2E_ROOT/server/config.json"
e2e_spawn upload node "$QELVORY_SOURCE_DIR/server/bin/qelvory-upload" serve --config "$E2E_ROOT/server/config.json"
wait_for_log "$E2E_LOGS/upload.out" "listening on " 15 || die "upload server did not start"
server_url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$E2E_LOGS/upload.out")
RECORD=$E2E_ROOT/server/replies.jsonl
e2e_spawn proxy node "$E2E_DIR/record_proxy.mjs" "$server_url" "$RECORD"
wait_for_log "$E2E_LOGS/proxy.out" "proxy on " 15 || die "proxy did not start"
upload_url="$(sed -n 's/^proxy on //p' "$E2E_LOGS/proxy.out")/upload"
log "upload server $server_url, through $upload_url"

# First run: the main window shows.
start_app
main=$(wait_for_window "Qelvory" 30) || die "no main window"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_page_loaded 30 || die "main page did not load"
wait_viewable "$main" 10 || die "main window not shown on the first run"
# Tall enough that the page never scrolls, so its header stays where page_keys clicks.
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 900 1040 2>/dev/null

# page_keys N KEYS...: focuses the page at its header, then N Tabs (the N-th control in document
# order: 1 snap, 2 GIF, 3 upload URL, 10 Reconnect, 17 the first card's first button), then KEYS.
page_keys() {
    local n=$1; shift
    read -r wx wy _ _ < <(window_geometry "$main")
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove $((wx + 300)) $((wy + 30)) click 1 sleep 0.2
    [ "$n" -gt 0 ] && xdotool key --delay 40 $(printf 'Tab %.0s' $(seq "$n"))
    [ $# -gt 0 ] && xdotool sleep 0.1 "$@"
}
has_reply() { grep -qF "\"path\":\"$1\",\"status\":200" "$RECORD" 2>/dev/null; }
server_lines() { grep -c -- "$1" "$E2E_LOGS/upload.out"; }
has_server_line() { grep -q -- "$1" "$E2E_LOGS/upload.out"; }
row_is() { [ "$(db_row)" = "$1" ]; }
link_is() { [ "$(db_row | cut -d' ' -f1)" = "$1" ]; }

# --- Point the page at the test server and register this device there.
page_keys 3 key ctrl+a type --delay 10 "$upload_url"
page_keys 10 key Return
wait_until 15 has_reply /register || die "no registration at the test server"
pass "the device registered at the upload URL's origin"
device_token=$(grep '"path":"/register"' "$RECORD" | tail -n 1 | sed -n 's/.*\\"token\\":\\"\([^\\]*\)\\".*/\1/p')
[ -n "$device_token" ] || die "no token in the registration reply"

# --- The hotkey road: the new capture shows as the grid's one card.
xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || die "overlay not shown"
sleep 0.5
xdotool mousemove 1300 700 sleep 0.1 mousedown 1 sleep 0.1 mousemove 1400 780 sleep 0.05 \
    mousemove 1500 850 sleep 0.1 mouseup 1
wait_for_log "$APP_ERR" "[qelvory] saved " 10 || die "no capture saved"
saved=$(last_saved_path)
wait_until 10 page_lines "[page] history 1" || check_failed "the grid did not reload with one card"
import -window root "$E2E_LOGS/main-with-card.png" 2>/dev/null

# --- Upload from the card.
page_keys 17 key Return
wait_until 20 has_reply /upload || die "the card's Upload reached no server"
reply=$(grep '"path":"/upload"' "$RECORD" | tail -n 1)
link=$(sed -n 's/.*\\"url\\":\\"\([^\\]*\)\\".*/\1/p' <<<"$reply")
delete_token=$(sed -n 's/.*\\"delete_token\\":\\"\([^\\]*\)\\".*/\1/p' <<<"$reply")
[ -n "$link" ] && [ -n "$delete_token" ] || die "upload reply without url or delete token: $reply"
expect_eq "$(server_lines 'POST /upload 200 auth=yes')" 1 "the upload carried the device token"
db_row() { sqlite3 "$HISTORY_DB" "select coalesce(remote_url,'-') || ' ' || coalesce(length(delete_token),0) from snaps where path = '$saved'"; }
if wait_until 10 link_is "$link"; then pass "the history records the link $link"; else check_failed "history holds no link: $(db_row)"; fi
stored_token=$(sqlite3 "$HISTORY_DB" "select delete_token from snaps where path = '$saved'")
[ -n "$stored_token" ] && [ "$stored_token" != "$delete_token" ] && ! grep -qF -- "$delete_token" <<<"$stored_token" \
    && pass "the delete token is stored protected" || check_failed "the history holds the delete token in clear (or none)"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' "$link")" 200 "the link serves the image"
clip_text() { timeout 5 xclip -selection clipboard -o 2>/dev/null; }
clip_is_link() { [ "$(clip_text)" = "$link" ]; }
if wait_until 5 clip_is_link; then pass "the clipboard holds the link"; else check_failed "clipboard holds '$(clip_text | head -c 200)', not the link"; fi
wait_until 5 page_lines "[page] history 1" && sleep 1
import -window root "$E2E_LOGS/main-uploaded.png" 2>/dev/null

# --- ☁🗑 on the card (after Copy link, Open, ✏️ and ↗), then the confirmation.
page_keys 21 key Return
sleep 1
import -window root "$E2E_LOGS/main-confirm.png" 2>/dev/null
xdotool key Return
wait_until 15 has_server_line 'DELETE /i/' || check_failed "no deletion reached the server"
expect_eq "$(server_lines 'DELETE /i/.* 200')" 1 "the server deleted the upload"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' "$link")" 404 "the link is gone"
if wait_until 10 row_is "- 0"; then pass "the history row is cleared"; else check_failed "the history row still has a link: $(db_row)"; fi

# --- The next start: the token comes back from the protected store, so nothing registers again
# and the card uploads with it.
kill -TERM "$APP_PID"; wait_app_exit "$APP_PID" 10 || die "the program did not end"
rm -f "$WELCOME_MARKER"  # shows the main window again at start
start_app second
main=$(wait_for_window "Qelvory" 30) || die "no main window after the restart"
wait_page_loaded 30 || die "main page did not load after the restart"
wait_viewable "$main" 10 || die "main window not shown after the restart"
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 900 1040 2>/dev/null
sleep 1
page_keys 17 key Return
uploaded_twice() { [ "$(server_lines 'POST /upload 200 auth=yes')" -eq 2 ]; }
if wait_until 20 uploaded_twice; then pass "after a restart the stored token uploads"; else check_failed "no second upload with the token after the restart"; fi
expect_eq "$(server_lines 'POST /register')" 1 "no second registration after the restart"

# --- No token in clear in any file under HOME.
# Every token the server issued: the device token and each upload's delete token.
sleep 1
mapfile -t issued < <(grep -o '\\"\(token\|delete_token\)\\":\\"[^\\]*' "$RECORD" | sed 's/.*\\"//')
expect_eq "${#issued[@]}" 3 "three tokens issued (device, two uploads)"
for t in "${issued[@]}"; do
    found=$(grep -rlaF -- "$t" "$HOME" 2>/dev/null)
    [ -z "$found" ] && pass "no file under HOME holds the token ${t:0:4}… in clear" || check_failed "token in clear in: $found"
done
