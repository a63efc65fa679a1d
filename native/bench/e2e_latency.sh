#!/usr/bin/env bash
# End-to-end timings of the real program on a private Xvfb at 1920x1080 (openbox, trayer, session
# bus, Secret Service), measured from outside by latency_probe on one monotonic clock:
#   1. Ctrl+Shift+S -> overlay shown with the frozen frame drawn (desktop-like and solid screens)
#   2. mouse-up of a full-screen drag -> snap file written and CLIPBOARD owned (less the fixed pause)
#   3. process start -> tray icon embedded (hotkey grabbed, checked after the icon shows)
# and, on the same screen, the in-process cost of each step of the frozen frame (bench_frozen_frame).
# Builds nothing.
#
#   native/bench/e2e_latency.sh [QELVORY_BIN]        default: build/qelvory
# Environment: LATENCY_PROBE, BENCH_FROZEN_FRAME (default: next to the program), LATENCY_RUNS (20),
# STARTUP_RUNS (10); LATENCY_APP_ENV: NAME=VALUE words set for the program only (through a wrapper
# that execs it, so the process is the same); QELVORY_E2E_KEEP=1 keeps the temp root with every log.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QELVORY_BIN=${1:-$repo/build/qelvory}
export QELVORY_BIN
export QELVORY_E2E_DEADLINE=${QELVORY_E2E_DEADLINE:-1200}
source "$repo/native/tests/e2e/lib.sh"

e2e_begin
bin_dir=$(dirname "$QELVORY_BIN")
PROBE=${LATENCY_PROBE:-$bin_dir/latency_probe}
BENCH=${BENCH_FROZEN_FRAME:-$bin_dir/bench_frozen_frame}
RUNS=${LATENCY_RUNS:-20}
STARTUP_RUNS=${STARTUP_RUNS:-10}
[ -x "$PROBE" ] || die "no latency probe at $PROBE (build the latency_probe target)"

if [ -n "${LATENCY_APP_ENV:-}" ]; then
    printf '#!/bin/sh\nexec env %s %q "$@"\n' "$LATENCY_APP_ENV" "$QELVORY_BIN" > "$E2E_ROOT/bin/qelvory-with-env"
    chmod +x "$E2E_ROOT/bin/qelvory-with-env"
    QELVORY_BIN=$E2E_ROOT/bin/qelvory-with-env
    log "program environment: $LATENCY_APP_ENV"
fi

start_display 1920x1080x24
start_desktop
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
RESULTS=$E2E_LOGS/results.txt
: > "$RESULTS"

# probe LOGNAME args...: runs the probe in the foreground, its output on the terminal and in the log.
probe() {
    local name=$1; shift
    log "probe $*"
    env "$E2E_TAG" "$PROBE" "$@" 2> >(tee "$E2E_LOGS/probe-$name.err" >&2) | tee "$E2E_LOGS/probe-$name.out"
    local rc=${PIPESTATUS[0]}
    grep -E '^(result|count) ' "$E2E_LOGS/probe-$name.out" >> "$RESULTS"
    [ "$rc" -eq 0 ] || check_failed "probe $name ended with status $rc (see above)"
}

# --- A first run, so that the measured runs are later runs (tray only, no main window).
start_app first
if wait_for_tray_icon 30; then
    wait_page_loaded 20 || log "first run: main page gave no \"[page] history\" line"
    wait_until 10 test -e "$WELCOME_MARKER" || log "first run wrote no marker $WELCOME_MARKER"
    sleep 1
else
    check_failed "first run: no tray icon within 30 s"
fi
e2e_kill_pid "$APP_PID"
wait_app_exit "$APP_PID" 5

# --- The frozen frame, step by step, in process, over a desktop-like screen.
if [ -x "$BENCH" ]; then
    e2e_spawn probe-show "$PROBE" show desktop
    show_pid=$E2E_LAST_PID
    if wait_for_log "$E2E_LOGS/probe-show.out" ready 20; then
        log "bench_frozen_frame"
        env "$E2E_TAG" "$BENCH" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
            2> "$E2E_LOGS/frozen-frame.err" | tee "$E2E_LOGS/frozen-frame.out" \
            || check_failed "bench_frozen_frame failed: $(tail -n 3 "$E2E_LOGS/frozen-frame.err")"
    else
        check_failed "the probe window did not show for the benchmark"
    fi
    e2e_kill_pid "$show_pid"
else
    log "no $BENCH: skipping the in-process breakdown"
fi

