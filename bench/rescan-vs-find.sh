#!/usr/bin/env bash
# A tree of 100,000 small media files: the first `plimo-cli update` beside reading every file
# once (`find DIR -type f -print0 | xargs -0 cat`), and a second update of the unchanged tree
# beside `find DIR -type f | wc -l`. A tenth of the files have an XMP sidecar (NAME.EXT.xmp), which
# both updates look at too (PLIMO_BENCH_SIDECARS=0 leaves them out). Prints both ratios.
# usage: bench/rescan-vs-find.sh [FILES=100000] [RUNS=3]
set -euo pipefail
files=${1:-100000}
runs=${2:-3}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
tree="$home/photos"
python3 - "$tree" "$files" "${PLIMO_BENCH_SIDECARS:-1}" <<'PY'
import os, sys
root, count, with_sidecars = sys.argv[1], int(sys.argv[2]), sys.argv[3] != "0"
# A JPEG start and nothing readable after it: the sniffer sees a JPEG, gexiv2 reads nothing.
head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(32)
sidecar = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
           'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
           'xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>\n')
for i in range(count):
    folder = f"{root}/{2000 + i % 20}/event-{(i // 50) % 100:03d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/IMG_{i:06d}.jpg", "wb") as out:
        out.write(head)
    if with_sidecars and i % 10 == 0:
        with open(f"{folder}/IMG_{i:06d}.jpg.xmp", "w") as out:
            out.write(sidecar)
PY

now() { date +%s.%N; }
# The best of `runs` timings of a command, in seconds; `--fresh` starts each from a new catalogue.
best() {
  local best_time=""
  for _ in $(seq "$runs"); do
    if [[ $1 == --fresh ]]; then
      rm -rf "$home/data" "$home/cache"
      "$program" init -n Bench 2>/dev/null
      "$program" add -n Photos -p "$tree" 2>/dev/null
    fi
    local start end
    start=$(now)
    sh -c "$2" >/dev/null 2>&1
    end=$(now)
    best_time=$(echo "$end $start $best_time" |
                awk '{t = $1 - $2; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best_time"
}
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'; }

cat_time=$(best --none "find '$tree' -type f -print0 | xargs -0 cat")
first=$(best --fresh "'$program' update -n Photos")
echo "first update of $files files: ${first} s; reading each once: ${cat_time} s;" \
     "ratio $(ratio "$first" "$cat_time")"

find_time=$(best --none "find '$tree' -type f | wc -l")
second=$(best --none "'$program' update -n Photos")
echo "second update: ${second} s; find | wc -l: ${find_time} s; ratio $(ratio "$second" "$find_time")"
