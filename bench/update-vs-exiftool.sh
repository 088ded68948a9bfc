#!/usr/bin/env bash
# First `plimo-cli update` of a photo folder beside exiftool reading the same tags of the same
# files, and the file-system calls the update makes per photo (strace -c).
# usage: bench/update-vs-exiftool.sh PHOTO_DIR [RUNS=3]
# exiftool comes from the Debian package libimage-exiftool-perl; strace from strace.
set -euo pipefail
photos=$(realpath "${1:?usage: update-vs-exiftool.sh PHOTO_DIR [RUNS]}")
runs=${2:-3}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
count=$(find "$photos" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l)
files=$(find "$photos" -type f | wc -l)
echo "$count JPEG files ($files files in all) under $photos"

# Each run starts from a new catalogue, so every run is a first update.
fresh() {
  rm -rf "$home/data" "$home/cache"
  "$program" init -n Bench 2>/dev/null
  "$program" add -n Photos -p "$photos" 2>/dev/null
}
now() { date +%s.%N; }
# The best of `runs` timings of a command, in seconds.
best() {
  local best_time=""
  for _ in $(seq "$runs"); do
    [[ ${1:-} == --fresh ]] && fresh
    local start end
    start=$(now)
    "${@:2}" >/dev/null 2>&1 || true
    end=$(now)
    best_time=$(echo "$end $start $best_time" |
                awk '{t = $1 - $2; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best_time"
}

find "$photos" -type f -exec cat {} + >/dev/null  # a warm cache for both
plimo=$(best --fresh "$program" update -n Photos)
echo "plimo-cli update:  ${plimo} s (best of $runs)"
if command -v exiftool >/dev/null; then
  exiftool_time=$(best --none exiftool -fast2 -r -csv -DateTimeOriginal -GPSLatitude -GPSLongitude \
                  -ImageSize "$photos")
  echo "exiftool -fast2:   ${exiftool_time} s (best of $runs)"
  echo "ratio: plimo-cli is $(echo "$exiftool_time $plimo" | awk '{printf "%.1f", $1 / $2}')x faster"
else
  echo "exiftool is not installed (libimage-exiftool-perl): no ratio"
fi

if command -v strace >/dev/null; then
  # Calls on files and directories, the catalogue's own writes (pwrite64, fdatasync) excepted.
  count_calls() {
    awk '$NF ~ /^(openat|open|close|read|pread64|lseek|fstat|newfstatat|statx|stat|lstat|getdents64|readlink|access)$/ {
           print $NF, $4 }' "$1"
  }
  fresh
  strace -f -c -o "$home/strace.txt" "$program" update -n Photos >/dev/null 2>&1
  # The same run on a folder of one photo gives what a run costs whatever its size (loading the
  # libraries, opening the catalogue); the rest is per photo.
  one=$(find "$photos" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print -quit)
  mkdir -p "$home/one"
  ln "$one" "$home/one/" 2>/dev/null || cp "$one" "$home/one/"
  rm -rf "$home/data" "$home/cache"
  "$program" init -n Bench 2>/dev/null
  "$program" add -n Photos -p "$home/one" 2>/dev/null
  strace -f -c -o "$home/strace-one.txt" "$program" update -n Photos >/dev/null 2>&1
  { count_calls "$home/strace.txt"; echo "--"; count_calls "$home/strace-one.txt"; } |
    awk -v files="$files" '
      $0 == "--" { baseline = 1; next }
      !baseline { all[$1] = $2; total += $2; next }
      { one[$1] = $2; total_one += $2 }
      END {
        for (name in all) {
          printf "  %-11s %7d  (%.2f per file beyond a run of one photo)\n", name, all[name],
                 (all[name] - one[name]) / (files - 1)
        }
        printf "file-system calls: %d in all, %d for a run of one photo; %.2f per file\n", total,
               total_one, (total - total_one) / (files - 1)
      }'
fi
