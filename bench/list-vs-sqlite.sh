#!/usr/bin/env bash
# `plimo-cli list` on a synthetic catalogue of 100,000 files, beside the bare Files query of the
# loader run through the sqlite3 shell on the same file. Needs hyperfine or /usr/bin/time.
set -euo pipefail
program=${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}
program=$(realpath "$program")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
PLIMO_CLI="$program" "$(dirname "$0")/make-synthetic-catalogue.py" "$home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
query="SELECT parent,id,filename,name,time,location_x,location_y,type,res_x,res_y,duration FROM Files ORDER BY time"
db="$home/data/plimo/collections.db3"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 "$program list" "sqlite3 $db '$query'"
else
  for run in 1 2 3; do
    /usr/bin/time -f "plimo-cli list: %e s, %M KiB" "$program" list 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "sqlite3 query:  %e s, %M KiB" sqlite3 "$db" "$query" >/dev/null
  done
fi
