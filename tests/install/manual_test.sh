#!/usr/bin/env bash
# The manual page renders without a warning and documents every command and option that the
# program's --help shows, with the same help text.
#   manual_test.sh PROGRAM MANUAL_PAGE
set -euo pipefail
program=$1
page=$2

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns: $warnings"
fi

# The page as text, with every run of blanks made one, so that filled lines compare.
text=$(MANWIDTH=1000 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | tr -s ' \n' ' ')
documents() { [[ $text == *"$1"* ]]; }

# Rows of a help section: "  name  help" or "  -n, --name <NAME>  help".
rows() {  # rows SECTION < help
  awk -v section="$1" '
    $0 == section ":" { inside = 1; next }
    inside && /^$/ { inside = 0 }
    inside { sub(/^ +/, ""); print }'
}

commands=$("$program" --help | rows Commands)
[[ -n $commands ]] || fail "no commands found in --help"
while read -r name help; do
  documents "$help" || fail "the help of '$name' ($help) is missing"
  [[ $name == help ]] && continue
  grep -qxF ".SS $name" "$page" || fail "command '$name' has no section"
  while IFS= read -r row; do
    # "-n, --name <NAME>  The collection name" or "--names  Print ..."
    label=${row%%  *}
    option_help=$(sed 's/^[^ ].*[^ ]  *//' <<<"${row#"$label"}" | sed 's/^ *//')
    long=$(grep -o -- '--[a-z-]*' <<<"$label" | head -1)
    case $long in --help | --version) continue ;; esac
    documents "$long" || fail "option $long of '$name' is missing"
    documents "$option_help" || fail "the help of $long of '$name' ($option_help) is missing"
  done < <("$program" help "$name" | rows Options)
done <<<"$commands"

exit $((failures > 0))
