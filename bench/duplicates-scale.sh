#!/usr/bin/env bash
# `plimo-cli duplicates` and `duplicates --similar` on a synthetic catalogue of FILES files
# (1,000,000 by default) whose digests and fingerprints are all stored, beside the bare Files
# query of the loader run through the sqlite3 shell on the same file. Every catalogued path
# exists on disk, as a hard link to one of a few small files (a file takes at most 65,000 links)
# whose size and time the stored rows were made for, so each run examines every file and reads
# none. One file in a hundred has the digest of
# the one before it, and a fingerprint 3 bits from it.
#   duplicates-scale.sh [FILES]
# PLIMO_BENCH_KEEP=DIR keeps the catalogue and its files in DIR, and uses them when they are
# there already.
set -euo pipefail
files=${1:-1000000}
program=${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}
program=$(realpath "$program")
if [[ -n ${PLIMO_BENCH_KEEP:-} ]]; then
  home=$(realpath -m "$PLIMO_BENCH_KEEP")
else
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
fi
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
db="$home/data/plimo/collections.db3"
if [[ ! -f $db ]]; then
  mkdir -p "$home"
  PLIMO_BENCH_THUMBNAILS=0 PLIMO_CLI="$program" "$(dirname "$0")/make-synthetic-catalogue.py" \
    "$home" "$files" 2000

python3 - "$home" "$db" <<'PYTHON'
import os, random, sqlite3, sys
home, db_path = sys.argv[1], sys.argv[2]
random.seed(5)
sources = {}


def source(i):
    """The file linked to for the i-th file, made on first use, with its state."""
    k = i // 60000
    if k not in sources:
        path = f"{home}/source-{k}.jpg"
        with open(path, "wb") as out:
            out.write(b"\xff\xd8\xff\xe0" + bytes(1000))
        sources[k] = (path, os.stat(path))
    return sources[k]


db = sqlite3.connect(db_path)
folders = dict(db.execute("SELECT id, name FROM Folders WHERE parent IS NOT NULL"))
root = db.execute("SELECT name FROM Folders WHERE parent IS NULL").fetchone()[0]
for name in folders.values():
    os.makedirs(f"{root}/{name}", exist_ok=True)
rows = []
previous = None
for i, (file_id, parent, filename) in enumerate(
        db.execute("SELECT id, parent, filename FROM Files ORDER BY id")):
    path, status = source(i)
    os.link(path, f"{root}/{folders[parent]}/{filename}")
    if i % 100 == 1:
        digest = previous[0]
        near = int.from_bytes(previous[1][:8], "little")
        for bit in random.sample(range(64), 3):
            near ^= 1 << bit
        looks = near.to_bytes(8, "little") + random.randbytes(8)
    else:
        digest, looks = random.randbytes(32), random.randbytes(16)
    previous = (digest, looks)
    rows.append((file_id, status.st_size, status.st_mtime_ns, digest, looks))
db.executemany("INSERT INTO Contents (file, size, modified, sha256, looks) VALUES (?, ?, ?, ?, ?)",
               rows)
db.commit()
PYTHON
fi

query="SELECT parent,id,filename,name,time,location_x,location_y,type,res_x,res_y,duration FROM Files ORDER BY time"
echo "exact groups: $("$program" duplicates 2>/dev/null | grep -c '^$' || true) separators," \
  "similar groups: $("$program" duplicates --similar --json 2>/dev/null | wc -l)"
for run in 1 2 3; do
  /usr/bin/time -f "sqlite3 Files query:            %e s, %M KiB" sqlite3 "$db" "$query" >/dev/null
  /usr/bin/time -f "plimo-cli duplicates:           %e s, %M KiB" "$program" duplicates 2>&1 >/dev/null | tail -1
  /usr/bin/time -f "plimo-cli duplicates --similar: %e s, %M KiB" "$program" duplicates --similar 2>&1 >/dev/null | tail -1
done
