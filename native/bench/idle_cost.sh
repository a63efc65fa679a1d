#!/usr/bin/env bash
# What the idle program costs: CPU time (utime + stime) over a quiet span and the total PSS of the
# program and every process under it (the WebKit web and network processes), in three states:
#   1. tray only, after start-up (a later run: the main window starts hidden)
#   2. after one overlay, opened by the hotkey and cancelled with Escape
#   3. after the main window was opened from the tray and closed
# on a private Xvfb at 1920x1080 with the whole-program tests' desktop (lib.sh). Builds nothing.
#
#   native/bench/idle_cost.sh [QELVORY_BIN]        default: build/qelvory
# Environment: IDLE_SECONDS (60), IDLE_SETTLE (10: seconds left to settle before each span),
# START_SETTLE (30: before the first span instead; the pages' start-up garbage collection runs for
# about half a minute after they load, and that is start-up, not idling).
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QELVORY_BIN=${1:-$repo/build/qelvory}
export QELVORY_BIN
IDLE_SECONDS=${IDLE_SECONDS:-60}
IDLE_SETTLE=${IDLE_SETTLE:-10}
START_SETTLE=${START_SETTLE:-30}
export QELVORY_E2E_DEADLINE=${QELVORY_E2E_DEADLINE:-$((IDLE_SECONDS * 3 + IDLE_SETTLE * 2 + START_SETTLE + 300))}
source "$repo/native/tests/e2e/lib.sh"

# sample PID: one line per process of the tree under PID: "pid ticks pss_kib name".
sample() {
    "$PY" -S - "$1" <<'EOF'
import os, sys
root = int(sys.argv[1])
kids = {}
for d in os.listdir('/proc'):
    if not d.isdigit():
        continue
    try:
        stat = open(f'/proc/{d}/stat').read()
    except OSError:
        continue
    fields = stat[stat.rindex(')') + 2:].split()
    kids.setdefault(int(fields[1]), []).append(int(d))
todo, tree = [root], []
while todo:
    p = todo.pop()
    tree.append(p)
    todo.extend(kids.get(p, []))
for p in tree:
    try:
        stat = open(f'/proc/{p}/stat').read()
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        fields = stat[stat.rindex(')') + 2:].split()
        ticks = int(fields[11]) + int(fields[12])
        pss = 0
        for line in open(f'/proc/{p}/smaps_rollup'):
            if line.startswith('Pss:'):
                pss = int(line.split()[1])
        print(p, ticks, pss, name)
    except OSError:
        pass
EOF
}

# measure LABEL [SETTLE]: waits SETTLE (IDLE_SETTLE) s, then IDLE_SECONDS s; prints the CPU used
# in the span and the PSS at its end, process by process and in total.
measure() {
    local label=$1 before after hz
    hz=$(getconf CLK_TCK)
    sleep "${2:-$IDLE_SETTLE}"
    before=$(sample "$APP_PID")
    sleep "$IDLE_SECONDS"
    after=$(sample "$APP_PID")
    "$PY" -S - "$label" "$hz" "$IDLE_SECONDS" "$before" "$after" <<'EOF' | tee -a "$RESULTS"
import sys
label, hz, span = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def parse(text):
    out = {}
    for line in text.splitlines():
        pid, ticks, pss, name = line.split(None, 3)
        out[int(pid)] = (int(ticks), int(pss), name)
    return out
before, after = parse(sys.argv[4]), parse(sys.argv[5])
total_cpu = total_pss = 0
rows = []
for pid, (ticks, pss, name) in sorted(after.items()):
    used = (ticks - before.get(pid, (0,))[0]) / hz
    total_cpu += used
    total_pss += pss
    rows.append(f'    {name:<24} pid {pid:<8} cpu {used:6.2f} s   pss {pss / 1024:7.1f} MiB')
print(f'{label:<34} cpu {total_cpu:6.2f} s in {span} s   total pss {total_pss / 1024:7.1f} MiB'
      f'   ({len(after)} processes)')
print('\n'.join(rows))
EOF
}

e2e_begin
start_display 1920x1080x24
start_desktop
RESULTS=$E2E_LOGS/results.txt
: > "$RESULTS"
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)

mkdir -p "$APP_DATA_DIR" && printf 1 > "$WELCOME_MARKER"
start_app idle
main=$(wait_for_window "Qelvory" 30) || die "no main window"
overlay=$(wait_for_window "Qelvory Selector" 30) || die "no overlay window"
wait_for_tray_icon 30 || die "no tray icon"
wait_page_loaded 30 || log "main page gave no \"[page] history\" line"

measure "1. tray only" "$START_SETTLE"

xdotool key ctrl+shift+s
wait_viewable "$overlay" 5 || check_failed "overlay not shown after the hotkey"
sleep 1
xdotool key Escape
wait_hidden "$overlay" 5 || check_failed "Escape did not close the overlay"
measure "2. after one overlay (cancelled)"

tray_click 1
wait_viewable "$main" 5 || check_failed "a left click on the tray icon did not show the main window"
sleep 2
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key alt+F4
wait_hidden "$main" 5 || check_failed "main window still shown after Alt+F4"
measure "3. after the main window (closed)"

e2e_alive "$APP_PID" || check_failed "the program ended during the runs"
echo "load average at the start: $LOAD_AT_START; at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
e2e_kill_pid "$APP_PID"
wait_app_exit "$APP_PID" 5
e2e_end
