#!/usr/bin/env bash
# First `plimo-cli update` of a folder of camcorder clips (AVCHD's M2TS, HDV's MPEG-TS, DVD
# camcorders' MPEG-PS, and FLV) beside a folder of as many MP4 clips of the same pictures: the time per file of each
# folder and their ratio. usage: bench/camcorder-vs-mp4.sh [CLIPS_PER_FORMAT]
# Clips of 10 s to 40 s at 1440x1080 shown 16:9 (as AVCHD records), H.264 where the container
# allows it, are made with ffmpeg.
set -euo pipefail
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}")
count=${1:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/camcorder" "$work/mp4" "$work/empty"

make_clip() {
  local seconds=$1 output=$2
  shift 2
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=1440x1080:rate=25" -t "$seconds" \
    -vf setsar=4/3 -pix_fmt yuv420p -b:v 4M "$@" "$output"
}
for i in $(seq 1 "$count"); do
  seconds=$((10 + (i * 7) % 31))
  h264=(-c:v libx264 -preset ultrafast)
  case $((i % 4)) in
    0) make_clip "$seconds" "$work/camcorder/$i.mts" "${h264[@]}" -f mpegts -mpegts_m2ts_mode 1 ;;
    1) make_clip "$seconds" "$work/camcorder/$i.ts" "${h264[@]}" ;;
    2) make_clip "$seconds" "$work/camcorder/$i.mpg" -c:v mpeg2video ;;
    3) make_clip "$seconds" "$work/camcorder/$i.flv" "${h264[@]}" ;;
  esac
  make_clip "$seconds" "$work/mp4/$i.mp4" "${h264[@]}"
done
echo "$count clips a folder; $(du -sh "$work/camcorder" | cut -f1) and $(du -sh "$work/mp4" | cut -f1)"

# The best of five first updates of a folder, in seconds.
update_time() {
  local folder=$1 best=
  for _ in 1 2 3 4 5; do
    local home="$work/home"
    rm -rf "$home"
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" init -n Bench \
      2>/dev/null
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" add -n Clips \
      -p "$folder" 2>/dev/null
    local start end
    start=$(date +%s.%N)
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" update -n Clips \
      2>/dev/null
    end=$(date +%s.%N)
    local took
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  echo "$best"
}
# The cost of a file is the update's time less that of an empty folder (start-up, catalogue).
empty=$(update_time "$work/empty")
camcorder=$(echo "($(update_time "$work/camcorder") - $empty) * 1000 / $count" | bc -l)
mp4=$(echo "($(update_time "$work/mp4") - $empty) * 1000 / $count" | bc -l)
printf 'empty folder:    %.2f ms\n' "$(echo "$empty * 1000" | bc -l)"
printf 'camcorder clips: %.2f ms a file\n' "$camcorder"
printf 'MP4 clips:       %.2f ms a file\n' "$mp4"
printf 'ratio:           %.2f\n' "$(echo "$camcorder / $mp4" | bc -l)"
