#!/usr/bin/env bash
# Qelvory's overlay beside Flameshot's, on one private X server with openbox (and trayer, session
# bus, Secret Service, as the whole-program tests set up), measured from outside by latency_probe:
# trigger -> the NEW desktop picture painted under the shade. The root window's desktop-like
# picture changes before every trial, so a frozen frame left from an earlier trial never passes;
# trials of the two programs take turns. Qelvory is triggered by its hotkey (Ctrl+Shift+S), Flameshot
# by starting `flameshot gui` (its daemon already running, as it is on a desktop that uses it).
#
#   native/bench/overlay_vs_peers.sh [--two-monitors | --size WxH] [QELVORY_BIN]     default: build/qelvory
# --two-monitors: a 3840x1080 screen with two 1920x1080 RandR monitors (Xorg's dummy driver, as
# test_two_monitors.sh); the pictures are read on the first monitor, which Qelvory freezes.
# --size WxH: one monitor of that size (default 1920x1080), e.g. 3840x2160.
# Qelvory has a second figure: trigger -> its page's magnifier showing the new picture as the
# pointer moves, the whole overlay ready (Flameshot's interface comes with its picture).
# Environment: LATENCY_PROBE (default: next to the program), VERSUS_RUNS (30 per program);
# QELVORY_E2E_KEEP=1 keeps the temp root with every log. Builds nothing; installs Flameshot (Debian's
# package, for this benchmark only) when it is missing.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
two_monitors=0 size=1920x1080
if [ "${1:-}" = --two-monitors ]; then two_monitors=1; shift; fi
if [ "${1:-}" = --size ]; then size=$2; shift 2; fi
QELVORY_BIN=${1:-$repo/build/qelvory}
export QELVORY_BIN
export QELVORY_E2E_DEADLINE=${QELVORY_E2E_DEADLINE:-1200}
source "$repo/native/tests/e2e/lib.sh"

e2e_begin
PROBE=${LATENCY_PROBE:-$(dirname "$QELVORY_BIN")/latency_probe}
RUNS=${VERSUS_RUNS:-30}
[ -x "$PROBE" ] || die "no latency probe at $PROBE (build the latency_probe target)"
if ! command -v flameshot >/dev/null; then
    log "installing flameshot (benchmark only)"
    apt-get install -y -o DPkg::Lock::Timeout=900 --no-install-recommends flameshot >"$E2E_LOGS/apt.log" 2>&1 \
        || die "could not install flameshot: $(tail -n 3 "$E2E_LOGS/apt.log")"
fi
FLAMESHOT_VERSION=$(flameshot --version 2>/dev/null | head -n 1)

if [ "$two_monitors" = 1 ]; then
    start_two_monitor_display
    layout="two monitors, 2 x 1920x1080"
else
    start_display "${size}x24"
    layout="one monitor, $size"
fi
start_desktop
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
log "load average: $LOAD_AT_START"

# Flameshot's daemon, with its first-start messages off so they do not cover the screen.
mkdir -p "$XDG_CONFIG_HOME/flameshot"
cat > "$XDG_CONFIG_HOME/flameshot/flameshot.ini" <<'EOF'
[General]
showStartupLaunchMessage=false
showHelp=false
showSidePanelButton=false
showDesktopNotification=false
disabledTrayIcon=true
checkForUpdates=false
EOF
e2e_spawn flameshot-daemon flameshot
sleep 2
e2e_alive "$E2E_LAST_PID" || die "flameshot's daemon ended: $(tail -n 3 "$E2E_LOGS/flameshot-daemon.err")"

# Qelvory, on a later run (tray only).
mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
start_app app
wait_for_tray_icon 30 || die "no Qelvory tray icon within 30 s"
wait_for_window "Qelvory Selector" 30 >/dev/null || die "no overlay window within 30 s"
wait_page_loaded 20 || log "main page gave no \"[page] history\" line"
sleep 1

log "probe versus $RUNS flameshot"
env "$E2E_TAG" "$PROBE" versus "$RUNS" flameshot flameshot gui 2> >(tee "$E2E_LOGS/probe.err" >&2) \
    | tee "$E2E_LOGS/probe.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || check_failed "the probe ended with an error (see above)"
e2e_alive "$APP_PID" || check_failed "Qelvory ended during the runs"

value() {  # RESULT FIELD: the field's value on the probe's "result RESULT ..." line
    awk -v r="$1" -v f="$2" '$1 == "result" && $2 == r { for (i = 3; i <= NF; i++) if (index($i, f "=") == 1) { print substr($i, length(f) + 2); exit } }' "$E2E_LOGS/probe.out"
}
{
    echo
    echo "hotkey/command -> new frozen picture painted under the shade, $layout (ms)"
    echo "load average at the start: $LOAD_AT_START; at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
    printf '%-40s %5s %9s %9s\n' program runs median p95
    echo "Qelvory: $QELVORY_BIN"
    printf '%-40s %5s %9s %9s\n' "Qelvory" \
        "$(value versus_qelvory n)" "$(value versus_qelvory median)" "$(value versus_qelvory p95)"
    printf '%-40s %5s %9s %9s\n' "Qelvory, whole overlay ready" \
        "$(value versus_qelvory_ready n)" "$(value versus_qelvory_ready median)" "$(value versus_qelvory_ready p95)"
    printf '%-40s %5s %9s %9s\n' "${FLAMESHOT_VERSION:-flameshot}" \
        "$(value versus_flameshot n)" "$(value versus_flameshot median)" "$(value versus_flameshot p95)"
    printf '%-40s %5s %9s %9s\n' "Flameshot / Qelvory" "" "$(value versus_ratio median)x" "$(value versus_ratio p95)x"
} | tee "$E2E_LOGS/table.txt"
e2e_end
