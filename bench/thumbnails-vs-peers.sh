#!/usr/bin/env bash
# Thumbnails per second with every core: `plimo-cli thumbnails` beside vipsthumbnail and
# ImageMagick's convert, on the same JPEGs, side by side in one run. Each peer writes 500-pixel
# AVIF files with the settings closest to ours (quality 45, fastest effort, no chroma
# subsampling where it has the option) and runs one process per core, one thread each.
# Then the batch's peak memory, and the videos of the corpus through ffmpeg as the program runs
# it.
#
# usage: bench/thumbnails-vs-peers.sh CORPUS [BUILD_DIR=build/bench]
#   CORPUS     a folder of camera-like media, as made by ../shared/bench/make-bench-corpus.sh
#              (its photos/ folder is read; nothing in it is changed)
#   BUILD_DIR  an optimised build: cmake --preset bench && cmake --build build/bench
# The peers come from Debian: apt-get install libvips-tools imagemagick
set -euo pipefail
corpus=$(cd "${1:?usage: thumbnails-vs-peers.sh CORPUS [BUILD_DIR]}" && pwd)
build=${2:-build/bench}
program=$(cd "$build/plimo-cli" && pwd)/plimo-cli
cores=$(nproc)
for tool in vipsthumbnail /usr/bin/convert ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see the usage notes)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME" "$work/jpegs" "$work/videos" "$work/vips" "$work/magick"

# The same files for everyone: hard links (or copies) to the corpus's JPEGs and videos, in flat
# folders so the names cannot collide.
index=0
while IFS= read -r -d '' file; do
  index=$((index + 1))
  ln "$file" "$work/jpegs/$index.jpg" 2>/dev/null || cp "$file" "$work/jpegs/$index.jpg"
done < <(find "$corpus/photos" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
while IFS= read -r -d '' file; do
  index=$((index + 1))
  ln "$file" "$work/videos/$index.${file##*.}" 2>/dev/null || cp "$file" "$work/videos/$index.${file##*.}"
done < <(find "$corpus/photos" -type f \( -name '*.mp4' -o -name '*.mkv' -o -name '*.webm' \) -print0 | sort -z)
photos=$(find "$work/jpegs" -type f | wc -l)
videos=$(find "$work/videos" -type f | wc -l)
[ "$photos" -gt 0 ] || { echo "no JPEG under $corpus/photos" >&2; exit 1; }

"$program" init -n Bench 2>/dev/null
"$program" add -n Photos -p "$work/jpegs" 2>/dev/null
"$program" add -n Videos -p "$work/videos" 2>/dev/null
"$program" update -n Photos 2>/dev/null
"$program" update -n Videos 2>/dev/null

# "wall-seconds cpu-seconds" of one of the functions below (CPU time counts every process it
# waited for), with the page cache warm from the links above.
measure() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "$1" >/dev/null 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

plimo_photos() { "$program" thumbnails -n Photos; }
vips_photos() {
  find "$work/jpegs" -type f -print0 |
    VIPS_CONCURRENCY=1 xargs -0 -P "$cores" -n 4 vipsthumbnail -s 500 \
      -o "$work/vips/%s.avif[Q=45,effort=1,subsample-mode=off]"
}
magick_photos() {
  find "$work/jpegs" -type f -print0 |
    MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 xargs -0 -P "$cores" -I{} sh -c \
      '/usr/bin/convert -define jpeg:size=1000x1000 "$1" -thumbnail 500x500 -quality 45 \
         "$2/$(basename "$1" .jpg).avif"' _ {} "$work/magick"
}
plimo_videos() { "$program" thumbnails -n Videos; }
export -f plimo_photos vips_photos magick_photos plimo_videos
export program work cores

report() {  # name "wall cpu" count unit
  local wall=${2% *} cpu=${2#* }
  printf '%-28s %7.2f s %7.2f %s/s  %7.1f ms wall, %7.1f ms CPU per %s\n' "$1" "$wall" \
    "$(echo "$3 / $wall" | bc -l)" "$4" "$(echo "$wall * 1000 / $3" | bc -l)" \
    "$(echo "$cpu * 1000 / $3" | bc -l)" "$4"
}

# The three take turns, ROUNDS times (default 2), and each keeps its fastest round, so a burst of
# other work on the machine does not decide the comparison. On a busy machine the CPU time per
# picture is the steadier figure.
best() {  # current new
  if [ -z "$1" ] || [ "$(echo "${2% *} < ${1% *}" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}
echo "$photos JPEGs, $videos videos, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
plimo='' vips='' magick=''
for _ in $(seq "${ROUNDS:-2}"); do
  plimo=$(best "$plimo" "$(measure plimo_photos)")
  vips=$(best "$vips" "$(measure vips_photos)")
  magick=$(best "$magick" "$(measure magick_photos)")
done
report "plimo-cli thumbnails" "$plimo" "$photos" picture
report "vipsthumbnail" "$vips" "$(find "$work/vips" -name '*.avif' | wc -l)" picture
report "ImageMagick convert" "$magick" "$(find "$work/magick" -name '*.avif' | wc -l)" picture
printf 'plimo-cli: %.2f times vipsthumbnail and %.2f times ImageMagick by wall time, ' \
  "$(echo "${vips% *} / ${plimo% *}" | bc -l)" "$(echo "${magick% *} / ${plimo% *}" | bc -l)"
printf '%.2f and %.2f times by CPU time\n' \
  "$(echo "${vips#* } / ${plimo#* }" | bc -l)" "$(echo "${magick#* } / ${plimo#* }" | bc -l)"

peak=$(/usr/bin/time -f %M "$program" thumbnails -n Photos 2>&1 >/dev/null | tail -1)
echo "peak resident memory of the photo batch: $((peak / 1024)) MiB"

if [ "$videos" -gt 0 ]; then
  report "plimo-cli thumbnails (video)" "$(measure plimo_videos)" "$videos" video
fi
