#!/usr/bin/env bash
# `plimo-cli list --names`, which the shell completions run at every Tab, on a synthetic
# catalogue of 100,000 files, beside `plimo-cli list` (the whole load) and the bare name query
# through the sqlite3 shell. Needs hyperfine or /usr/bin/time.
set -euo pipefail
program=${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}
program=$(realpath "$program")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
PLIMO_CLI="$program" "$(dirname "$0")/make-synthetic-catalogue.py" "$home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
db="$home/data/plimo/collections.db3"
query="SELECT name FROM Collections ORDER BY rowid"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 "$program list --names" "$program list" "sqlite3 $db '$query'"
else
  for run in 1 2 3; do
    /usr/bin/time -f "plimo-cli list --names: %e s, %M KiB" "$program" list --names 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "plimo-cli list:         %e s, %M KiB" "$program" list 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "sqlite3 name query:     %e s, %M KiB" sqlite3 "$db" "$query" 2>&1 >/dev/null | tail -1
  done
fi
