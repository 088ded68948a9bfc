#!/usr/bin/env python3
"""Writes a synthetic catalogue for benchmarks: one collection of FILES files in FOLDERS folders,
half of them with a position, an empty thumbnail file on disk for half of them, and a tenth of
them rated, some labelled, with three keywords each out of 2,000 (a third of them hierarchies,
"Places|France|Paris 17"), when the catalogue has the tables of tags.

usage: make-synthetic-catalogue.py HOME [FILES] [FOLDERS]

HOME gets data/plimo/collections.db3 and cache/plimo/thumbnails/...; run plimo-cli with
HOME, XDG_DATA_HOME=HOME/data and XDG_CACHE_HOME=HOME/cache. PLIMO_BENCH_THUMBNAILS=0 leaves
the thumbnail files out, for benchmarks that never look for them.
"""
import os
import random
import sqlite3
import subprocess
import sys

home = os.path.abspath(sys.argv[1])
files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
folders = int(sys.argv[3]) if len(sys.argv) > 3 else 2_000
program = os.environ.get("PLIMO_CLI", "plimo-cli")
thumbnails = os.environ.get("PLIMO_BENCH_THUMBNAILS", "1") != "0"

env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
os.makedirs(f"{home}/photos", exist_ok=True)
subprocess.run([program, "init", "-n", "Bench"], env=env, check=True, stderr=subprocess.DEVNULL)
subprocess.run([program, "add", "-n", "Bench", "-p", f"{home}/photos"], env=env, check=True,
               stderr=subprocess.DEVNULL)

random.seed(7)
db = sqlite3.connect(f"{home}/data/plimo/collections.db3")
root_id, root_path = db.execute("SELECT id, name FROM Folders WHERE collection IS NOT NULL").fetchone()
thumbs = f"{home}/cache/plimo/thumbnails/Bench/{os.path.basename(root_path)}"
folder_rows = []
for f in range(folders):
    year, event = 2000 + f % 20, f // 20
    folder_rows.append((f"{year}-event-{event:03d}", root_id))
db.executemany("INSERT INTO Folders (name, parent) VALUES (?, ?)", folder_rows)
ids = [r[0] for r in db.execute("SELECT id FROM Folders WHERE parent IS NOT NULL ORDER BY id")]
names = [r[0] for r in db.execute("SELECT name FROM Folders WHERE parent IS NOT NULL ORDER BY id")]
rows = []
for i in range(files):
    k = i % folders
    name = f"IMG_{i:06d}.jpg"
    position = (random.uniform(-60, 70), random.uniform(-180, 180)) if i % 2 == 0 else (None, None)
    rows.append((name, name[:-4], 1_600_000_000_000_000_000 + i * 1_000_000_000, position[0],
                 position[1], 0, ids[k], 4000, 3000, None))
    if thumbnails and i % 2 == 1:
        directory = f"{thumbs}/{names[k]}"
        os.makedirs(directory, exist_ok=True)
        open(f"{directory}/{name[:-4]}.avif", "wb").close()
db.executemany("INSERT INTO Files (filename, name, time, location_x, location_y, type, parent, "
               "res_x, res_y, duration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
has_tags = db.execute(
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'FileKeywords'").fetchone()[0]
if has_tags:
    countries = ["France", "Iceland", "Japan", "Peru", "Kenya", "Canada", "Italy", "Chile"]
    vocabulary = []
    for k in range(2000):
        if k % 3 == 0:
            vocabulary.append(f"Places|{countries[k % len(countries)]}|Town {k}")
        elif k % 3 == 1:
            vocabulary.append(f"People/Person {k}")
        else:
            vocabulary.append(f"subject {k}")
    db.executemany("INSERT INTO Keywords (id, text) VALUES (?, ?)",
                   [(k + 1, text) for k, text in enumerate(vocabulary)])
    first = db.execute("SELECT min(id) FROM Files").fetchone()[0]
    labels = [None, None, "Red", "Green", "Blue\nPurple"]
    tag_rows, links = [], []
    for i in range(0, files, 10):
        tag_rows.append((first + i, random.randint(-1, 5), random.choice(labels)))
        for position, keyword in enumerate(random.sample(range(1, len(vocabulary) + 1), 3)):
            links.append((keyword, first + i, position))
    db.executemany("INSERT INTO FileTags (file, rating, labels) VALUES (?, ?, ?)", tag_rows)
    db.executemany("INSERT INTO FileKeywords (keyword, file, position) VALUES (?, ?, ?)", links)
db.commit()
print(f"{home}/data/plimo/collections.db3: {files} files in {folders} folders")
