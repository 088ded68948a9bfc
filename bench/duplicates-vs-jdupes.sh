#!/usr/bin/env bash
# `plimo-cli duplicates` beside `jdupes -r` on the same tree: FILES files of random bytes (4 to
# 64 KiB, a JPEG signature first, so that the catalogue takes them for photos), COPIES of them
# copied into another folder. The cache is warm for every run. plimo's first run finds nothing
# stored (the Contents table is emptied before each); its second run finds everything the first
# one learnt.
#   duplicates-vs-jdupes.sh [FILES] [COPIES]
# jdupes is a peer for this benchmark only (Debian package jdupes). See duplicates-common.sh for
# PLIMO_CLI, PLIMO_CLI_PEER and PLIMO_BENCH_RUNS.
set -euo pipefail
source "$(dirname "$0")/duplicates-common.sh"
files=${1:-20000}
copies=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
use_home "$work"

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

catalogue_of Photos "$work/photos"
cat $(find "$work/photos" -type f) >/dev/null

# jdupes ends every group with an empty line, plimo-cli puts one between two.
echo "groups: jdupes $(jdupes -r -q "$work/photos" | awk '/^$/ {n++} END {print n + 0}')," \
  "plimo-cli $("${programs[0]}" duplicates 2>/dev/null | awk '/^$/ {n++} END {print NR ? n + 1 : 0}')"

jdupes_time=$(median : jdupes -r -q "$work/photos")
echo "jdupes -r:                          $jdupes_time s"
for program in "${programs[@]}"; do
  first_time=$(median "sqlite3 '$db' 'DELETE FROM Contents'" "$program" duplicates)
  second_time=$(median : "$program" duplicates)
  printf '%-9s duplicates, first run:  %s s (%sx jdupes'"'"' speed)\n' "$(label "$program")" \
    "$first_time" "$(speedup "$jdupes_time" "$first_time" 2)"
  printf '%-9s duplicates, second run: %s s (%sx jdupes'"'"' speed)\n' "$(label "$program")" \
    "$second_time" "$(speedup "$jdupes_time" "$second_time")"
done
