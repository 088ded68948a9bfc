#!/usr/bin/env bash
# Drives the generated shell completions as a shell would, against the built program and a
# catalogue in a throwaway home.
#   completion_test.sh PROGRAM DOCS_DIR
set -euo pipefail
program=$1
docs=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME" "$work/bin" "$work/media/sub dir"
ln -s "$(realpath "$program")" "$work/bin/plimo-cli"
export PATH="$work/bin:$PATH"

plimo-cli init -n Test 2>/dev/null
# A name with a blank, one with an escape sequence and a line break, and two that share a
# prefix with the one a user types.
names=(Holidays Hollow "Summer 2024" $'Hol\e[2Jx\ny' "Été à Zürich" 'back\slash $HOME')
for name in "${names[@]}"; do
  plimo-cli add -n "$name" -p "$work/media" 2>/dev/null
done

failures=0
expect() {  # expect WHAT EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

# ---- bash
# shellcheck source=/dev/null
source "$docs/plimo-cli.bash"
expect "bash registers the function" "complete -F _plimo_cli plimo-cli" "$(complete -p plimo-cli)"

bash_complete() {  # the words of the command line, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _plimo_cli plimo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local IFS='|'
  echo "${COMPREPLY[*]}"
}

expect "bash: subcommand" "update" "$(bash_complete plimo-cli upd)"
expect "bash: subcommands after -v" \
  "init|list|add|update|thumbnails|metadata|remove|open|find|duplicates|help" \
  "$(bash_complete plimo-cli -v "")"
expect "bash: program options" "--verbose|--version" "$(bash_complete plimo-cli -vv --ver)"
expect "bash: options of list" "--names" "$(bash_complete plimo-cli list --na)"
expect "bash: options of add" "-n|--name|-p|--path|-h|--help|-V|--version" \
  "$(bash_complete plimo-cli add -)"
expect "bash: collection name" "Holidays|Hollow|\$'Hol\\E[2Jx\\ny'" \
  "$(bash_complete plimo-cli update -n Hol)"
expect "bash: collection name after --name=" "Summer\\ 2024" \
  "$(bash_complete plimo-cli remove --name = Sum)"
expect "bash: quoted prefix of a name" "Summer\\ 2024" \
  "$(bash_complete plimo-cli metadata -n 'Summer\ 2')"
# Every candidate, read back by the shell, is exactly one name, whatever the locale quotes.
COMP_WORDS=(plimo-cli remove -n "")
COMP_CWORD=3
_plimo_cli
read_back=()
for candidate in "${COMPREPLY[@]}"; do
  eval "read_back+=($candidate)"
done
expect "bash: candidates read back as the names" "$(printf '%q ' "${names[@]}")" \
  "$(printf '%q ' "${read_back[@]}")"
expect "bash: find's collections, given again" "Holidays|Hollow|\$'Hol\\E[2Jx\\ny'" \
  "$(bash_complete plimo-cli find -n Summer -n Hol)"
expect "bash: find's criteria" "--filename|--folder|--from" "$(bash_complete plimo-cli find --f)"
expect "bash: options of duplicates" "--similar" "$(bash_complete plimo-cli duplicates --si)"
expect "bash: duplicates' collections, given again" "Holidays|Hollow|\$'Hol\\E[2Jx\\ny'" \
  "$(bash_complete plimo-cli duplicates -n Summer -n Hol)"
expect "bash: no names for a new collection" "" "$(bash_complete plimo-cli add -n Hol)"
expect "bash: directory for a path" "$work/media/sub dir" \
  "$(bash_complete plimo-cli add -n X -p "$work/media/su")"
expect "bash: help takes commands" "thumbnails" "$(bash_complete plimo-cli help th)"

# Without a catalogue the names are simply absent: no error text reaches the terminal.
names_without_catalogue=$(XDG_DATA_HOME="$work/none" bash_complete plimo-cli update -n "" 2>&1)
expect "bash: no catalogue" "" "$names_without_catalogue"

# ---- fish: `complete -C` prints the candidates of a command line, one a line, with their
# descriptions after a tab.
if command -v fish >/dev/null; then
  fish_complete() {
    fish --no-config -c "source $docs/plimo-cli.fish; complete -C '$1'" | cut -f1 | paste -sd'|'
  }
  expect "fish: subcommand" "update" "$(fish_complete 'plimo-cli upd')"
  expect "fish: collection names" "Holidays|Hollow" "$(fish_complete 'plimo-cli update -n Hol')"
  expect "fish: name with a blank" "Summer 2024" "$(fish_complete 'plimo-cli remove --name Sum')"
  expect "fish: options of list" "--names" "$(fish_complete 'plimo-cli list --na')"
  expect "fish: find's collections" "Holidays|Hollow" "$(fish_complete 'plimo-cli find -n Hol')"
  expect "fish: duplicates' options" "--similar" "$(fish_complete 'plimo-cli duplicates --si')"
else
  echo "fish is not installed: its completion is not checked" >&2
fi

# ---- zsh: an interactive zsh on a pseudo-terminal, given keys; each read waits for the
# screen to show what is expected (the whole script has a time limit).
if command -v zsh >/dev/null; then
  cat >"$work/drive.zsh" <<'ZSH'
zmodload zsh/zpty
zpty -b shell 'zsh -f -i'
zpty -w shell "PS1='> '; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; echo ready"
zpty -r shell out '*ready*> *'
zpty -n -w shell $'plimo-cli upd\t'
zpty -r shell out '*plimo-cli update*' && print subcommand
zpty -n -w shell $'\C-e\C-u'
zpty -n -w shell $'plimo-cli remove -n Hol\t'
zpty -r shell out '*Hollow*'
[[ $out == *Holidays* ]] && print names
# The name with an escape sequence is listed quoted, its escape character written as \033.
[[ $out == *"Hol\$'\\033'"* ]] && print quoted
zpty -d shell
ZSH
  zsh_result=$(timeout 20 zsh -f "$work/drive.zsh" "$docs" 2>&1 | paste -sd' ') || true
  expect "zsh: subcommand, names, quoting" "subcommand names quoted" "$zsh_result"
else
  echo "zsh is not installed: its completion is not checked" >&2
fi

exit $((failures > 0))
