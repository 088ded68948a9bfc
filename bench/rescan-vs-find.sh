#!/usr/bin/env bash
# A tree of 100,000 small media files: the first `plimo-cli update` beside reading every file
# once (`find DIR -type f -print0 | xargs -0 cat`), and a second update of the unchanged tree
# beside `find DIR -type f | wc -l`. A tenth of the files have an XMP sidecar (NAME.EXT.xmp), which
# both updates look at too (PLIMO_BENCH_SIDECARS=0 leaves them out). Prints both ratios.
# PLIMO_CLI_PEER=PROGRAM times a second build beside it, each with a catalogue of its own, the
# runs of both taken in turns so that both meet the same load of the machine.
# usage: bench/rescan-vs-find.sh [FILES=100000] [RUNS=3]
set -euo pipefail
files=${1:-100000}
runs=${2:-3}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")
programs=("$program")
[[ -n ${PLIMO_CLI_PEER:-} ]] && programs+=("$(realpath "$PLIMO_CLI_PEER")")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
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
# Runs the command in $1 with the catalogue of program number $2 (none for other commands) and
# prints the time it took, in seconds.
timed() {
  local start end
  start=$(now)
  if [[ -n ${2:-} ]]; then
    XDG_DATA_HOME="$home/data-$2" XDG_CACHE_HOME="$home/cache-$2" sh -c "$1" >/dev/null 2>&1
  else
    sh -c "$1" >/dev/null 2>&1
  fi
  end=$(now)
  echo "$end $start" | awk '{print $1 - $2}'
}
smaller() { echo "$1 ${2:-}" | awk '{if ($2 == "" || $1 < $2) print $1; else print $2}'; }
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'; }
fresh() {
  rm -rf "$home/data-$2" "$home/cache-$2"
  XDG_DATA_HOME="$home/data-$2" XDG_CACHE_HOME="$home/cache-$2" "$1" init -n Bench 2>/dev/null
  XDG_DATA_HOME="$home/data-$2" XDG_CACHE_HOME="$home/cache-$2" "$1" add -n Photos -p "$tree" \
    2>/dev/null
}

# The best of `runs` timings of each, taken in turns.
cat_time=""
declare -a first second
for _ in $(seq "$runs"); do
  cat_time=$(smaller "$(timed "find '$tree' -type f -print0 | xargs -0 cat")" "$cat_time")
  for i in "${!programs[@]}"; do
    fresh "${programs[$i]}" "$i"
    first[$i]=$(smaller "$(timed "'${programs[$i]}' update -n Photos" "$i")" "${first[$i]:-}")
  done
done
find_time=""
for _ in $(seq "$runs"); do
  find_time=$(smaller "$(timed "find '$tree' -type f | wc -l")" "$find_time")
  for i in "${!programs[@]}"; do
    second[$i]=$(smaller "$(timed "'${programs[$i]}' update -n Photos" "$i")" "${second[$i]:-}")
  done
done

for i in "${!programs[@]}"; do
  [[ ${#programs[@]} -gt 1 ]] && echo "${programs[$i]}:"
  echo "first update of $files files: ${first[$i]} s; reading each once: ${cat_time} s;" \
       "ratio $(ratio "${first[$i]}" "$cat_time")"
  echo "second update: ${second[$i]} s; find | wc -l: ${find_time} s;" \
       "ratio $(ratio "${second[$i]}" "$find_time")"
done
