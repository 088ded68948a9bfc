#!/usr/bin/env bash
# `plimo-cli duplicates` beside `jdupes -r` on the same tree: FILES files of random bytes (4 to
# 64 KiB, a JPEG signature first, so that the catalogue takes them for photos), COPIES of them
# copied into another folder. The cache is warm for every run. plimo's first run finds no
# digest stored (the Contents table is emptied before each); its second run finds them all.
#   duplicates-vs-jdupes.sh [FILES] [COPIES]
# jdupes is a peer for this benchmark only (Debian package jdupes).
set -euo pipefail
files=${1:-20000}
copies=${2:-2000}
runs=${PLIMO_BENCH_RUNS:-3}
program=${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}
program=$(realpath "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

python3 - "$work/photos" "$files" "$copies" <<'PYTHON'
import os, random, shutil, sys
root, files, copies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(11)
paths = []
for i in range(files):
    folder = f"{root}/{2000 + i % 20}/event-{i // 200:03d}"
    os.makedirs(folder, exist_ok=True)
    size = random.randint(4 << 10, 64 << 10)
    path = f"{folder}/IMG_{i:05d}.jpg"
    with open(path, "wb") as out:
        out.write(b"\xff\xd8\xff\xe0" + random.randbytes(size - 4))
    paths.append(path)
os.makedirs(f"{root}/backup", exist_ok=True)
for n, path in enumerate(random.sample(paths, copies)):
    shutil.copyfile(path, f"{root}/backup/copy-{n:05d}.jpg")
PYTHON

"$program" init -n Bench 2>/dev/null
"$program" add -n Photos -p "$work/photos" 2>/dev/null
"$program" update -n Photos 2>/dev/null
db="$work/data/plimo/collections.db3"
cat $(find "$work/photos" -type f) >/dev/null

# The median of RUNS wall-clock times of a command, in seconds; PREPARE runs before each.
median() {
  local prepare=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    eval "$prepare"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

jdupes_groups=$(jdupes -r -q "$work/photos" | awk 'BEGIN {n = 0} /^$/ {n++} END {print n}')
plimo_groups=$("$program" duplicates 2>/dev/null | awk 'BEGIN {n = 1} /^$/ {n++} END {print (NR ? n : 0)}')
echo "groups: jdupes $jdupes_groups, plimo-cli $plimo_groups"

jdupes_time=$(median : jdupes -r -q "$work/photos")
first_time=$(median "sqlite3 '$db' 'DELETE FROM Contents'" "$program" duplicates)
second_time=$(median : "$program" duplicates)
echo "jdupes -r:                $jdupes_time s"
echo "plimo-cli duplicates, first run:  $first_time s ($(echo "scale=2; $jdupes_time / $first_time" | bc)x jdupes' speed)"
echo "plimo-cli duplicates, second run: $second_time s ($(echo "scale=1; $jdupes_time / $second_time" | bc)x jdupes' speed)"
