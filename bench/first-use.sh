#!/usr/bin/env bash
# Runs places_first_use in ten fresh processes, each paying the first-use cost once.
# usage: bench/first-use.sh [BUILD_DIR=build/bench]
set -euo pipefail
program=${1:-build/bench}/bench/places_first_use
for _ in $(seq 10); do
  "$program"
done
