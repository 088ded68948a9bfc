#!/usr/bin/env bash
# Time from starting `plimo-cli open` on a synthetic catalogue of 100,000 files to the first
# frame on screen, seen from a tmux pane that is polled every few milliseconds; then the time
# to quit. The polling adds a few milliseconds at most.
set -euo pipefail
program=${PLIMO_CLI:-$(dirname "$0")/../build/release/plimo-cli/plimo-cli}
program=$(realpath "$program")
home=$(mktemp -d)
socket="plimo-first-frame-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$home"' EXIT
PLIMO_CLI="$program" "$(dirname "$0")/make-synthetic-catalogue.py" "$home"
tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 60 \
  -e HOME="$home" -e XDG_DATA_HOME="$home/data" -e XDG_CACHE_HOME="$home/cache" \
  env PS1='$ ' bash --norc --noprofile

wait_for() {
  until tmux -L "$socket" capture-pane -p | grep -qF -- "$1"; do sleep 0.002; done
}

for run in 1 2 3; do
  start=$(date +%s%N)
  tmux -L "$socket" send-keys "$program open" Enter
  wait_for "┌Tree"
  shown=$(date +%s%N)
  tmux -L "$socket" send-keys C-q
  until ! tmux -L "$socket" capture-pane -p | grep -qF "┌Tabs"; do sleep 0.002; done
  echo "run $run: first frame after $(((shown - start) / 1000000)) ms"
  tmux -L "$socket" send-keys clear Enter
  sleep 0.2
done
