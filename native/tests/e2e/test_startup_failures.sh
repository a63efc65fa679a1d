# A start that cannot take its place (a folder where the single-instance socket goes, a runtime
# folder whose socket path is too long, a lock held by a copy that never answers) ends with 101,
# and its report names the file in the way, on standard error and, since nobody started it from
# a terminal, in a desktop notification too.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

SOCKET=$XDG_RUNTIME_DIR/com.qelvory.app-sic
LOCK=$XDG_RUNTIME_DIR/com.qelvory.app-sim

# expect_start_failure WHAT TEXT: the start ended with 101; TEXT (naming the file) was reported.
expect_start_failure() {
    wait_app_exit "$APP_PID" 30 || die "$1: the program kept running"
    expect_eq "$APP_STATUS" 101 "$1: exit status"
    expect_grep "$APP_ERR" "Qelvory failed to start: $2" "$1: standard error names the file"
    if wait_for_log "$DUNST_LOG" "$2" 10; then
        pass "$1: a desktop notification names the file"
    else
        check_failed "$1: no notification with \"$2\" (dunst saw: $(tail -n 8 "$DUNST_LOG" | tr '\n' ' '))"
    fi
    : > "$DUNST_LOG"
}

# --- A folder where the socket goes
mkdir -p "$SOCKET/inside"
start_app socket-folder
expect_start_failure "socket path is a folder" \
    "cannot remove the old single-instance socket $SOCKET: Is a directory (os error 21)"
rm -rf "$SOCKET" "$LOCK"

# --- A runtime folder so deep that the socket's path does not fit an address
deep=$E2E_ROOT/$(printf 'r%.0s' $(seq 100))
mkdir -m 0700 "$deep"
export XDG_RUNTIME_DIR=$deep
start_app long-runtime
expect_start_failure "over-long runtime folder" \
    "single-instance socket path too long ($((${#deep} + 20)) bytes, at most 107): $deep/com.qelvory.app-sic"
export XDG_RUNTIME_DIR=$E2E_ROOT/run

# --- The lock held by a copy that takes the hand-over and never answers
e2e_spawn holder "$PY" -S -c '
import fcntl, socket, sys
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[2])
s.listen(4)
print("held", flush=True)
kept = []
while True:
    kept.append(s.accept()[0])
' "$LOCK" "$SOCKET"
wait_for_log "$E2E_LOGS/holder.out" held 10 || die "the lock holder did not start: $(cat "$E2E_LOGS/holder.err")"
start_app taken-lock
expect_start_failure "taken lock" "the running copy did not answer the hand-over on $SOCKET within 10 s"
e2e_end
