# The command line belongs to the hand-over alone: toolkit options on it (a display that does not
# exist, a flag that makes every warning fatal) change nothing, and the program starts as usual.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
start_display
start_desktop

start_app first --display=:4321 --g-fatal-warnings --name=other
main=$(wait_for_window "Qelvory" 30) || die "no main window with toolkit options on the command line (stderr: $(head -c 300 "$APP_ERR"))"
wait_viewable "$main" 15 && pass "main window shown on the program's own display" || check_failed "main window not shown"
e2e_alive "$APP_PID" && pass "program runs" || die "program ended"
wait_for_tray_icon 15 && pass "tray icon" || check_failed "no tray icon"
tray_menu_select 4
wait_app_exit "$APP_PID" 10 || die "Quit did not end the process"
expect_eq "$APP_STATUS" 0 "exit status after Quit"
e2e_end
