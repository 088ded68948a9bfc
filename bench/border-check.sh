#!/usr/bin/env bash
# The country of a position near a border: draws the border check set into
# build/border-check/positions.csv (once; delete it to draw it again) and scores the country of
# the nearest place against the country of the time zone (data/timezones.tzq or TABLE) on it.
# With the bench build's place_countries it also scores the library's own answers ("library").
# usage: bench/border-check.sh [TABLE.tzq] [count=50000]
# Needs node and npm; installs the pinned polygons of bench/border-check and the data tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
table=${1:-$root/data/timezones.tzq}
count=${2:-50000}
out=$root/build/border-check
mkdir -p "$out"
for dir in "$root/tools" "$root/bench/border-check"; do
  [[ -d $dir/node_modules ]] ||
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
done
export NODE_PATH=$root/tools/node_modules
if [[ ! -f $out/positions.csv ]]; then
  node --max-old-space-size=8192 "$root/bench/border-check/generate.js" "$out/positions.csv.tmp" \
    "$count"
  mv "$out/positions.csv.tmp" "$out/positions.csv"
fi
# The library's own answers, when the bench build has its printer (cmake --preset bench).
printer=${PLACE_COUNTRIES:-$root/build/bench/bench/place_countries}
library=()
if [[ -x $printer ]]; then
  "$printer" < "$out/positions.csv" > "$out/library.csv"
  library=("$out/library.csv")
fi
node --max-old-space-size=8192 "$root/bench/border-check/measure.js" "$out/positions.csv" \
  "$table" "$out/wrong.csv" "${library[@]}"
