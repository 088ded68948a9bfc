#!/usr/bin/env bash
# `plimo-cli find --country france` on a synthetic catalogue (1,000,000 files by default, half
# of them with a position, a tenth of them tagged), beside the bare Files query of the loader run
# through the sqlite3 shell on the same file; beside them `find --keyword france` (the files of
# the keywords that hold the text), `find` of one day, whose criterion goes into the query, and
# `find` of every file.
#   find-vs-sqlite.sh [FILES]
# Needs hyperfine or /usr/bin/time.
set -euo pipefail
files=${1:-1000000}
program=${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}
program=$(realpath "$program")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
PLIMO_BENCH_THUMBNAILS=0 PLIMO_CLI="$program" "$(dirname "$0")/make-synthetic-catalogue.py" "$home" "$files" 2000
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
query="SELECT parent,id,filename,name,time,location_x,location_y,type,res_x,res_y,duration FROM Files ORDER BY time"
db="$home/data/plimo/collections.db3"
day=(--from 2020-09-20 --to 2020-09-20)
echo "france: $("$program" find --country france | wc -l) files," \
  "keyword france: $("$program" find --keyword france | wc -l) files," \
  "one day: $("$program" find "${day[@]}" | wc -l) files"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 "sqlite3 $db '$query'" "$program find --country france" \
    "$program find --keyword france" "$program find ${day[*]}" "$program find"
else
  for run in 1 2 3; do
    /usr/bin/time -f "sqlite3 query:          %e s, %M KiB" sqlite3 "$db" "$query" >/dev/null
    /usr/bin/time -f "find --country france:  %e s, %M KiB" "$program" find --country france 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "find --keyword france:  %e s, %M KiB" "$program" find --keyword france 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "find of one day:        %e s, %M KiB" "$program" find "${day[@]}" 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "find of every file:     %e s, %M KiB" "$program" find 2>&1 >/dev/null | tail -1
  done
fi
