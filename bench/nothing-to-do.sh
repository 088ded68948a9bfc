#!/usr/bin/env bash
# `plimo-cli update` with nothing to do: the collection DIR (a few hundred files, say) is updated
# once, then the processor time and page faults of an update of the unchanged tree, averaged over
# RUNS runs by `perf stat`, beside `/bin/true`, which costs a process and nothing more.
# PLIMO_CLI_PEER=PROGRAM measures a second build beside it, each with a catalogue of its own; the
# rounds of all three are taken in turns, and the round of least processor time is kept.
# usage: bench/nothing-to-do.sh DIR [RUNS=200] [ROUNDS=3]
set -euo pipefail
tree=$(realpath "$1")
runs=${2:-200}
rounds=${3:-3}
program=$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")
programs=("$program")
[[ -n ${PLIMO_CLI_PEER:-} ]] && programs+=("$(realpath "$PLIMO_CLI_PEER")")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"

for i in "${!programs[@]}"; do
  export XDG_DATA_HOME="$home/data-$i" XDG_CACHE_HOME="$home/cache-$i"
  "${programs[$i]}" init -n Bench 2>/dev/null
  "${programs[$i]}" add -n Photos -p "$tree" 2>/dev/null
  "${programs[$i]}" update -n Photos >/dev/null 2>&1
done

# "MILLISECONDS FAULTS" of one `perf stat` round of a command.
measure() {
  perf stat -x, -r "$runs" -e task-clock,page-faults "$@" 2>&1 >/dev/null |
    awk -F, '$3 == "task-clock" {ms = $1} $3 == "page-faults" {faults = $1}
             END {printf "%.2f %d", ms, faults}'
}
least() { echo "$1 ${2:-}" | awk '{if ($4 == "" || $1 < $3) print $1, $2; else print $3, $4}'; }

declare -a best
true_best=""
for _ in $(seq "$rounds"); do
  true_best=$(least "$(measure /bin/true)" "$true_best")
  for i in "${!programs[@]}"; do
    export XDG_DATA_HOME="$home/data-$i" XDG_CACHE_HOME="$home/cache-$i"
    best[$i]=$(least "$(measure "${programs[$i]}" update -n Photos)" "${best[$i]:-}")
  done
done

read -r true_ms true_faults <<<"$true_best"
echo "/bin/true: $true_ms ms, $true_faults page faults"
for i in "${!programs[@]}"; do
  read -r ms faults <<<"${best[$i]}"
  echo "${programs[$i]}: update with nothing to do: $ms ms, $faults page faults;" \
       "$(echo "$ms $true_ms" | awk '{printf "%.2f", $1 / $2}')x the processor time of /bin/true"
done
