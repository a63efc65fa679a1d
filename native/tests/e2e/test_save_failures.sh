# A capture or GIF that cannot be saved (read-only or full disk) is never silent: the user gets a
# notification and a log line, the clipboard and the history are untouched, and no partial or
# temporary file is left behind.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop
show_pattern

# A first run, so the main window shows with its GIF button.
start_first_run

MONTH_DIR=$SAVE_ROOT/$(date +%Y-%m)
left_files() { find "$MONTH_DIR" -mindepth 1 ! -name fill 2>/dev/null; }

# drag X Y W H: a drag over the open overlay, top-left to bottom-right.
drag() {
    xdotool mousemove "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) sleep 0.05 \
        mousemove $(($1 + $3)) $(($2 + $4)) sleep 0.1 mouseup 1
}

# Lines the program wrote since the last case.
ERR_SEEN=0
new_err_lines() { tail -n +$((ERR_SEEN + 1)) "$APP_ERR"; }
new_err_has() { new_err_lines | grep -qF -- "$1"; }

# expect_not_saved WHAT ERROR-TEXT: the failure was told by a notification and a log line.
expect_not_saved() {
    if wait_until 10 new_err_has "[qelvory] capture not saved: "; then
        pass "$1: log line"
        new_err_lines | grep "^\[qelvory\] capture not saved: " | grep -qF -- "$2" \
            && pass "$1: the system's reason in the log line" || check_failed "$1: '$2' not in the log line"
    else
        check_failed "$1: no \"[qelvory] capture not saved\" line"
    fi
    wait_for_log "$DUNST_LOG" "Capture not saved: " 5 && pass "$1: desktop notification" \
        || check_failed "$1: no notification (dunst saw: $(tail -n 5 "$DUNST_LOG" | tr '\n' ' '))"
    expect_grep "$DUNST_LOG" "$2" "$1: the reason in the notification"
    # The application's icon and entry, by which notification centres show and group it.
    expect_grep "$DUNST_LOG" "icon: 'com.qelvory.app'" "$1: the notification carries the application icon"
    expect_grep "$DUNST_LOG" "desktop_entry: 'com.qelvory.app'" "$1: the notification names the desktop entry"
    expect_eq "$(left_files)" "" "$1: no file left in the month folder"
    expect_eq "$(sqlite3 "$HISTORY_DB" 'SELECT count(*) FROM snaps' 2>&1)" 0 "$1: no history row"
    : > "$DUNST_LOG"
    ERR_SEEN=$(wc -l < "$APP_ERR")
    sleep 3  # the overlay page shows the failure for 2.6 s, then closes itself
}

# --- Read-only month folder (the disk or the mount is read-only)
mkdir -p "$SAVE_ROOT"
mount_small_tmpfs "$MONTH_DIR" 1m ro
xclip -selection clipboard -i <<<"held before" 2>/dev/null
xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
wait_until 8 shaded_pattern_at 100 1000 100 1000 || check_failed "overlay shows no frozen screen"
drag 100 700 400 300
wait_hidden "$overlay" 3 || check_failed "overlay still shown after the drag"
expect_not_saved "read-only folder" "Read-only file system (os error 30)"
expect_eq "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" "held before" "read-only folder: clipboard untouched"
umount "$MONTH_DIR"

# --- Full disk: the file can be made, its bytes cannot be written
mount_small_tmpfs "$MONTH_DIR" 64k
dd if=/dev/zero of="$MONTH_DIR/fill" bs=4k 2>/dev/null
xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || die "overlay not shown after the hotkey"
wait_until 8 shaded_pattern_at 100 1000 100 1000 || check_failed "overlay shows no frozen screen"
drag 100 600 600 400
wait_hidden "$overlay" 3 || check_failed "overlay still shown after the drag"
expect_not_saved "full disk" "No space left on device (os error 28)"

# --- Full disk, GIF from the main page's button
click_at "$main" 823 44  # "🎬 GIF"
wait_viewable "$overlay" 5 || die "overlay not shown after the GIF button"
wait_until 8 shaded_pattern_at 100 1000 100 1000 || check_failed "overlay shows no frozen screen"
drag 60 700 400 300
wait_until 15 new_err_has "[qelvory] gif 30 frames" || check_failed "the GIF was not recorded"
expect_not_saved "full disk, GIF" "No space left on device (os error 28)"
e2e_alive "$APP_PID" && pass "the program runs on" || die "the program ended"
e2e_end
