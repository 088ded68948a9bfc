#!/usr/bin/env bash
# Time from starting `plimo-cli open` on a synthetic catalogue of 100,000 files to its first
# frame, read from the program's own pseudo-terminal (bench/pty-first-frame.py), three runs.
set -euo pipefail
here=$(dirname "$0")
program=${PLIMO_CLI:-$here/../build/bench/plimo-cli/plimo-cli}
program=$(realpath "$program")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
PLIMO_CLI="$program" "$here/make-synthetic-catalogue.py" "$home"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
for run in 1 2 3; do
  read -r frame peak < <("$here/pty-first-frame.py" "┌Tree" "$program" open)
  echo "run $run: first frame after $frame ms, peak memory $peak MiB"
done
