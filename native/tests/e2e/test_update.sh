# Updates, end to end, with the update test build (qelvory_update_e2e: its feed is a local HTTPS
# server, its key made at build time, its main page calls check_update and install_update):
# a package signed by another key is refused with its text and nothing runs; a signed ZIP's
# installer starts with the relaunch arguments and the program ends with status 0.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
QELVORY_BIN=${QELVORY_UPDATE_E2E_BIN:-}
e2e_begin
: "${QELVORY_UPDATE_E2E_DIR:?}" "${QELVORY_UPDATE_E2E_PORT:?}"
SRC=${QELVORY_SOURCE_DIR:-$E2E_DIR/../../..}
start_display
start_desktop

FEED=$E2E_ROOT/feed
mkdir -p "$FEED"
# The build trusts this CA file for its feed; the test makes a fresh one each run.
bash "$SRC/native/tests/update/make_test_ca.sh" "$QELVORY_UPDATE_E2E_DIR/tls" || die "cannot make the test CA"
echo '{}' > "$FEED/routes.json"
e2e_spawn feed "$PY" "$SRC/native/tests/update/feed_server.py" "$QELVORY_UPDATE_E2E_DIR/tls/server.pem" \
    "$QELVORY_UPDATE_E2E_DIR/tls/server.key" "$FEED/routes.json" "$FEED/port" "$QELVORY_UPDATE_E2E_PORT"
wait_until 10 test -s "$FEED/port" || die "the feed server did not start: $(cat "$E2E_LOGS/feed.err")"
BASE=https://127.0.0.1:$QELVORY_UPDATE_E2E_PORT

# The installer: a shell script named like a Windows installer, recording its arguments.
RECORD=$E2E_ROOT/installer-ran
cat > "$FEED/setup.exe" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" > "$RECORD.tmp" && mv "$RECORD.tmp" "$RECORD"
SCRIPT
# pack ZIP FILE...: a ZIP of the files, by their base names.
pack() { "$PY" - "$@" <<'PYEOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for f in sys.argv[2:]:
        z.write(f, os.path.basename(f))
PYEOF
}
b64() { base64 -w0 "$1"; }
expect_page_line() {  # fixed-text what
    page_lines "$1" >/dev/null && pass "$2" || check_failed "$2: no page line '$1'"
}
# offer PACKAGE SECRET-KEY: the feed offers 0.3.0 as PACKAGE, signed with the key.
offer() {
    rm -f "$1.minisig"
    minisign -S -s "$2" -m "$1" -x "$1.minisig" -t "qelvory e2e" >/dev/null || die "minisign could not sign $1"
    "$PY" - "$FEED/routes.json" "$BASE" "$1" "$(b64 "$1.minisig")" <<'PYEOF'
import json, sys
routes, base, package, sig = sys.argv[1:5]
manifest = {"version": "v0.3.0", "notes": "e2e", "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": base + "/pkg.zip", "signature": sig}}}
json.dump({"/dl/latest.json": {"body": json.dumps(manifest)}, "/pkg.zip": {"file": package}},
          open(routes + ".tmp", "w"))
import os; os.rename(routes + ".tmp", routes)
PYEOF
}

# --- A package signed by another key: refused with its text, nothing runs, the program stays.
minisign -G -W -f -p "$FEED/other.pub" -s "$FEED/other.key" >/dev/null || die "cannot make the other key"
pack "$FEED/pkg.zip" "$FEED/setup.exe"
offer "$FEED/pkg.zip" "$FEED/other.key"
export TMPDIR=$E2E_ROOT/tmp
mkdir -p "$TMPDIR"
start_app other-key
# The page says "started" when it asks; the answer comes after.
install_answered() { page_lines "[update-page] install_update" | grep -qv "install_update started"; }
wait_until 30 install_answered || die "the page did not report install_update's answer"
expect_eq "$(page_lines '[update-page] check_update: ' | sed 's/.*check_update: //')" '"0.3.0"' "check_update answers the newer version"
expect_page_line "[update-page] install_update failed: The signature was created with a different key than the one provided" \
    "a package signed by another key is refused with its text"
expect_page_line "[update-page] get_history during install: " "other commands answer during an install"
e2e_alive "$APP_PID" && pass "the program keeps running after a refused update" || check_failed "the program ended"
[ -e "$RECORD" ] && check_failed "the installer ran" || pass "nothing ran"
expect_eq "$(ls "$TMPDIR" | wc -l)" 0 "no update folder for a refused package"
e2e_kill_pid "$APP_PID"

# --- A signed ZIP of 20 MB: the installer starts with the relaunch arguments, the program ends with 0.
head -c $((20 << 20)) /dev/urandom > "$FEED/payload.bin"
pack "$FEED/pkg.zip" "$FEED/setup.exe" "$FEED/payload.bin"
offer "$FEED/pkg.zip" "$QELVORY_UPDATE_E2E_DIR/release.key"
start_app signed --relaunch-me "two words"
wait_until 30 page_lines "[update-page] install_update started" || die "the page did not start install_update"
started_ms=$(page_lines "[update-page] install_update started" | sed 's/.*started //' | head -n 1)
if wait_app_exit "$APP_PID" 120; then
    ended_ms=$(($(date +%s%N) / 1000000))
    expect_eq "$APP_STATUS" 0 "exit status after the installer started"
    log "install_update to exit for a 20 MB package: about $((ended_ms - started_ms)) ms (0.1 s polling)"
else
    check_failed "the program did not end after install_update: $(tail -n 3 "$APP_ERR")"
fi
wait_until 10 test -e "$RECORD" && pass "the installer ran" || check_failed "the installer did not run"
expect_eq "$(tr '\n' '|' < "$RECORD" 2>/dev/null)" "/P|/UPDATE|/R|/ARGS|--relaunch-me|two words|" "the installer's relaunch arguments"
folder=$(ls -d "$TMPDIR"/Qelvory-0.3.0-updater-?????? 2>/dev/null | head -n 1)
[ -n "$folder" ] && pass "update folder $(basename "$folder")" || check_failed "no update folder in $TMPDIR: $(ls "$TMPDIR")"
[ -n "$folder" ] && cmp -s "$folder/payload.bin" "$FEED/payload.bin" && pass "the archive was extracted whole" \
    || check_failed "payload.bin not extracted"
answers=$(page_lines "[update-page] install_update" | grep -v "install_update started")
if [ -n "$answers" ]; then check_failed "the page got an answer: $answers"; else pass "install_update gave the page no answer"; fi

e2e_end
