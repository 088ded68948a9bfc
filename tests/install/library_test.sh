#!/usr/bin/env bash
# Installs the library of a build made with -DPLIMO_INSTALL_LIBRARY=ON into a throwaway
# prefix, then builds and runs a small project that finds it with find_package(plimo).
#   library_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$(dirname "$0")/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
mkdir -p "$work/home"
output=$(HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$work/build/consumer")
if [[ $output != "Database not exist" ]]; then
  echo "FAIL the consumer printed: $output" >&2
  exit 1
fi
