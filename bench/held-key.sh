#!/usr/bin/env bash
# A held key in the browser: on a catalogue of PHOTOS photos with thumbnails, the browser runs in
# a pseudo-terminal of 140 x 40 cells of 10 x 22 pixels that this script drives. Once the first
# photo's picture is drawn, 60 Down keys are written at once; the figure is the time from that
# write to the last byte the browser writes after it (the screen has settled when nothing more
# comes for a second), with the bytes written meanwhile. Median of RUNS runs, for each graphics
# protocol asked for (PLIMO_GRAPHICS). PLIMO_CLI_PEER=PROGRAM runs a second build the same way,
# side by side on the same catalogue.
#
# usage: bench/held-key.sh [PROTOCOL...]    PROTOCOL: symbols, kitty, sixel (default: all three)
# PLIMO_CLI names the program (default build/bench, then build/release); RUNS (default 5);
# PHOTOS (default 80); KEYS (default 60).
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
programs=("$program")
[[ -n ${PLIMO_CLI_PEER:-} ]] && programs+=("$(realpath "$PLIMO_CLI_PEER")")
protocols=("$@")
[[ ${#protocols[@]} -eq 0 ]] && protocols=(symbols kitty sixel)
runs=${RUNS:-5}
photos=${PHOTOS:-80}
keys=${KEYS:-60}
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the photos" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
# The browser must see this script's terminal, not one around it.
unset TMUX TMUX_PANE TERM_PROGRAM TERM_PROGRAM_VERSION KITTY_WINDOW_ID
export TERM=xterm-256color

# Photos of 1600 x 1200 at the top of the collection, each a different frame of a test pattern,
# so that the browser opens on the first and every Down selects the next.
mkdir -p "$home/photos"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1600x1200:rate=10" \
  -frames:v "$photos" -q:v 3 "$home/photos/IMG_%03d.jpg"
"$program" init -n Bench >/dev/null 2>&1
"$program" add -n Photos -p "$home/photos" >/dev/null 2>&1
"$program" update -n Photos >/dev/null 2>&1
"$program" thumbnails -n Photos >/dev/null 2>&1

for protocol in "${protocols[@]}"; do
  for each in "${programs[@]}"; do
    python3 - "$each" "$protocol" "$runs" "$keys" <<'PY'
import fcntl, os, select, statistics, struct, sys, termios, time

program, protocol, runs, keys = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
ROWS, COLUMNS, CELL_W, CELL_H = 40, 140, 10, 22
QUIET = 1.0  # seconds without output that count as settled


def read_until_quiet(master, quiet, limit=30.0):
    """Reads until nothing came for `quiet` seconds: the time of the last byte and the count."""
    last, total, start = time.monotonic(), 0, time.monotonic()
    while time.monotonic() - start < limit:
        ready, _, _ = select.select([master], [], [], quiet)
        if not ready:
            return last, total
        try:
            data = os.read(master, 1 << 16)
        except OSError:
            return last, total
        if not data:
            return last, total
        last, total = time.monotonic(), total + len(data)
    raise SystemExit(f"{program}: the screen never settled")


def run_once():
    pid, master = os.forkpty()
    if pid == 0:
        os.environ["PLIMO_GRAPHICS"] = protocol
        os.execv(program, [program, "open"])
    fcntl.ioctl(master, termios.TIOCSWINSZ,
                struct.pack("HHHH", ROWS, COLUMNS, COLUMNS * CELL_W, ROWS * CELL_H))
    # The first frame and the first photo's picture.
    read_until_quiet(master, QUIET)
    start = time.monotonic()
    os.write(master, b"\x1b[B" * keys)
    last, total = read_until_quiet(master, QUIET)
    os.write(master, b"\x11")  # Ctrl+Q
    read_until_quiet(master, 0.2, limit=5)
    os.waitpid(pid, 0)
    os.close(master)
    return (last - start) * 1000, total


results = [run_once() for _ in range(runs)]
settled = statistics.median(r[0] for r in results)
written = statistics.median(r[1] for r in results)
print(f"{protocol:8} {program}: {keys} Down keys settled {settled:.0f} ms after the keys "
      f"(median of {runs}; runs {', '.join(f'{r[0]:.0f}' for r in results)} ms), "
      f"{written / 1024:.0f} KiB written")
PY
  done
done
