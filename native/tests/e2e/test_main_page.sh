# The main page with the project's upload server: after the hotkey road the main window shows the
# capture's card; its Upload records the link in the history with the delete token protected; its
# ☁🗑 deletes the upload on the server and clears the row; no token is left in clear under HOME.
# After a restart the token comes back from the protected store; a start without a keyring, and one
# with the keyring locked, keep the stored token and say why it cannot be used.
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

# The page road, its controls found by id: main_page_upload.py drives the program through
# WebKitWebDriver (QELVORY_AUTOMATION=1), which starts it, twice.
command -v WebKitWebDriver >/dev/null || die "WebKitWebDriver is missing (Debian package webkit2gtk-driver)"
export "$E2E_TAG"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
APP_ERR=$E2E_LOGS/app.err
if "$PY" "$E2E_DIR/main_page_upload.py" "$QELVORY_BIN" "$E2E_LOGS" "$upload_url" "$RECORD" "$E2E_LOGS/upload.out" \
    "$HISTORY_DB" "$WELCOME_MARKER" 2> "$E2E_LOGS/pages.err"; then
    pass "the upload road: register, upload, link recorded and copied, delete, the token after a restart"
else
    check_failed "the upload road: $(grep -c 'FAIL:' "$E2E_LOGS/pages.err") failed (see below)"
    grep -F 'FAIL' "$E2E_LOGS/pages.err" >&2
fi

# --- No token in clear in any file under HOME.
# Every token the server issued: the device token and each upload's delete token.
sleep 1
mapfile -t issued < <(grep -o '\\"\(token\|delete_token\)\\":\\"[^\\]*' "$RECORD" | sed 's/.*\\"//')
expect_eq "${#issued[@]}" 4 "four tokens issued (two registrations, two uploads)"
for t in "${issued[@]}"; do
    found=$(grep -rlaF -- "$t" "$HOME" 2>/dev/null)
    [ -z "$found" ] && pass "no file under HOME holds the token ${t:0:4}… in clear" || check_failed "token in clear in: $found"
done
