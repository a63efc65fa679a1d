#!/usr/bin/env bash
# Screenshots of real programs for bench_png, taken from a private Xvfb at 1920x1080 under openbox
# with `import -window root`: `man bash` in xterm, two documentation pages in Chromium, a bare
# noise-like wallpaper (ImageMagick's plasma, unsmoothed), a GTK 3 settings window over a
# photograph-like background (the same plasma, smoothed), and xterm with a clock over that
# background. Each is taken once the screen has stopped changing.
#
#   native/bench/make_screens.sh DIR          then: QELVORY_BENCH_SCREENS=DIR build/bench_png
set -euo pipefail
out=${1:?usage: make_screens.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox > /dev/null 2>&1 &
pids+=($!)
# A window mapped before the window manager manages the screen can stay hidden.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Saves the root window as $1.png once two pictures 0.5 s apart are the same and show more than
# a few colours (the program has drawn); fails after 20 s.
shot() {
    local last="" now
    for _ in $(seq 40); do
        sleep 0.5
        import -window root "$work/now.png"
        now=$(convert "$work/now.png" -format '%#' info:)
        if [ "$now" = "$last" ] && [ "$(convert "$work/now.png" -format '%k' info:)" -gt 8 ]; then
            mv "$work/now.png" "$out/$1.png"
            echo "$out/$1.png"
            return 0
        fi
        last=$now
    done
    echo "make_screens: $1: the screen did not settle on a drawn picture in 20 s" >&2
    return 1
}
# Starts a program in the background and remembers it; stop with `stop`.
start() { "$@" > /dev/null 2>&1 & app=$!; pids+=($app); }
stop() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }

start xterm -geometry 238x66+0+0 -e man bash
shot xterm-man-bash; stop
for page in bzip2/manual fontconfig/fontconfig-user; do
    start chromium --no-sandbox --user-data-dir="$work/chromium" --no-first-run --disable-gpu \
        --start-maximized --app=file:///usr/share/doc/$page.html
    shot "chromium-$(basename $page)"; stop
done
convert -seed 1 -size 1920x1080 plasma:steelblue-navy "$work/noise.png"
display -window root "$work/noise.png" || true  # it sets the background and exits non-zero
shot plasma-wallpaper
convert -seed 1 -size 1920x1080 plasma:steelblue-navy -blur 0x2 "$work/root.png"
display -window root "$work/root.png" || true  # it sets the background and exits non-zero
start /usr/bin/python3 "$(dirname "$0")/screens_gtk_settings.py"
gtk=$app
shot gtk-settings-on-plasma
start xterm -geometry 100x30+0+0 -e 'ls -la --color=always /usr/bin | head -200; exec sleep 600'
term=$app
start xclock -geometry 300x300+1500+700
shot desktop-mixed; stop
app=$term; stop
app=$gtk; stop
