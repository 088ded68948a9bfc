#!/usr/bin/env bash
# First `plimo-cli update` of a photo folder beside exiftool reading the same tags of the same
# files. usage: bench/update-vs-exiftool.sh PHOTO_DIR   (exiftool: libimage-exiftool-perl)
set -euo pipefail
photos=$(realpath "${1:?usage: update-vs-exiftool.sh PHOTO_DIR}")
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
count=$(find "$photos" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l)
echo "$count JPEG files under $photos"

# Each run starts from a new catalogue, so every run is a first update.
cat > "$home/update.sh" <<SCRIPT
#!/bin/sh
rm -rf "$home/data" "$home/cache"
"$program" init -n Bench 2>/dev/null
"$program" add -n Photos -p "$photos" 2>/dev/null
exec "$program" update -n Photos 2>/dev/null
SCRIPT
chmod +x "$home/update.sh"
exiftool=(exiftool -fast2 -r -csv -DateTimeOriginal -GPSLatitude -GPSLongitude -ImageSize "$photos")
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs 3 "$home/update.sh" "${exiftool[*]}"
else
  for run in 1 2 3; do
    /usr/bin/time -f "plimo-cli update: %e s" "$home/update.sh"
    /usr/bin/time -f "exiftool:         %e s" "${exiftool[@]}" >/dev/null
  done
fi
