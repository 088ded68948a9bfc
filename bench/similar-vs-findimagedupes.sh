#!/usr/bin/env bash
# `plimo-cli duplicates --similar` beside `findimagedupes -R` on the same pictures: ORIGINALS
# distinct pictures drawn by ffmpeg (waves and boxes of colours from a seeded generator), each
# with seven variants (copy, quality 40, half size, PNG, WebP, 4 % cropped a side, brighter).
# Times: plimo from scratch (no fingerprint stored, no thumbnail made), findimagedupes without a
# fingerprint file (it decodes every picture on every run), plimo's second run. Pairs: the true
# pairs (two files of one original) and the false ones each program puts in one group.
#   similar-vs-findimagedupes.sh [ORIGINALS]
# findimagedupes is a peer for this benchmark only (Debian package findimagedupes). See
# duplicates-common.sh for PLIMO_CLI, PLIMO_CLI_PEER and PLIMO_BENCH_RUNS.
set -euo pipefail
source "$(dirname "$0")/duplicates-common.sh"
originals=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
use_home "$work"
pictures="$work/pictures"
mkdir -p "$pictures"

RANDOM=7
wave() { echo "$((RANDOM % 60 + 15))"; }
for ((i = 0; i < originals; i++)); do
  r="128+70*sin(X/$(wave)+Y/$(wave)+$((RANDOM % 7)))+40*cos(Y/$(wave))+30*X/W"
  g="128+70*cos(X/$(wave)-Y/$(wave))+40*sin(X*Y/$((RANDOM % 40000 + 20000)))-30*Y/H"
  b="128+80*sin((X+Y)/$(wave)+$((RANDOM % 5)))"
  boxes=""
  for _ in 1 2 3 4; do
    boxes+=",drawbox=x=$((RANDOM % 700)):y=$((RANDOM % 500)):w=$((RANDOM % 200 + 40))"
    boxes+=":h=$((RANDOM % 200 + 40)):color=0x$(printf '%06x' $((RANDOM * RANDOM % 16777216))):t=fill"
  done
  name="$pictures/p$(printf '%03d' "$i")"
  ffmpeg -v error -y -f lavfi -i "color=c=gray:s=800x600" -vf "geq=r='$r':g='$g':b='$b'$boxes" \
    -frames:v 1 -q:v 2 "$name-original.jpg"
  cp "$name-original.jpg" "$name-copy.jpg"
  convert_to() { ffmpeg -v error -y -i "$name-original.jpg" "$@"; }
  convert_to -q:v 12 "$name-quality.jpg"
  convert_to -vf scale=400:300 -q:v 2 "$name-half.jpg"
  convert_to "$name-converted.png"
  convert_to -quality 75 "$name-converted.webp"
  convert_to -vf "crop=iw*0.92:ih*0.92" -q:v 2 "$name-cropped.jpg"
  convert_to -vf "eq=brightness=0.08:contrast=1.1" -q:v 2 "$name-brighter.jpg"
done
count=$(find "$pictures" -type f | wc -l)

catalogue_of Pictures "$pictures"
cat "$pictures"/* >/dev/null

# Pairs of one group line (paths separated by blanks), as "a b" with a < b, one a line.
pairs_of_lines() {
  awk '{ for (i = 1; i <= NF; i++) for (j = 1; j <= NF; j++) if ($i < $j) print $i, $j }' | sort -u
}
# True pairs: both files of one original (their names start alike).
score() {
  awk '{ split($1, a, "/"); split($2, b, "/"); x = substr(a[length(a)], 1, 4); y = substr(b[length(b)], 1, 4);
         if (x == y) t++; else f++ } END { printf "%d true, %d false", t, f }'
}
findimagedupes -R "$pictures" 2>/dev/null | pairs_of_lines >"$work/peer-pairs"
echo "$count pictures, $((originals * 8 * 7 / 2)) true pairs"
echo "findimagedupes: $(score <"$work/peer-pairs")"
for program in "${programs[@]}"; do
  sqlite3 "$db" 'DELETE FROM Contents'
  "$program" duplicates --similar 2>/dev/null |
    awk 'BEGIN { RS = ""; FS = "\n" } { line = ""; for (i = 1; i <= NF; i++) line = line " " $i; print line }' |
    pairs_of_lines >"$work/plimo-pairs"
  printf '%-15s %s\n' "$(label "$program"):" "$(score <"$work/plimo-pairs")"
done

peer_time=$(median : findimagedupes -R "$pictures")
echo "findimagedupes -R:                                   $peer_time s"
for program in "${programs[@]}"; do
  first_time=$(median "sqlite3 '$db' 'DELETE FROM Contents'" "$program" duplicates --similar)
  second_time=$(median : "$program" duplicates --similar)
  printf '%-9s duplicates --similar, from scratch: %s s (%sx findimagedupes'"'"' speed)\n' \
    "$(label "$program")" "$first_time" "$(speedup "$peer_time" "$first_time")"
  printf '%-9s duplicates --similar, second run:   %s ms\n' "$(label "$program")" \
    "$(echo "$second_time * 1000 / 1" | bc)"
done
