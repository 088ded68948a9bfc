#!/usr/bin/env bash
# `cmake --install` of the program into a throwaway prefix gives a working tree.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component program >/dev/null
"$(dirname "$0")/check_tree.sh" "$prefix"
# The program component holds nothing of the library.
if [[ -d $prefix/include || -d $prefix/lib/cmake ]]; then
  echo "FAIL the program component installs the library" >&2
  exit 1
fi
