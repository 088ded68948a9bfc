#!/usr/bin/env bash
# Unpacks the Debian package into a throwaway root with dpkg -x and runs plimo-cli from there.
# Exits 77 (skipped) when no package was built.
#   package_test.sh [PACKAGE.deb | DIRECTORY]   (a directory: its newest plimo_*.deb)
set -euo pipefail
package=${1:-}
if [[ -d $package ]]; then
  package=$(find "$package" -maxdepth 1 -name 'plimo_*.deb' -printf '%T@ %p\n' | sort -n |
    tail -1 | cut -d' ' -f2-)
fi
if [[ -z $package || ! -f $package ]]; then
  echo "no package built (scripts/package builds one): skipped" >&2
  exit 77
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$package" "$root"
"$(dirname "$0")/check_tree.sh" "$root/usr"

failures=0
field() { dpkg-deb --field "$package" "$1"; }
[[ $(field Package) == plimo ]] || { echo "FAIL package name: $(field Package)" >&2; failures=1; }
# dpkg-shlibdeps found the shared libraries; gexiv2, opened at run time, is named by hand.
for dependency in libc6 libstdc++6 libgexiv2-2; do
  [[ $(field Depends) == *"$dependency"* ]] ||
    { echo "FAIL Depends lacks $dependency: $(field Depends)" >&2; failures=1; }
done
[[ $(field Recommends) == *ffmpeg* ]] || { echo "FAIL ffmpeg not recommended" >&2; failures=1; }
# Nothing of the build tree (tests, benchmarks, the library) comes along.
unexpected=$(dpkg-deb --contents "$package" | awk '{print $6}' |
  grep -v -E '^\./(usr/(bin/plimo-cli|share/(man/man1/plimo-cli\.1\.gz|bash-completion/completions/plimo-cli|zsh/vendor-completions/_plimo-cli|fish/vendor_completions\.d/plimo-cli\.fish|doc/plimo/.*)|lib/plimo/.*)|.*/)$' || true)
[[ -z $unexpected ]] || { echo "FAIL unexpected files: $unexpected" >&2; failures=1; }
exit "$failures"
