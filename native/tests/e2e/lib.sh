# Whole-program test harness, sourced by native/tests/e2e/test_*.sh.
#
# Each test gets a private X server (Xvfb, or Xorg with the dummy driver for two monitors), a window
# manager, a session bus, a tray host, a notification daemon and a Secret Service, all under a temp
# root that also holds HOME and the XDG folders. Everything waits with a deadline, and everything the
# test started is stopped on exit, whatever the way out.
#
# Environment: QELVORY_BIN (the built executable), QELVORY_SOURCE_DIR (repo root; optional).
# Debugging: QELVORY_E2E_KEEP=1 keeps the temp root; QELVORY_E2E_DEADLINE (s) bounds the whole test.

set -u -o pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TEST=$(basename "${0%.sh}")
E2E_FAILURES=0
E2E_PIDS=()          # long-lived helpers, stopped in reverse order
E2E_WATCHDOG=""
PY=/usr/bin/python3  # Debian's interpreter; the first python3 on PATH may be another one
# Starting a process costs tens of milliseconds here (xdotool about half a second), so the
# polling below keeps forks few: clock arithmetic in bash, one query process per poll.

# ---------------------------------------------------------------------------------------------
# Reporting

# Clock in microseconds without a fork: ${EPOCHREALTIME/./}.
E2E_T0_US=${EPOCHREALTIME/./}
e2e_elapsed() { local d=$((${EPOCHREALTIME/./} - E2E_T0_US)); printf '%d.%d' $((d / 1000000)) $((d % 1000000 / 100000)); }
log() { printf '[e2e %6ss] %s\n' "$(e2e_elapsed)" "$*" >&2; }
pass() { log "ok: $*"; }
# A failed check: recorded, the test goes on so one run shows every broken behaviour.
check_failed() {
    E2E_FAILURES=$((E2E_FAILURES + 1))
    log "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && [ ! -e "$E2E_LOGS/screen-at-first-failure.png" ] \
        && timeout 5 import -window root "$E2E_LOGS/screen-at-first-failure.png" 2>/dev/null
}
# A failure after which the rest of the test makes no sense.
die() { check_failed "$*"; log "stopping here"; exit 1; }

expect_eq() {  # actual expected what
    if [ "$1" == "$2" ]; then pass "$3"; else check_failed "$3: got '$1', expected '$2'"; fi
}
expect_grep() {  # file fixed-text what
    if grep -qF -- "$2" "$1" 2>/dev/null; then pass "$3"; else check_failed "$3: '$2' not in $(basename "$1")"; fi
}
expect_no_grep() {  # file fixed-text what
    if grep -qF -- "$2" "$1" 2>/dev/null; then check_failed "$3: '$2' found in $(basename "$1")"; else pass "$3"; fi
}

# ---------------------------------------------------------------------------------------------
# Waiting

