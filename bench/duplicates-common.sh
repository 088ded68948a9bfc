# Sourced by the benchmarks of `plimo-cli duplicates`: the programs to time, a home of their own,
# a catalogue of one folder, and the median of a few timed runs.
#
# PLIMO_CLI names the program (the bench build by default); PLIMO_CLI_PEER, when set, names
# another one (an earlier build) timed beside it in the same run, on the same files and
# catalogue. PLIMO_BENCH_RUNS is the number of runs a median takes (3 by default).

# The programs to time, the first one making the catalogue.
programs=("$(realpath "${PLIMO_CLI:-$(dirname "$0")/../build/bench/plimo-cli/plimo-cli}")")
if [[ -n ${PLIMO_CLI_PEER:-} ]]; then
  programs+=("$(realpath "$PLIMO_CLI_PEER")")
fi
runs=${PLIMO_BENCH_RUNS:-3}

# The name a program is reported under: "plimo-cli", and "peer-cli" for PLIMO_CLI_PEER.
label() {
  if [[ $1 == "${programs[0]}" ]]; then echo "plimo-cli"; else echo "peer-cli"; fi
}

# Points HOME and the XDG folders into DIR, so that nothing is written into the real home.
use_home() {
  export HOME="$1" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache"
  db="$1/data/plimo/collections.db3"
}

# A catalogue of one collection NAME of FOLDER, brought up to date.
catalogue_of() {
  "${programs[0]}" init -n Bench 2>/dev/null
  "${programs[0]}" add -n "$1" -p "$2" 2>/dev/null
  "${programs[0]}" update -n "$1" 2>/dev/null
}

# The median of RUNS wall-clock times of a command, in seconds; PREPARE runs before each.
median() {
  local prepare=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    eval "$prepare"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# How many times faster the second time is than the first.
speedup() {
  echo "scale=${3:-1}; $1 / $2" | bc
}
