#!/usr/bin/env bash
# First `plimo-cli update` of a folder of MP4 and QuickTime clips beside exiftool reading the
# same tags of the same files. usage: bench/videos-vs-exiftool.sh [CLIP_DIR]
# Without CLIP_DIR, 100 clips of 10 s to 2 min are made with ffmpeg (half with the movie header
# before the media data, half after), dated and placed. exiftool: libimage-exiftool-perl.
set -euo pipefail
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clips=${1:-}
if [[ -z "$clips" ]]; then
  clips="$work/clips"
  mkdir -p "$clips"
  for i in $(seq 1 100); do
    seconds=$((10 + (i * 37) % 111))
    extension=$([[ $((i % 4)) -eq 0 ]] && echo mov || echo mp4)
    faststart=$([[ $((i % 2)) -eq 0 ]] && echo "-movflags +faststart" || echo "")
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=160x120:rate=5" -t "$seconds" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p $faststart \
      -metadata "creation_time=2021-0$((1 + i % 9))-1$((i % 10))T10:00:00Z" \
      -metadata "location=+48.$((1000 + i))+002.$((2000 + i))/" \
      "$clips/clip-$i.$extension"
  done
fi
clips=$(realpath "$clips")
echo "$(find "$clips" -type f | wc -l) clips under $clips"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
cat > "$work/update.sh" <<SCRIPT
#!/bin/sh
rm -rf "$work/home"
"$program" init -n Bench 2>/dev/null
"$program" add -n Clips -p "$clips" 2>/dev/null
exec "$program" update -n Clips 2>/dev/null
SCRIPT
chmod +x "$work/update.sh"
exiftool=(exiftool -fast2 -r -csv -CreateDate -GPSCoordinates -ImageSize -Duration "$clips")
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs 5 "$work/update.sh" "${exiftool[*]}"
else
  for run in 1 2 3; do
    /usr/bin/time -f "plimo-cli update: %e s" "$work/update.sh"
    /usr/bin/time -f "exiftool:         %e s" "${exiftool[@]}" >/dev/null
  done
fi
