# Page services as the pages meet them: file reads inside the file-read scope only (".." and
# links cannot lead out), the token store (a plain value left in page storage moves out of it),
# and no engine context menu: a right click on the overlay opens none, and a drag that ends with
# the right button still finishes the selection.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# --- Files the main page will ask for
inside=$XDG_PICTURES_DIR/Qelvory/2026-12/inside.png
outside=$HOME/secret.txt
mkdir -p "${inside%/*}"
printf 'INSIDE' > "$inside"
printf 'SECRET' > "$outside"
ln -s "$outside" "$XDG_PICTURES_DIR/link.png"

# The main page's driver: each answer becomes one console line "[e2e] <what> ok|err <text>".
driver=$E2E_ROOT/driver.js
cat > "$driver" <<EOF
(() => {
  if (!location.pathname.endsWith('/index.html')) return;
  const line = (what) => [
    (v) => console.log('[e2e] ' + what + ' ok ' + (v instanceof Uint8Array ? new TextDecoder().decode(v) : JSON.stringify(v))),
    (e) => console.log('[e2e] ' + what + ' err ' + e),
  ];
  const read = (what, path) => bridge.readFileBytes(path).then(...line(what));
  read('inside', '$inside');
  read('outside', '$outside');
  read('traversal', '$XDG_PICTURES_DIR/../secret.txt');
  read('link', '$XDG_PICTURES_DIR/link.png');
  localStorage.setItem('qelvory.deviceToken', 'device-PLAIN-77');
  bridge.tokens.set('qelvory.uploadToken', 'upload-SECRET-42')
    .then(() => bridge.tokens.get('qelvory.uploadToken'))
    .then((v) => v === 'upload-SECRET-42' ? 'same' : 'changed').then(...line('token'));
  bridge.tokens.get('qelvory.deviceToken')
    .then((v) => { line('moved')[0](v + ' left=' + localStorage.getItem('qelvory.deviceToken')); }, line('moved')[1]);
  bridge.tokens.get('qelvory.saveDir').then(...line('unknown'));
})();
EOF
export QELVORY_E2E_PAGE_SCRIPT=$driver
# The temporary folder is in the scope with all below it: keep it apart from the test's home.
export TMPDIR=$E2E_ROOT/tmp
mkdir -p "$TMPDIR"

mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
start_app
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_for_tray_icon 15 || die "no tray icon"
wait_page_loaded 20 || check_failed "main page did not load"

# answer WHAT: the text after "[e2e] WHAT ", once the page has printed it.
answer() {
    wait_until 20 page_lines "[e2e] $1 " || { echo "(no answer)"; return; }
    page_lines "[e2e] $1 " | head -n 1 | sed "s/.*\[e2e\] $1 //"
}
expect_eq "$(answer inside)" "ok INSIDE" "a file in the Pictures folder is read"
expect_eq "$(answer outside)" "err forbidden path: $outside" "a file outside the scope is refused"
expect_eq "$(answer traversal)" "err forbidden path: $XDG_PICTURES_DIR/../secret.txt" "\"..\" cannot lead out"
expect_eq "$(answer link)" "err forbidden path: $XDG_PICTURES_DIR/link.png" "a link cannot lead out"
expect_eq "$(answer token)" 'ok "same"' "a token reads back as stored"
expect_eq "$(answer moved)" 'ok "device-PLAIN-77 left=null"' "a plain token moves out of page storage"
expect_eq "$(answer unknown)" "err unknown token name: qelvory.saveDir" "other names are refused"
tokens_file=$APP_DATA_DIR/page-tokens.json
if [ -f "$tokens_file" ]; then
    expect_eq "$(stat -c %a "$tokens_file")" 600 "token file readable by the user only"
    expect_no_grep "$tokens_file" "upload-SECRET-42" "token file holds no token in clear"
    expect_no_grep "$tokens_file" "device-PLAIN-77" "token file holds no moved token in clear"
else
    check_failed "no token file $tokens_file"
fi
expect_no_grep "$APP_ERR" "upload-SECRET-42" "the token is never logged"
expect_no_grep "$APP_OUT" "upload-SECRET-42" "the token is never printed"

# --- No engine menu on the overlay; the right button does not break a drag
# menus: viewable popups larger than the toolkit's 1x1 helper windows and smaller than the screen (the
# frozen picture is put over the whole screen by a popup of its own while the overlay maps).
menus() { popups | awk '$4 > 1 && $5 > 1 && !($4 >= 1920 && $5 >= 1080)'; }
open_overlay() {
    xdotool key ctrl+shift+s
    wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
    wait_until 8 shaded_pattern_at 100 1000 100 1000 || log "overlay shows no frozen screen yet; going on"
}
open_overlay
xdotool mousemove 900 500 sleep 0.2 mousedown 3
if stays_true 1.5 test -z "$(menus)"; then
    pass "a right click on the overlay opens no menu"
else
    check_failed "a right click on the overlay opened a menu: $(menus)"
    xdotool key Escape
fi
xdotool mouseup 3
# A click that drags nothing closes the overlay, whichever the button.
wait_hidden "$overlay" 3 || xdotool key Escape

open_overlay
xdotool mousemove 300 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 400 260 sleep 0.05 mousemove 500 320 \
    sleep 0.1 mousedown 3 sleep 0.2
test -z "$(menus)" && pass "the right button during a drag opens no menu" \
    || check_failed "the right button during a drag opened a menu: $(menus)"
xdotool mouseup 3 sleep 0.1 mouseup 1
if wait_for_log "$APP_ERR" "[qelvory] saved " 10; then
    pass "a drag that ends with the right button is saved"
    expect_grep "$APP_ERR" "[qelvory] selection x=300 y=200 w=200 h=120" "the right button keeps the dragged rectangle"
else
    check_failed "a drag that ends with the right button saved nothing"
fi
wait_hidden "$overlay" 3 || { check_failed "overlay still shown after the drag"; xdotool key Escape; }

tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the process"

# --- The page script needs no console echo: without it the script still runs (it removes the
# stored upload token), and its console line is not printed.
cat > "$driver" <<'EOF'
(() => {
  if (!location.pathname.endsWith('/index.html')) return;
  bridge.tokens.set('qelvory.uploadToken', '').then(() => console.log('[e2e] quiet removed'));
})();
EOF
expect_grep "$tokens_file" "qelvory.uploadToken" "the upload token is stored before the quiet run"
E2E_PAGE_CONSOLE=0 start_app quiet
wait_for_tray_icon 15 || die "no tray icon in the quiet run"
if wait_until 20 e2e_not grep -qF "qelvory.uploadToken" "$tokens_file"; then
    pass "the page script runs without QELVORY_CONSOLE"
else
    check_failed "the page script did not run without QELVORY_CONSOLE (the upload token is still stored)"
fi
expect_no_grep "$APP_OUT" "[e2e] quiet removed" "no console line printed without QELVORY_CONSOLE"
tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "the tray's Quit did not end the quiet run"
e2e_end
