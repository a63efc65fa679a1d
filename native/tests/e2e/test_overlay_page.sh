# The overlay page in the program's own engine: WebKitWebDriver drives the real program's windows
# (QELVORY_AUTOMATION=1) with the engine's pointer and key events, against the real bridge and
# back end; overlay_page.py holds the cases.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
command -v WebKitWebDriver >/dev/null || die "WebKitWebDriver is missing (Debian package webkit2gtk-driver)"

scratch=$E2E_ROOT/scratch
mkdir -p "$scratch"
# The driver starts the program; the tag lets the clean-up find it and its web processes.
export "$E2E_TAG"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
APP_ERR=$E2E_LOGS/app.err
if "$PY" "$E2E_DIR/overlay_page.py" "$QELVORY_BIN" "$E2E_LOGS" "$SAVE_ROOT" "$scratch" 2> "$E2E_LOGS/pages.err"; then
    pass "overlay page cases"
else
    check_failed "overlay page cases: $(grep -c 'FAIL:' "$E2E_LOGS/pages.err") failed (see below)"
    grep -F 'FAIL' "$E2E_LOGS/pages.err" >&2
fi
