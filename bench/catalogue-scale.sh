#!/usr/bin/env bash
# The catalogue at scale: synthetic catalogues of 100,000 files in 2,000 folders and 1,000,000
# files in 20,000 folders (half with a position, half with a thumbnail on disk), and for each the
# bare Files query of the loader in the sqlite3 shell beside `plimo-cli list`, `plimo-cli open`
# until its first frame is written to its terminal (a pseudo-terminal read by
# bench/pty-first-frame.py, which answers the terminal's questions), and the peak memory of both.
# Every figure is the median of RUNS runs made side by side in this one run. The last column is
# the same timing of a stand-in that shows its frame at once: what starting a process on a new
# terminal and reading it adds to `open`.
#
# usage: bench/catalogue-scale.sh [SIZE...]     SIZE: 100k (default) or 1m, or FILES:FOLDERS
# PLIMO_CLI names the program (default build/bench, then build/release); PLIMO_BENCH_KEEP=DIR
# keeps the catalogues in DIR for the next run (a million files take minutes to write); RUNS
# (default 5) sets the number of runs.
set -euo pipefail
here=$(dirname "$0")
program=${PLIMO_CLI:-}
if [[ -z $program ]]; then
  for candidate in "$here/../build/bench/plimo-cli/plimo-cli" \
                   "$here/../build/release/plimo-cli/plimo-cli"; do
    [[ -x $candidate ]] && program=$candidate && break
  done
fi
program=$(realpath "$program")
runs=${RUNS:-5}
sizes=("$@")
[[ ${#sizes[@]} -eq 0 ]] && sizes=(100k)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
keep=${PLIMO_BENCH_KEEP:-$scratch}
query="SELECT parent,id,filename,name,time,location_x,location_y,type,res_x,res_y,duration FROM Files ORDER BY time"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Milliseconds of one run of a command, its output thrown away.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# Peak resident memory of one run, in MiB.
peak_mib() {
  /usr/bin/time -f "%M" -o "$scratch/peak" "$@" >/dev/null 2>&1
  echo $(( $(tail -n 1 "$scratch/peak") / 1024 ))
}

# A stand-in for `open` that shows the marks the timing waits for at once and ends at the next
# key: its time is what starting a process on a terminal and reading it add to every `open` run.
standin="$scratch/stand-in"
cat >"$standin" <<'EOF'
#!/bin/sh
printf '\033[?1049h\033[H\342\224\214Tabs \342\224\214Tree\n'
stty raw -echo
dd bs=1 count=1 >/dev/null 2>&1
stty sane
printf '\033[?1049l'
EOF
chmod +x "$standin"

# `open` (or the stand-in, given as the second argument) on a terminal of its own: milliseconds
# from the start to the first frame, and the peak memory of the whole run in MiB once it has
# finished loading.
open_run() {
  local command=${2:-$program}
  "$here/pty-first-frame.py" "┌Tree" "$command" open
}

printf '%-10s %14s %14s %10s %16s %10s %12s %12s %16s\n' files "bare query ms" "list ms" \
  "list/bare" "open frame ms" "open/bare" "list MiB" "open MiB" "stand-in frame"
for size in "${sizes[@]}"; do
  case $size in
    100k) files=100000 folders=2000 ;;
    1m) files=1000000 folders=20000 ;;
    *:*) files=${size%%:*} folders=${size##*:} ;;
    *) echo "unknown size $size" >&2; exit 2 ;;
  esac
  home="$keep/catalogue-$files"
  if [[ ! -s $home/data/plimo/collections.db3 ]]; then
    rm -rf "$home"
    PLIMO_CLI="$program" "$here/make-synthetic-catalogue.py" "$home" "$files" "$folders" >&2
  fi
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
  db="$home/data/plimo/collections.db3"
  # One warm-up of each, so every run reads a catalogue that is in the page cache.
  time_ms sqlite3 "$db" "$query" >/dev/null
  time_ms "$program" list >/dev/null
  : >"$scratch/bare"; : >"$scratch/list"; : >"$scratch/open"; : >"$scratch/list-peak"
  : >"$scratch/open-peak-all"; : >"$scratch/stand-in-frames"
  for ((run = 0; run < runs; run++)); do
    time_ms sqlite3 "$db" "$query" >>"$scratch/bare"
    time_ms "$program" list >>"$scratch/list"
    peak_mib "$program" list >>"$scratch/list-peak"
    read -r frame peak < <(open_run "$home")
    echo "$frame" >>"$scratch/open"
    echo "$peak" >>"$scratch/open-peak-all"
    read -r frame peak < <(open_run "$home" "$standin")
    echo "$frame" >>"$scratch/stand-in-frames"
  done
  bare=$(median <"$scratch/bare")
  list=$(median <"$scratch/list")
  open=$(median <"$scratch/open")
  printf '%-10s %14s %14s %10s %16s %10s %12s %12s %16s\n' "$files" "$bare" "$list" \
    "$(awk -v a="$list" -v b="$bare" 'BEGIN { printf "%.2fx", a / b }')" "$open" \
    "$(awk -v a="$open" -v b="$bare" 'BEGIN { printf "%.2fx", a / b }')" \
    "$(median <"$scratch/list-peak")" "$(median <"$scratch/open-peak-all")" \
    "$(median <"$scratch/stand-in-frames")"
done
