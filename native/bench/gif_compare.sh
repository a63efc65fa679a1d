#!/usr/bin/env bash
# Compares this encoder with ffmpeg (palettegen + paletteuse) and ImageMagick + gifsicle on the
# 30 benchmark frames: encoding time, file size and mean PSNR of the frames decoded back.
#   native/bench/gif_compare.sh [build dir]     (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
bench=$build/bench_gif
[ -x "$bench" ] || { echo "no $bench: build the bench_gif target first" >&2; exit 1; }
for tool in ffmpeg gifsicle /usr/bin/convert /usr/bin/compare; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
qelvory_s=$("$bench" --write-frames "$work")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

# Mean PSNR over the frames of a GIF, each frame composed as a viewer shows it.
mean_psnr() {
  local gif=$1 dec=$work/dec
  rm -rf "$dec"; mkdir -p "$dec"
  /usr/bin/convert "$gif" -coalesce "$dec/d_%02d.png"
  local i p
  for i in $(seq -f %02g 0 29); do
    [ -f "$dec/d_$i.png" ] || { echo "frame $i missing from $gif" >&2; return 1; }
    # compare prints the metric on stderr and exits 1 when the images differ at all.
    p=$(/usr/bin/compare -metric PSNR "$work/frame_$i.png" "$dec/d_$i.png" null: 2>&1 >/dev/null || true)
    [ "$p" = inf ] && p=99
    echo "$p"
  done | awk '{ s += $1 } END { print s / NR }'
}

row() {  # name seconds file
  printf '%-34s %8.3f %10d %8.2f\n' "$1" "$2" "$(stat -c %s "$3")" "$(mean_psnr "$3")"
}

printf '%-34s %8s %10s %8s\n' encoder "time_s" bytes psnr_db
row "qelvory (NeuQuant, 1 thread)" "$qelvory_s" "$work/qelvory.gif"

t0=$(now)
ffmpeg -v error -y -framerate 10 -i "$work/frame_%02d.png" \
  -vf 'split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1' -loop 0 "$work/ffmpeg_single.gif"
row "ffmpeg palette per frame" "$(elapsed "$t0" "$(now)")" "$work/ffmpeg_single.gif"

t0=$(now)
ffmpeg -v error -y -framerate 10 -i "$work/frame_%02d.png" \
  -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' -loop 0 "$work/ffmpeg_global.gif"
row "ffmpeg one palette" "$(elapsed "$t0" "$(now)")" "$work/ffmpeg_global.gif"

t0=$(now)
/usr/bin/convert "$work"/frame_*.png -loop 0 "$work/magick.gif"
gifsicle -w -O3 "$work/magick.gif" -o "$work/magick_gifsicle.gif"
row "ImageMagick + gifsicle -O3" "$(elapsed "$t0" "$(now)")" "$work/magick_gifsicle.gif"

t0=$(now)
gifsicle -w -O3 "$work/qelvory.gif" -o "$work/qelvory_gifsicle.gif"
row "gifsicle -O3 on qelvory's (extra)" "$(elapsed "$t0" "$(now)")" "$work/qelvory_gifsicle.gif"
