#!/usr/bin/env bash
# A second `plimo-cli update` of an unchanged tree of 100,000 small media files beside
# `find DIR -type f | wc -l` over the same tree.
# usage: bench/rescan-vs-find.sh [FILES=100000]
set -euo pipefail
files=${1:-100000}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
tree="$home/photos"
python3 - "$tree" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
# A JPEG start and nothing readable after it: the sniffer sees a JPEG, gexiv2 reads nothing.
head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(32)
for i in range(count):
    folder = f"{root}/{2000 + i % 20}/event-{(i // 50) % 100:03d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/IMG_{i:06d}.jpg", "wb") as out:
        out.write(head)
PY
"$program" init -n Bench 2>/dev/null
"$program" add -n Photos -p "$tree" 2>/dev/null
"$program" update -n Photos 2>/dev/null
echo "$files files catalogued; now the second update against find"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 "$program update -n Photos" "sh -c 'find $tree -type f | wc -l'"
else
  for run in 1 2 3; do
    /usr/bin/time -f "plimo-cli update: %e s %M KiB" sh -c "'$program' update -n Photos 2>/dev/null"
    /usr/bin/time -f "find | wc -l:     %e s" sh -c "find $tree -type f | wc -l" >/dev/null
  done
fi
