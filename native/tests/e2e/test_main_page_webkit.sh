# The main page in the program's own engine: WebKitWebDriver drives the real program's windows
# (QELVORY_AUTOMATION=1) against the real bridge and back end, with a second X client that takes
# hotkeys away; main_page.py holds the cases.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern
command -v WebKitWebDriver >/dev/null || die "WebKitWebDriver is missing (Debian package webkit2gtk-driver)"

# The system's viewer for captures: the harness's recording xdg-open.
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%f\nMimeType=image/png;image/gif;\n' \
    "$E2E_ROOT/bin/xdg-open" > "$XDG_DATA_HOME/applications/e2e-viewer.desktop"
printf '[Default Applications]\nimage/png=e2e-viewer.desktop\nimage/gif=e2e-viewer.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

scratch=$E2E_ROOT/scratch
mkdir -p "$scratch"
export "$E2E_TAG"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
APP_ERR=$E2E_LOGS/app.err
if "$PY" "$E2E_DIR/main_page.py" "$QELVORY_BIN" "$E2E_LOGS" "$SAVE_ROOT" "$scratch" "$HISTORY_DB" \
    2> "$E2E_LOGS/pages.err"; then
    pass "main page cases"
else
    check_failed "main page cases: $(grep -c 'FAIL:' "$E2E_LOGS/pages.err") failed (see below)"
    grep -F 'FAIL' "$E2E_LOGS/pages.err" >&2
fi
