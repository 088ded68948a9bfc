#!/usr/bin/env bash
# `plimo-cli update` after most files of a collection were deleted: FILES small files, in one
# folder or spread over folders of 50, update once, delete all but every tenth, and time the
# update that removes them, beside `find DIR -type f | wc -l` over the tree that is left.
# PLIMO_CLI_PEER=PROGRAM times a second build on the same trees, side by side.
# usage: bench/remove-missing.sh [FILES=100000] [flat|folders]
set -euo pipefail
files=${1:-100000}
layout=${2:-flat}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")
programs=("$program")
[[ -n ${PLIMO_CLI_PEER:-} ]] && programs+=("$(realpath "$PLIMO_CLI_PEER")")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
tree="$home/photos"

make_tree() {
  rm -rf "$tree"
  python3 - "$tree" "$files" "$layout" <<'PY'
import os, sys
root, count, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# A JPEG start and nothing readable after it: the sniffer sees a JPEG, gexiv2 reads nothing.
head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(32)
for i in range(count):
    folder = root if layout == "flat" else f"{root}/event-{i // 50:05d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/IMG_{i:06d}.jpg", "wb") as out:
        out.write(head)
PY
}
delete_most() {
  find "$tree" -type f -name 'IMG_*.jpg' | awk -F'IMG_' '{ if (substr($2, 1, 6) % 10 != 0) print }' |
    xargs -d '\n' rm -f
}
now() { date +%s.%N; }

for each in "${programs[@]}"; do
  make_tree
  rm -rf "$home/data" "$home/cache"
  "$each" init -n Bench 2>/dev/null
  "$each" add -n Photos -p "$tree" 2>/dev/null
  "$each" update -n Photos >/dev/null 2>&1
  delete_most
  start=$(now)
  "$each" update -n Photos >/dev/null 2>&1
  end=$(now)
  left=$(sqlite3 "$home/data/plimo/collections.db3" "SELECT count(*) FROM Files")
  start_find=$(now)
  find "$tree" -type f | wc -l >/dev/null
  end_find=$(now)
  echo "$each: removing $((files - left)) of $files missing files ($layout):" \
       "$(echo "$end $start" | awk '{printf "%.2f", $1 - $2}') s;" \
       "find over the rest: $(echo "$end_find $start_find" | awk '{printf "%.3f", $1 - $2}') s;" \
       "$left rows left"
done
