#!/usr/bin/env bash
# Installs the POSIX build into a scratch prefix, packs it as a .deb, and
# checks that both hold the program and its manual page.
#
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
[ -x "$scratch/usr/bin/vastrel2" ] || fail "no bin/vastrel2"
page="$scratch/usr/share/man/man1/vastrel2.1"
[ -f "$page" ] || fail "no share/man/man1/vastrel2.1"
grep -q '^\.TH VASTREL2 1 .*"Vastrel2 0\.90"' "$page" || fail "the manual page does not carry the version"
grep -q '^\.SH EXIT STATUS' "$page" || fail "the manual page has no EXIT STATUS"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/vastrel2$' <<<"$contents" || fail ".deb lacks usr/bin/vastrel2"
grep -q '\./usr/share/man/man1/vastrel2.1' <<<"$contents" || fail ".deb lacks the manual page"
echo "install and .deb: bin/vastrel2 and man1/vastrel2.1 ($(basename "$deb"))"
