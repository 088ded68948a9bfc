#!/usr/bin/env bash
# Checks an installed tree: the program runs from it, its manual page renders without a
# warning, the three shell completions and the data sources are where the shells and users
# look for them.
#   check_tree.sh PREFIX
set -euo pipefail
prefix=$1

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

version=$("$prefix/bin/plimo-cli" --version) || fail "$prefix/bin/plimo-cli --version failed"
[[ $version == "plimo-cli "* ]] || fail "unexpected version text: $version"

page="$prefix/share/man/man1/plimo-cli.1.gz"
if [[ -f $page ]]; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "BROWSER KEYS" || fail "manual page is empty"
else
  fail "no manual page at $page"
fi

for file in share/bash-completion/completions/plimo-cli share/zsh/vendor-completions/_plimo-cli \
  share/fish/vendor_completions.d/plimo-cli.fish share/doc/plimo/SOURCES.md; do
  [[ -s "$prefix/$file" ]] || fail "missing $prefix/$file"
done
bash -n "$prefix/share/bash-completion/completions/plimo-cli" || fail "bash completion"

exit $((failures > 0))