# --- Hotkey -> frame, and mouse-up -> file and clipboard, on one long-running instance.
start_app app
if wait_for_tray_icon 30 && wait_for_window "Qelvory Selector" 30 >/dev/null; then
    wait_page_loaded 20 || log "main page gave no \"[page] history\" line"
    sleep 1  # the overlay page has no ready signal of its own
    probe hotkey-desktop hotkey "$RUNS" desktop
    probe hotkey-solid hotkey "$RUNS" solid
    probe drag drag "$RUNS" "$SAVE_ROOT"
    # The drag runs from (0,0) to (1919,1079): the region the page hands over must be that one.
    sel=$(grep '^\[qelvory\] selection ' "$APP_ERR" | sort | uniq -c | sort -rn | head -n 1)
    [[ $sel == *"selection x=0 y=0 w=1919 h=1079" ]] && pass "drag region handed over as x=0 y=0 w=1919 h=1079" \
        || check_failed "drag region not x=0 y=0 w=1919 h=1079; most often: ${sel:-no selection line}"
    e2e_alive "$APP_PID" || check_failed "the program ended during the runs"
    grep -E 'failed|error|Snap' "$APP_ERR" | head -n 20 >&2
else
    check_failed "the program showed no tray icon or no overlay window within 30 s"
fi
e2e_kill_pid "$APP_PID"
wait_app_exit "$APP_PID" 5

# --- Start-up -> tray icon.
probe startup startup "$STARTUP_RUNS" "$E2E_LOGS" "$QELVORY_BIN"

# --- Table.
figure() {  # result-name label target
    local line n med p90
    line=$(grep -m1 "^result $1 " "$RESULTS")
    n=$(sed -n 's/.* n=\([0-9]*\).*/\1/p' <<<"$line")
    med=$(sed -n 's/.* median=\([0-9.]*\).*/\1/p' <<<"$line")
    p90=$(sed -n 's/.* p90=\([0-9.]*\).*/\1/p' <<<"$line")
    printf '%-62s %4s %9s %9s   %s\n' "$2" "${n:-0}" "${med:--}" "${p90:--}" "$3"
}
bench_row() {  # benchmark-name label
    local t
    t=$(awk -v b="$1/real_time_median" '$1 == b { print $2 " " $3; exit }' "$E2E_LOGS/frozen-frame.out" 2>/dev/null)
    printf '%-62s %4s %9s\n' "$2" "" "${t:--}"
}
{
    echo
    echo "load average at the start: $LOAD_AT_START; at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
    printf '%-62s %4s %9s %9s   %s\n' "Qelvory end to end, Xvfb 1920x1080 (ms)" runs median p90 target
    printf '%.0s-' {1..100}; echo
    figure hotkey_mapped_desktop "hotkey -> overlay frame window mapped (desktop screen)" ""
    figure hotkey_changed_desktop "hotkey -> probe pixel first changes (desktop screen)" ""
    figure hotkey_drawn_desktop "hotkey -> frozen frame drawn under shade (desktop screen)" "< 100"
    figure hotkey_mapped_solid "hotkey -> overlay frame window mapped (solid screen)" ""
    figure hotkey_changed_solid "hotkey -> probe pixel first changes (solid screen)" ""
    figure hotkey_drawn_solid "hotkey -> frozen frame drawn under shade (solid screen)" "< 100"
    figure drag_total "mouse-up -> file and clipboard, less the 200 ms pause" "< 40"
    figure drag_file "mouse-up -> snap file closed, less the pause" ""
    figure drag_clipboard "mouse-up -> CLIPBOARD owner set, less the pause" ""
    figure drag_overlay_hidden "mouse-up -> overlay gone from the screen (pause not taken off)" ""
    figure startup_tray_icon "process start -> tray icon embedded (hotkey grabbed)" ""
    figure startup_exit_after_sigterm "SIGTERM -> process exit" ""
    sed -n 's/^count /  /p' "$RESULTS"
    if [ -s "$E2E_LOGS/frozen-frame.out" ]; then
        echo
        printf '%-62s %4s %9s\n' "frozen frame in process, median of 5 repetitions" "" "time"
        printf '%.0s-' {1..100}; echo
        bench_row BM_Capture "capture of the first monitor (X11ScreenCapture)"
        bench_row BM_EncodePngFast "encode_png(PngSpeed::Fast)"
        bench_row BM_Base64DataUrl "base64 data URL"
        bench_row BM_FrozenFrameJson "frozen_frame_to_json"
        bench_row BM_ScriptLiteral "script literal the shell sends to the page"
        bench_row BM_WholeFrozenFrame/reused_memory "all of the above in a row, heap kept from the last press"
        bench_row BM_WholeFrozenFrame/fresh_memory "all of the above in a row, every buffer faulted in anew"
    fi
} | tee "$E2E_LOGS/table.txt"
e2e_end