# e2e_deadline SECONDS: sets E2E_END to the moment (us) that many (fractional) seconds from now.
e2e_deadline() {
    local whole=${1%%.*} frac=0
    [[ $1 == *.* ]] && frac=${1#*.}000000 && frac=$((10#${frac:0:6}))
    E2E_END=$((${EPOCHREALTIME/./} + 10#${whole:-0} * 1000000 + frac))
}

# wait_until SECONDS command...: polls every 0.1 s; status 0 once the command succeeds.
wait_until() {
    local end
    e2e_deadline "$1"; end=$E2E_END; shift
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        ((${EPOCHREALTIME/./} > end)) && return 1
        sleep 0.1
    done
}

# wait_for_log FILE TEXT [SECONDS]: the fixed text appears in the file.
wait_for_log() { wait_until "${3:-10}" grep -qF -- "$2" "$1"; }

# stays_true SECONDS command...: the command keeps succeeding for the whole span.
stays_true() {
    local end
    e2e_deadline "$1"; end=$E2E_END; shift
    while ((${EPOCHREALTIME/./} <= end)); do
        "$@" >/dev/null 2>&1 || return 1
        sleep 0.1
    done
}

# ---------------------------------------------------------------------------------------------
# Private root and environment

E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/qelvory-e2e.XXXXXX") || { echo "cannot make a temp root" >&2; exit 1; }
E2E_LOGS=$E2E_ROOT/logs
# Marks every long-lived process of this test, so the clean-up also finds the ones they spawned.
E2E_TAG="QELVORY_E2E_TAG=$E2E_ROOT"

e2e_setup_env() {
    mkdir -p "$E2E_LOGS" "$E2E_ROOT/bin" "$E2E_ROOT/home/Pictures" "$E2E_ROOT/home/.config" \
        "$E2E_ROOT/home/.local/share" "$E2E_ROOT/home/.cache" "$E2E_ROOT/run"
    chmod 0700 "$E2E_ROOT/run"
    export HOME=$E2E_ROOT/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_RUNTIME_DIR=$E2E_ROOT/run
    export XDG_PICTURES_DIR=$HOME/Pictures
    printf 'XDG_PICTURES_DIR="%s"\n' "$XDG_PICTURES_DIR" > "$XDG_CONFIG_HOME/user-dirs.dirs"
    export XAUTHORITY=$E2E_ROOT/Xauthority
    touch "$XAUTHORITY"
    # Keep the session small and quiet: no accessibility bus, no dconf or gvfs daemons.
    export NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory GIO_USE_VFS=local GDK_BACKEND=x11
    export LANG=C.UTF-8 LC_ALL=C.UTF-8
    unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER \
        DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY
    # The opener the program starts for "Open save folder": records its arguments, opens nothing.
    cat > "$E2E_ROOT/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >> "$E2E_LOGS/xdg-open.log"
EOF
    chmod +x "$E2E_ROOT/bin/xdg-open"
    export PATH=$E2E_ROOT/bin:$PATH
    XDG_OPEN_LOG=$E2E_LOGS/xdg-open.log
    APP_DATA_DIR=$XDG_DATA_HOME/Qelvory
    HISTORY_DB=$APP_DATA_DIR/history.db
    WELCOME_MARKER=$APP_DATA_DIR/.welcomed
    SAVE_ROOT=$XDG_PICTURES_DIR/Qelvory
}

# Starts a long-lived helper in the background, tagged; sets E2E_LAST_PID.
e2e_spawn() {  # name command...
    local name=$1; shift
    env "$E2E_TAG" "$@" > "$E2E_LOGS/$name.out" 2> "$E2E_LOGS/$name.err" < /dev/null &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

e2e_alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# ---------------------------------------------------------------------------------------------
# X servers

e2e_add_cookie() {  # display-number
    xauth -f "$XAUTHORITY" add ":$1" MIT-MAGIC-COOKIE-1 "$(mcookie)" >/dev/null 2>&1
}

# e2e_start_xserver LOGNAME command-with-@N@-for-the-display...: picks a free display number,
# starts the server, waits until it answers. Sets DISPLAY and XSERVER_PID.
e2e_start_xserver() {
    local name=$1; shift
    local try n args a
    for try in 1 2 3 4 5 6 7 8; do
        n=$((100 + RANDOM % 800))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        e2e_add_cookie "$n"
        args=()
        for a in "$@"; do args+=("${a//@N@/$n}"); done
        e2e_spawn "$name" "${args[@]}"
        XSERVER_PID=$E2E_LAST_PID
        if wait_until 15 e2e_xserver_answers "$n"; then
            export DISPLAY=:$n
            log "$name on $DISPLAY (pid $XSERVER_PID)"
            return 0
        fi
        e2e_alive "$XSERVER_PID" && kill "$XSERVER_PID" 2>/dev/null
        wait "$XSERVER_PID" 2>/dev/null
        log "$name on :$n did not start (attempt $try): $(tail -n 3 "$E2E_LOGS/$name.err" | tr '\n' ' ')"
    done
    die "no X server could be started; see $E2E_LOGS/$name.err"
}
e2e_xserver_answers() {
    e2e_alive "$XSERVER_PID" || return 1
    DISPLAY=:$1 timeout 2 xdpyinfo >/dev/null 2>&1
}

# One 1920x1080 monitor on Xvfb (MIT-SHM on, as by default).
start_display() {
    local size=${1:-1920x1080x24}
    e2e_start_xserver xvfb Xvfb ":@N@" -screen 0 "$size" -auth "$XAUTHORITY" -nolisten tcp -noreset
    SCREEN_W=${size%%x*}; local rest=${size#*x}; SCREEN_H=${rest%%x*}
}

# Two 1920x1080 monitors side by side (left at 0,0; right at 1920,0) on Xorg's dummy driver.
# Plain Xvfb shows GTK one monitor whatever xrandr says, so a real RandR driver is needed.
# Xorg takes an absolute -config only when run as root.
start_two_monitor_display() {
    local conf=$E2E_ROOT/xorg-dummy.conf
    cat > "$conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
EOF
    [ "$(id -u)" = 0 ] || die "Xorg with a private config needs root here"
    command -v Xorg >/dev/null && [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] \
        || die "missing Xorg or its dummy driver (xserver-xorg-core xserver-xorg-video-dummy)"
    e2e_start_xserver xorg Xorg ":@N@" -config "$conf" -auth "$XAUTHORITY" -nolisten tcp -noreset \
        -novtswitch -sharevts -logfile "$E2E_LOGS/xorg-server.log"
    xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 >/dev/null 2>&1 \
        || die "xrandr: DUMMY0 refuses 1920x1080"
    # CVT timings of 1920x1080 at 60 Hz.
    xrandr --newmode e2e-1920x1080 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync \
        && xrandr --addmode DUMMY1 e2e-1920x1080 \
        && xrandr --output DUMMY1 --mode e2e-1920x1080 --right-of DUMMY0 \
        || die "xrandr: could not add the second monitor"
    local mons; mons=$(xrandr --listmonitors)
    grep -q '1920/[0-9]*x1080/[0-9]*+0+0' <<<"$mons" && grep -q '1920/[0-9]*x1080/[0-9]*+1920+0' <<<"$mons" \
        || die "two monitors not set up: $mons"
    SCREEN_W=3840; SCREEN_H=1080
    log "two monitors: 1920x1080+0+0 and 1920x1080+1920+0"
}

# ---------------------------------------------------------------------------------------------
# Desktop: session bus, window manager, tray host, notifications, Secret Service

start_desktop() {
    [ -n "${DISPLAY:-}" ] || die "start_display first"
    # Session bus; services it activates inherit the tag.
    e2e_spawn dbus dbus-daemon --session --nofork --nopidfile --print-address=1
    local bus_pid=$E2E_LAST_PID
    wait_until 10 test -s "$E2E_LOGS/dbus.out" || die "dbus-daemon gave no address"
    export DBUS_SESSION_BUS_ADDRESS; DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$E2E_LOGS/dbus.out")
    log "session bus (pid $bus_pid)"

    # Window manager; new windows go to the monitor under the pointer, as on the usual desktops.
    # OPENBOX_APP_RULES: <application> elements a test adds (say, which monitor a window goes to).
    local rules=${OPENBOX_APP_RULES:-}
    sed -e 's|<monitor>Primary</monitor>|<monitor>Mouse</monitor>|' \
        -e "s|^<applications>\$|<applications>${rules//|/\\|}|" /etc/xdg/openbox/rc.xml > "$E2E_ROOT/openbox-rc.xml"
    e2e_spawn openbox openbox --sm-disable --config-file "$E2E_ROOT/openbox-rc.xml"
    wait_until 10 e2e_wm_running || die "openbox did not start: $(tail -n 3 "$E2E_LOGS/openbox.err")"

    # XEmbed tray host.
    e2e_spawn trayer trayer --edge top --align right --width 10 --height 32 --SetDockType true --transparent false
    wait_until 10 e2e_tray_panel || die "trayer did not show its panel"

    e2e_spawn dunst dunst -print
    wait_until 10 e2e_bus_has_name org.freedesktop.Notifications || die "dunst did not take the notification name"
    DUNST_LOG=$E2E_LOGS/dunst.out

    printf 'e2e-keyring' > "$E2E_ROOT/keyring-password"
    env "$E2E_TAG" gnome-keyring-daemon --foreground --unlock --components=secrets \
        < "$E2E_ROOT/keyring-password" > "$E2E_LOGS/keyring.out" 2> "$E2E_LOGS/keyring.err" &
    E2E_PIDS+=("$!")
    wait_until 10 e2e_bus_has_name org.freedesktop.secrets || die "gnome-keyring-daemon did not serve secrets"
    log "desktop up: openbox, trayer, dunst, gnome-keyring"
}
# Openbox names itself early in its start; a window mapped before it has also set the work area
# (late in its start) can stay unmapped for good, as trayer's panel did under load.
e2e_wm_running() {
    local w; w=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
    [ -n "$w" ] && xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -q Openbox \
        && xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= '
}
e2e_tray_panel() { xdotool search --onlyvisible --classname '^panel$' 2>/dev/null | head -n 1 | grep .; }
e2e_bus_has_name() {
    timeout 3 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# ---------------------------------------------------------------------------------------------
# Known screen content

# show_pattern: fills the root window's background with a pattern in which every pixel differs
# (R = x & 255, G = y & 255, B = x >> 8 | (y >> 8) << 4), so any crop can be checked exactly and
# a wrong one tells where it came from. PATTERN_PNG keeps the image.
show_pattern() {
    PATTERN_PNG=$E2E_ROOT/pattern.png
    "$PY" "$E2E_DIR/make_pattern.py" "$SCREEN_W" "$SCREEN_H" "$PATTERN_PNG" || die "pattern not made"
    # display exits non-zero after setting a root background; the read-back below is the check.
    timeout 20 display -window root "$PATTERN_PNG" >/dev/null 2>&1
    local probe=$E2E_ROOT/probe.png want=$E2E_ROOT/probe-want.png
    timeout 10 import -window root -crop 64x64+40+$((SCREEN_H - 104)) +repage "$probe" 2>/dev/null
    pattern_crop 64 64 40 $((SCREEN_H - 104)) "$want"
    same_pixels "$probe" "$want" || die "the pattern does not show on the screen"
    log "pattern on the root window ($SCREEN_W x $SCREEN_H)"
}

# pattern_pixel X Y: "R G B" of the pattern at that point.
pattern_pixel() { echo "$(($1 & 255)) $(($2 & 255)) $((($1 >> 8) | ($2 >> 8) << 4))"; }

# screen_pixel X Y: "R G B" on the screen now.
screen_pixel() {
    timeout 5 import -window root -crop "1x1+$1+$2" -depth 8 rgb:- 2>/dev/null | od -An -tu1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

# shaded_pattern_at SCREEN_X SCREEN_Y PATTERN_X PATTERN_Y: the screen point shows the pattern's
# point under the overlay's shade (black at 35 %), within 3 per channel.
shaded_pattern_at() {
    local got want r g b pr pg pb
    got=$(screen_pixel "$1" "$2") || return 1
    read -r r g b <<<"$got"
    read -r pr pg pb < <(pattern_pixel "$3" "$4")
    [ -n "$b" ] || return 1
    local c want_c
    for c in "$r:$pr" "$g:$pg" "$b:$pb"; do
        want_c=$(((${c#*:} * 65 + 50) / 100))
        ((${c%%:*} - want_c <= 3 && want_c - ${c%%:*} <= 3)) || return 1
    done
}

pattern_crop() {  # W H X Y OUT
    convert "$PATTERN_PNG" -crop "$1x$2+$3+$4" +repage "$5"
}

# same_pixels A B: equal size and equal RGB in every pixel. On a mismatch, prints why, and where
# on the screen A's first pixel comes from when A shows the pattern.
same_pixels() {
    local a=$1 b=$2 sa sb
    sa=$(identify -format '%wx%h' "$a" 2>/dev/null) || { echo "unreadable image: $a" >&2; return 1; }
    sb=$(identify -format '%wx%h' "$b" 2>/dev/null) || { echo "unreadable image: $b" >&2; return 1; }
    if [ "$sa" != "$sb" ]; then echo "size $sa differs from $sb" >&2; return 1; fi
    if cmp -s <(convert "$a" -alpha off -depth 8 rgb:-) <(convert "$b" -alpha off -depth 8 rgb:-); then
        return 0
    fi
    local ae; ae=$(compare -metric AE "$a" "$b" null: 2>&1)
    local px; px=$(convert "$a" -alpha off -depth 8 -crop 1x1+0+0 rgb:- | od -An -tu1 | tr -s ' ')
    set -- $px
    echo "$ae pixels differ; first pixel rgb($1,$2,$3) is pattern point ($(( $1 | ($3 & 15) << 8 )),$(( $2 | ($3 >> 4) << 8 )))" >&2
    return 1
}

# ---------------------------------------------------------------------------------------------
# Windows

# window_ids TITLE: windows whose name is exactly TITLE, mapped or not.
window_ids() {
    local line t="\"$1\":"
    while IFS= read -r line; do
        line=${line#"${line%%[! ]*}"}
        [[ $line == 0x*" $t"* ]] && echo "${line%% *}"
    done < <(xwininfo -root -tree 2>/dev/null)
}

# window_id TITLE: the program's top-level window of that title (the one with size hints:
# GTK sets them on real toplevels, not on helper windows that may carry the same name).
window_id() {
    local id
    for id in $(window_ids "$1"); do
        xprop -id "$id" WM_NORMAL_HINTS 2>/dev/null | grep -q 'WM_NORMAL_HINTS(WM_SIZE_HINTS)' && { echo "$id"; return 0; }
    done
    window_ids "$1" | head -n 1 | grep .
}

# wait_for_window TITLE [SECONDS]: prints the id once the window exists. Gives up early when the
# program (APP_PID) has ended, and says so.
wait_for_window() {
    local t=${2:-20}
    wait_until "$t" e2e_window_or_gone "$1"
    window_id "$1" && return 0
    if [ -n "${APP_PID:-}" ] && ! e2e_alive "$APP_PID"; then
        wait "$APP_PID" 2>/dev/null
        log "the program ended (status $?) before showing \"$1\""
    fi
    return 1
}
e2e_window_or_gone() { window_id "$1" || { [ -n "${APP_PID:-}" ] && ! e2e_alive "$APP_PID"; }; }

# map_state ID: IsViewable, IsUnMapped or IsUnviewable.
map_state() { xwininfo -id "$1" 2>/dev/null | awk -F': *' '/Map State/ { print $2 }'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_not_viewable() { local s; s=$(map_state "$1"); [ -n "$s" ] && [ "$s" != IsViewable ]; }
wait_viewable() { wait_until "${2:-10}" is_viewable "$1"; }
wait_hidden() { wait_until "${2:-10}" is_not_viewable "$1"; }

# window_geometry ID: "X Y W H", position on the screen, size of the client area.
window_geometry() {
    xwininfo -id "$1" 2>/dev/null | awk -F': *' '
        /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
        /^ *Width/ { w = $2 } /^ *Height/ { h = $2 }
        END { print x, y, w, h }'
}

active_window() { xdotool getactivewindow 2>/dev/null; }
# frame_extents ID: "LEFT RIGHT TOP BOTTOM" of the window manager's frame (title bar on top).
frame_extents() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ','; }
is_active() { [ "$(active_window)" = "$(($1))" ]; }

# click_at ID X Y: a left click at that point of the window's client area, as a person would.
click_at() {
    local wx wy
    read -r wx wy _ _ < <(window_geometry "$1")
    [ -n "$wy" ] || { check_failed "window $1 has no geometry to click in"; return 1; }
    xdotool mousemove $((wx + $2)) $((wy + $3)) sleep 0.1 click 1
}

# ---------------------------------------------------------------------------------------------
# Tray (XEmbed in trayer)

# tray_icon: "ID X Y W H" of the first icon embedded in trayer's panel, screen coordinates.
tray_icon() {
    local panel line
    local re='^        (0x[0-9a-f]+) .*  ([0-9]+)x([0-9]+)[-+][-0-9]+[-+][-0-9]+  \+(-?[0-9]+)\+(-?[0-9]+) *$'
    panel=$(e2e_tray_panel) || return 1
    # Depth 2 below the panel: trayer's socket, then the embedded icon window.
    while IFS= read -r line; do
        if [[ $line =~ $re ]] && ((BASH_REMATCH[2] >= 8 && BASH_REMATCH[3] >= 8)); then
            echo "${BASH_REMATCH[1]} ${BASH_REMATCH[4]} ${BASH_REMATCH[5]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
            return 0
        fi
    done < <(xwininfo -tree -id "$panel" 2>/dev/null)
    return 1
}
wait_for_tray_icon() { wait_until "${1:-15}" tray_icon; }

tray_click() {  # BUTTON (1 left, 3 right)
    local id x y w h
    read -r id x y w h < <(tray_icon) || { check_failed "no tray icon to click"; return 1; }
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "$1"
}

# Viewable override-redirect children of the root, top-most first: "ID X Y W H".
popups() { "$PY" -S "$E2E_DIR/xwin.py" popups; }

# The tray menu: a popup tall enough for four items (a tooltip is one line).
tray_menu_window() {
    local id x y w h
    while read -r id x y w h; do
        ((h >= 60)) && { echo "$id"; return 0; }
    done < <(popups)
    return 1
}

# tray_menu_select N: right click on the icon, wait for the menu, choose item N (1-based) by
# keyboard, wait for the menu to close. Items: 1 show, 2 snap, 3 folder, 4 quit.
tray_menu_select() {
    local n=$1 menu keys=() i
    tray_click 3 || return 1
    if ! wait_until 5 tray_menu_window; then
        check_failed "tray menu did not open on a right click"
        return 1
    fi
    menu=$(tray_menu_window)
    for ((i = 0; i < n; i++)); do keys+=(Down); done
    xdotool sleep 0.2 key --delay 60 "${keys[@]}" Return
    wait_until 5 e2e_gone_or_hidden "$menu" || { check_failed "tray menu stayed open"; return 1; }
}
e2e_gone_or_hidden() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# ---------------------------------------------------------------------------------------------
# The program

# start_app [LABEL [args...]]: starts QELVORY_BIN in the background with the pages' console lines
# printed (QELVORY_CONSOLE=1), or not when E2E_PAGE_CONSOLE=0. A QELVORY_E2E_PAGE_SCRIPT that the
# test exports goes into every page either way.
# Sets APP_PID, APP_OUT (stdout), APP_ERR (stderr). Call it in the test's own shell, not in $(...).
start_app() {
    local label=${1:-app}; [ $# -gt 0 ] && shift
    APP_OUT=$E2E_LOGS/$label.out
    APP_ERR=$E2E_LOGS/$label.err
    env "$E2E_TAG" QELVORY_CONSOLE="${E2E_PAGE_CONSOLE:-1}" "$QELVORY_BIN" "$@" > "$APP_OUT" 2> "$APP_ERR" < /dev/null &
    APP_PID=$!
    E2E_APPS+=("$APP_PID")
    log "started $label (pid $APP_PID)"
}
E2E_APPS=()

# start_first_run: a first run (no marker yet), so the main window shows. Waits for the main
# window, the overlay's, the tray icon and the main page; sets main and overlay.
start_first_run() {
    start_app
    main=$(wait_for_window "Qelvory" 30) || die "no main window"
    overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
    wait_viewable "$main" 15 || die "main window not shown on the first run"
    wait_for_tray_icon 15 || die "no tray icon"
    wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
}
# start_later_run: a later run (the marker written first), so the main window starts hidden and
# the screen is unobstructed. The same waits; sets main and overlay.
start_later_run() {
    mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
    start_app
    main=$(wait_for_window "Qelvory" 30) || die "no main window"
    overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
    wait_for_tray_icon 15 || die "no tray icon"
    wait_page_loaded 20 || check_failed "main page did not load (no \"[page] history\" line)"
}

# wait_app_exit PID [SECONDS]: sets APP_STATUS; status 1 when the process is still running.
# Also waits for the X server to let the program go: until then its key grabs are still held,
# and a program started next would find its hotkey taken.
wait_app_exit() {
    local pid=$1 t=${2:-10}
    APP_STATUS=""
    wait_until "$t" e2e_not_alive "$pid" || return 1
    wait "$pid" 2>/dev/null
    APP_STATUS=$?
    wait_until 5 e2e_not "$PY" -S "$E2E_DIR/xwin.py" owned "$pid" \
        || log "the X server still shows windows of pid $pid 5 s after it ended"
    return 0
}
e2e_not_alive() { ! e2e_alive "$1"; }
e2e_not() { ! "$@"; }

# Page console lines (QELVORY_CONSOLE=1): WebKit writes them to stderr as
# "<url>:<line>:<column>: CONSOLE LOG <text>"; stdout is searched too.
page_lines() { grep -hF -- "$1" "$APP_ERR" "$APP_OUT" 2>/dev/null; }
# The main page has loaded and talked to the back end.
wait_page_loaded() { wait_until "${1:-30}" page_lines "[page] history "; }

last_saved_path() { sed -n 's/^\[qelvory\] saved //p' "$APP_ERR" | tail -n 1; }

# ---------------------------------------------------------------------------------------------
# Clean-up

e2e_kill_pid() {  # PID: TERM, then KILL after 3 s
    local pid=$1
    e2e_alive "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null
    wait_until 3 e2e_not_alive "$pid" || kill -KILL "$pid" 2>/dev/null
}

# Processes carrying this test's tag: the helpers and whatever they spawned (web processes,
# bus-activated services).
e2e_tagged_pids() {
    local f pid
    for f in $(grep -lzxF -- "$E2E_TAG" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${f#/proc/}; pid=${pid%/environ}
        [ "$pid" != "$$" ] && echo "$pid"
    done
}

stop_all() {
    local i pid
    for pid in "${E2E_APPS[@]}"; do e2e_kill_pid "$pid"; done
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do e2e_kill_pid "${E2E_PIDS[i]}"; done
    for pid in $(e2e_tagged_pids); do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in $(e2e_tagged_pids); do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
}

e2e_dump_logs() {
    local f
    for f in "$E2E_LOGS"/*.out "$E2E_LOGS"/*.err "$E2E_LOGS"/xdg-open.log; do
        [ -s "$f" ] || continue
        case $(basename "$f") in xvfb.*|xorg.*|openbox.*|trayer.*|keyring.*|dbus.*) continue ;; esac
        echo "----- $(basename "$f") (last 40 lines)" >&2
        tail -n 40 "$f" >&2
    done
}

e2e_exit() {
    local rc=$?
    trap - EXIT INT TERM
    if [ -n "$E2E_WATCHDOG" ]; then
        # The watchdog first, so that it cannot go on to its kill once its sleep has ended.
        local c sleeps; sleeps=$(ps -o pid= --ppid "$E2E_WATCHDOG" 2>/dev/null)
        kill "$E2E_WATCHDOG" 2>/dev/null
        for c in $sleeps; do kill "$c" 2>/dev/null; done
    fi
    [ "$rc" -ne 0 ] || [ "$E2E_FAILURES" -eq 0 ] || rc=1
    [ "$rc" -ne 0 ] && [ -d "$E2E_LOGS" ] && e2e_dump_logs
    stop_all
    local m; for m in "${E2E_MOUNTS[@]}"; do umount "$m" 2>/dev/null; done
    if [ "${QELVORY_E2E_KEEP:-0}" = 1 ]; then
        log "kept $E2E_ROOT"
    else
        rm -rf "$E2E_ROOT"
    fi
    if [ "$rc" -eq 0 ]; then
        log "$E2E_TEST passed"
    elif [ "$E2E_FAILURES" -gt 0 ]; then
        log "$E2E_TEST FAILED ($E2E_FAILURES failed checks)"
    else
        log "$E2E_TEST ended with status $rc"
    fi
    exit "$rc"
}

# mount_small_tmpfs DIR SIZE [OPTIONS]: a tmpfs of its own at DIR (root only; unmounted on exit).
# Root cannot write past a full or read-only one, so it stands for a full or read-only disk.
E2E_MOUNTS=()
mount_small_tmpfs() {
    mkdir -p "$1" && mount -t tmpfs -o "size=$2${3:+,$3}" tmpfs "$1" || die "cannot mount a tmpfs at $1 (needs root)"
    E2E_MOUNTS+=("$1")
}

# e2e_begin: call first in each test. Checks the inputs, makes the private environment and arms
# the deadline.
e2e_begin() {
    trap e2e_exit EXIT
    trap 'die "interrupted"' INT
    trap 'die "deadline of ${QELVORY_E2E_DEADLINE:-240}s passed"' TERM
    if [ "${E2E_NO_PROGRAM:-0}" != 1 ]; then
        [ -n "${QELVORY_BIN:-}" ] || die "QELVORY_BIN is not set"
        [ -x "$QELVORY_BIN" ] || die "QELVORY_BIN is not an executable: $QELVORY_BIN"
        QELVORY_BIN=$(readlink -f "$QELVORY_BIN")
    fi
    local tool
    for tool in Xvfb xdotool xwininfo xprop xauth mcookie xclip xrandr import display convert identify compare \
        sqlite3 dbus-daemon dbus-send openbox trayer dunst gnome-keyring-daemon; do
        command -v "$tool" >/dev/null || die "missing test tool: $tool (scripts/install-deps)"
    done
    [ -x "$PY" ] && [ -f /etc/xdg/openbox/rc.xml ] || die "missing $PY or openbox's rc.xml (scripts/install-deps)"
    # "&&": a sleep stopped at the end of the test must not fire the deadline.
    ( sleep "${QELVORY_E2E_DEADLINE:-240}" && kill -TERM $$ ) &
    E2E_WATCHDOG=$!
    e2e_setup_env
    log "$E2E_TEST: root $E2E_ROOT, program ${QELVORY_BIN:-none}"
}

# e2e_end: last line of each test.
e2e_end() { exit 0; }
