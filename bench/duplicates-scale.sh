#!/usr/bin/env bash
# `plimo-cli duplicates` and `duplicates --similar` on a synthetic catalogue of FILES files
# (1,000,000 by default) whose sizes, digests and fingerprints are all stored, beside the bare
# Files query of the loader run through the sqlite3 shell on the same file. Every catalogued path
# exists on disk as a sparse file (no data blocks: a million of them cost inodes only) of a size
# drawn between 1 and 12 MiB, as photos have, in the size and time the stored rows were made
# for, so a run reads no file. About one file in twelve shares its size with another by chance;
# one file in a hundred is a copy of the one before it (its size and digest) and looks 3 bits
# from it.
#   duplicates-scale.sh [FILES]
# PLIMO_BENCH_KEEP=DIR keeps the catalogue and its files in DIR, and uses them when they are
# there already. See duplicates-common.sh for PLIMO_CLI and PLIMO_CLI_PEER.
set -euo pipefail
source "$(dirname "$0")/duplicates-common.sh"
files=${1:-1000000}
if [[ -n ${PLIMO_BENCH_KEEP:-} ]]; then
  home=$(realpath -m "$PLIMO_BENCH_KEEP")
else
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
fi
use_home "$home"
if [[ ! -f $db ]]; then
  mkdir -p "$home"
  PLIMO_BENCH_THUMBNAILS=0 PLIMO_CLI="${programs[0]}" \
    "$(dirname "$0")/make-synthetic-catalogue.py" "$home" "$files" 2000

  python3 - "$db" <<'PYTHON'
import os, random, sqlite3, sys
random.seed(5)
db = sqlite3.connect(sys.argv[1])
folders = dict(db.execute("SELECT id, name FROM Folders WHERE parent IS NOT NULL"))
root = db.execute("SELECT name FROM Folders WHERE parent IS NULL").fetchone()[0]
for name in folders.values():
    os.makedirs(f"{root}/{name}", exist_ok=True)
rows = []
previous = None
for i, (file_id, parent, filename) in enumerate(
        db.execute("SELECT id, parent, filename FROM Files ORDER BY id")):
    if i % 100 == 1:
        size, digest = previous[0], previous[1]
        near = int.from_bytes(previous[2][:8], "little")
        for bit in random.sample(range(64), 3):
            near ^= 1 << bit
        looks = near.to_bytes(8, "little") + random.randbytes(8)
    else:
        size, digest, looks = random.randint(1 << 20, 12 << 20), random.randbytes(32), random.randbytes(16)
    previous = (size, digest, looks)
    with open(f"{root}/{folders[parent]}/{filename}", "wb") as out:
        out.truncate(size)
        modified = os.fstat(out.fileno()).st_mtime_ns
    rows.append((file_id, size, modified, digest, looks))
db.executemany("INSERT INTO Contents (file, size, modified, sha256, looks) VALUES (?, ?, ?, ?, ?)",
               rows)
db.commit()
PYTHON
fi

query="SELECT parent,id,filename,name,time,location_x,location_y,type,res_x,res_y,duration FROM Files ORDER BY time"
for program in "${programs[@]}"; do
  echo "$(label "$program"): exact groups: $("$program" duplicates 2>/dev/null | grep -c '^$' || true)" \
    "separators, similar groups: $("$program" duplicates --similar --json 2>/dev/null | wc -l)"
done
for run in 1 2 3; do
  /usr/bin/time -f "sqlite3 Files query:                      %e s, %M KiB" sqlite3 "$db" "$query" >/dev/null
  for program in "${programs[@]}"; do
    name=$(printf '%-9s' "$(label "$program")")
    /usr/bin/time -f "$name duplicates:           %e s, %M KiB" "$program" duplicates 2>&1 >/dev/null | tail -1
    /usr/bin/time -f "$name duplicates --similar: %e s, %M KiB" "$program" duplicates --similar 2>&1 >/dev/null | tail -1
  done
done
