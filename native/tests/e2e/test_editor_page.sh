# The annotation editor page in the program's own engine: WebKitWebDriver drives the real program's windows
# (QELVORY_AUTOMATION=1) against the real bridge and back end, the project's upload server on
# 127.0.0.1; editor_page.py holds the cases.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
[ -n "${QELVORY_SOURCE_DIR:-}" ] || QELVORY_SOURCE_DIR=$(cd "$E2E_DIR/../../.." && pwd)
start_display
start_desktop
show_pattern
command -v WebKitWebDriver >/dev/null || die "WebKitWebDriver is missing (Debian package webkit2gtk-driver)"

mkdir -p "$E2E_ROOT/server"
printf '{"host":"127.0.0.1","port":0,"dataDir":"%s","allowedOrigins":["qelvory://app"]}\n' \
    "$E2E_ROOT/server/data" > "$E2E_ROOT/server/config.json"
e2e_spawn upload node "$QELVORY_SOURCE_DIR/server/bin/qelvory-upload" serve --config "$E2E_ROOT/server/config.json"
wait_for_log "$E2E_LOGS/upload.out" "listening on " 15 || die "upload server did not start"
server_url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$E2E_LOGS/upload.out")

export "$E2E_TAG"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
APP_ERR=$E2E_LOGS/app.err
if "$PY" "$E2E_DIR/editor_page.py" "$QELVORY_BIN" "$E2E_LOGS" "$server_url" "$E2E_ROOT/server/data" \
    "$HISTORY_DB" 2> "$E2E_LOGS/pages.err"; then
    pass "editor page cases"
else
    check_failed "editor page cases: $(grep -c 'FAIL:' "$E2E_LOGS/pages.err") failed (see below)"
    grep -F 'FAIL' "$E2E_LOGS/pages.err" >&2
fi
