#!/usr/bin/env bash
# Installs the POSIX build into a scratch prefix, packs it as a .deb, and
# checks that both hold the program, its manual page and its documents, the
# copyright file with the notices of the start-up code that the link map
# names, and, given the release's build, the same copyright file as the
# release's.
#
#   check_install.sh BUILD_DIR [RELEASE_BUILD_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
[ -x "$scratch/usr/bin/vastrel2" ] || fail "no bin/vastrel2"
page="$scratch/usr/share/man/man1/vastrel2.1.gz"
[ -f "$page" ] || fail "no share/man/man1/vastrel2.1.gz"
text=$(gzip -dc "$page")
grep -q '^\.TH VASTREL2 1 "[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]" "Vastrel2 0\.90"' <<<"$text" ||
  fail "the manual page does not carry the date and version"
for section in "EXIT STATUS" "EXAMPLES"; do
  grep -q "^\.SH $section" <<<"$text" || fail "the manual page has no $section"
done
# The page is well-formed for man itself: no warning from the formatter.
warnings=$(gzip -dc "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man warns: $warnings"
# What a user needs, not the .deb's own: its lintian override is the .deb's.
[ ! -e "$scratch/usr/share/lintian" ] || fail "cmake --install installs the .deb's lintian override"
doc="$scratch/usr/share/doc/vastrel2"
grep -q "^License: Expat" "$doc/copyright" || fail "no Expat licence in the copyright file"
# The sanitizer builds, never released, link their runtimes in and list no
# notices; every other build lists them all.
if ! grep -q -E '^VASTREL2_(SANITIZE|THREAD_SANITIZE|FUZZ):BOOL=ON$' "$build/CMakeCache.txt"; then
  python3 "$source_dir/cmake/third_party_notices.py" check "$build/vastrel2.map" posix "$doc/copyright" >/dev/null ||
    fail "the installed copyright file lacks the notices of the start-up code the link put in the program"
fi
if [ $# -gt 1 ]; then
  cmp "$doc/copyright" "$2/copyright" || fail "the installed copyright file is not the release's ($2/copyright)"
fi
gzip -dc "$doc/changelog.gz" | head -1 | grep -q '^vastrel2 (0\.90) ' || fail "no changelog entry for 0.90"
# Every document the manual page's SEE ALSO names is installed.
named=$(sed -n '/^\.SH SEE ALSO/,/^\.SH /p' <<<"$text" | grep -o '/usr/share/doc/[^ ]*' || true)
[ -n "$named" ] || fail "the manual page's SEE ALSO names no installed document"
for path in $named; do
  [ -f "$scratch$path" ] || fail "the manual page's SEE ALSO names $path, which is not installed"
done

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/vastrel2$' <<<"$contents" || fail ".deb lacks usr/bin/vastrel2"
grep -q '\./usr/share/man/man1/vastrel2.1.gz$' <<<"$contents" || fail ".deb lacks the manual page"
grep -q '\./usr/share/doc/vastrel2/copyright$' <<<"$contents" || fail ".deb lacks its copyright file"
grep -q '^-rw-r--r-- .* \./usr/share/lintian/overrides/vastrel2$' <<<"$contents" || fail ".deb lacks its lintian override"
for path in $named; do
  grep -q "\.$path\$" <<<"$contents" || fail ".deb lacks $path, which the manual page names"
done
echo "install and .deb: bin/vastrel2, man1/vastrel2.1.gz, doc/vastrel2 ($(basename "$deb"))"
