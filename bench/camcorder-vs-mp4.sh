#!/usr/bin/env bash
# First `plimo-cli update` of folders of camcorder clips beside a folder of as many MP4 clips of
# the same pictures: the time per file of each folder and its ratio to MP4's. One folder a format:
# AVCHD's M2TS (.mts), HDV's MPEG-TS (.ts), DVD camcorders' MPEG-PS (.mpg) and FLV.
# usage: bench/camcorder-vs-mp4.sh [CLIPS_PER_FORMAT]
# Clips of 10 s to 40 s at 1440x1080 shown 16:9 (as AVCHD records) are made with ffmpeg: one
# H.264 encoding a clip, copied into MP4, M2TS, TS and FLV, and one MPEG-2 encoding for MPEG-PS.
# With PLIMO_BENCH_CLIPS=DIR the clips are kept in DIR and made only when it holds none, so runs
# after the first measure the same files.
set -euo pipefail
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}")
count=${1:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clips=${PLIMO_BENCH_CLIPS:-$work/clips}
formats=(mts ts mpg flv mp4)

if [[ ! -d $clips/mp4 ]] || (($(find "$clips/mp4" -type f | wc -l) != count)); then
  rm -rf "$clips"
  for format in "${formats[@]}" empty; do mkdir -p "$clips/$format"; done
  source=(-f lavfi -i "testsrc=size=1440x1080:rate=25" -vf setsar=4/3 -pix_fmt yuv420p -b:v 4M)
  for i in $(seq 1 "$count"); do
    seconds=$((10 + (i * 7) % 31))
    ffmpeg -nostdin -v error "${source[@]}" -t "$seconds" -c:v libx264 -preset ultrafast \
      "$clips/mp4/$i.mp4"
    ffmpeg -nostdin -v error -i "$clips/mp4/$i.mp4" -c copy -f mpegts -mpegts_m2ts_mode 1 \
      "$clips/mts/$i.mts"
    ffmpeg -nostdin -v error -i "$clips/mp4/$i.mp4" -c copy "$clips/ts/$i.ts"
    ffmpeg -nostdin -v error -i "$clips/mp4/$i.mp4" -c copy "$clips/flv/$i.flv"
    ffmpeg -nostdin -v error "${source[@]}" -t "$seconds" -c:v mpeg2video "$clips/mpg/$i.mpg"
  done
fi
echo "$count clips a folder, $(du -sh "$clips/mp4" | cut -f1) of MP4"

# The best of eleven first updates of a folder, in seconds: the time they took, and (with perf)
# the processor time they used in all their threads, which other work on the machine disturbs
# far less.
measure=()
if perf stat -x, -e task-clock -o /dev/null -- true 2>/dev/null; then
  measure=(perf stat -x, -e task-clock -o "$work/task-clock" --)
fi
update_time() {
  local folder=$1 best_wall= best_processor=0
  for _ in $(seq 1 11); do
    local home="$work/home"
    rm -rf "$home"
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" init -n Bench \
      2>/dev/null
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" add -n Clips \
      -p "$folder" 2>/dev/null
    local start end
    start=$(date +%s.%N)
    HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "${measure[@]}" "$program" \
      update -n Clips 2>/dev/null
    end=$(date +%s.%N)
    local took
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best_wall ]] || (($(echo "$took < $best_wall" | bc -l))); then best_wall=$took; fi
    if ((${#measure[@]} > 0)); then
      # The line of the task clock: milliseconds, its unit, the event...
      local used
      used=$(grep task-clock "$work/task-clock" | cut -d, -f1)
      used=$(echo "$used / 1000" | bc -l)
      if [[ $best_processor == 0 ]] || (($(echo "$used < $best_processor" | bc -l))); then
        best_processor=$used
      fi
    fi
  done
  echo "$best_wall $best_processor"
}
# The cost of a file is the update's time less that of an empty folder (start-up, catalogue).
read -r empty_wall empty_processor <<<"$(update_time "$clips/empty")"
declare -A wall processor
for format in "${formats[@]}"; do
  read -r took used <<<"$(update_time "$clips/$format")"
  wall[$format]=$(echo "($took - $empty_wall) * 1000 / $count" | bc -l)
  processor[$format]=$(echo "($used - $empty_processor) * 1000 / $count" | bc -l)
done
printf 'empty folder: %.2f ms\n' "$(echo "$empty_wall * 1000" | bc -l)"
for format in "${formats[@]}"; do
  printf '%-4s clips: %.3f ms a file, %.2f times MP4' "$format" "${wall[$format]}" \
    "$(echo "${wall[$format]} / ${wall[mp4]}" | bc -l)"
  if ((${#measure[@]} > 0)); then
    printf '; processor time %.3f ms a file, %.2f times MP4' "${processor[$format]}" \
      "$(echo "${processor[$format]} / ${processor[mp4]}" | bc -l)"
  fi
  printf '\n'
done
