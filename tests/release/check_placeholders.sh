#!/usr/bin/env bash
# Checks that a signed build, which is one to publish, refuses to run while
# the download address or the .deb's maintainer is a placeholder, saying
# which setting to change, and that an unsigned one goes on
# (cmake/release_publishable.cmake). The tree's own defaults are among the
# cases, read from CMakeLists.txt.
#
#   check_placeholders.sh SOURCE-FOLDER
set -euo pipefail
source_dir=$(cd "$1" && pwd)
script="$source_dir/cmake/release_publishable.cmake"
fail() { echo "check_placeholders: $*" >&2; exit 1; }
default_url=$(sed -n 's/^set(VASTREL2_DOWNLOAD_URL "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
default_maintainer=$(sed -n 's/^ *set(VASTREL2_MAINTAINER "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
{ [ -n "$default_url" ] && [ -n "$default_maintainer" ]; } || fail "no default address or maintainer in CMakeLists.txt"
real_url="https://downloads.vastrel2.org/releases/{version}"
real_maintainer="Vastrel2 maintainers <maintainers@vastrel2.org>"
unset VASTREL2_SIGN_CERT VASTREL2_MINISIGN_KEY VASTREL2_DOWNLOAD_URL

# Each case: the signing variable set (or none), the address, the
# maintainer, and what must follow: "passes", or the setting the refusal names.
cases=(
  "VASTREL2_MINISIGN_KEY|$default_url|$default_maintainer|VASTREL2_DOWNLOAD_URL"
  "VASTREL2_MINISIGN_KEY|$default_url|$default_maintainer|VASTREL2_MAINTAINER"
  "VASTREL2_SIGN_CERT|$default_url||VASTREL2_DOWNLOAD_URL"
  "VASTREL2_SIGN_CERT|https://mirror.invalid/{version}|$real_maintainer|VASTREL2_DOWNLOAD_URL"
  "VASTREL2_MINISIGN_KEY|$real_url|Jo <jo@example.com>|VASTREL2_MAINTAINER"
  "VASTREL2_MINISIGN_KEY|$real_url|$real_maintainer|passes"
  "VASTREL2_SIGN_CERT|$real_url||passes"
  "|$default_url|$default_maintainer|passes"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r signing url maintainer expected <<<"$entry"
  arguments=("-DDOWNLOAD_URL=$url")
  [ -z "$maintainer" ] || arguments+=("-DMAINTAINER=$maintainer")
  status=0
  output=$(env ${signing:+"$signing=/nonexistent/key"} timeout 60 cmake "${arguments[@]}" -P "$script" 2>&1) || status=$?
  what="${signing:-unsigned}, $url, ${maintainer:-no maintainer}"
  if [ "$expected" = passes ]; then
    [ "$status" = 0 ] || fail "$what: refused: $output"
  else
    [ "$status" != 0 ] || fail "$what: not refused"
    grep -qF "$expected" <<<"$output" || fail "$what: the refusal does not name $expected: $output"
  fi
done
echo "placeholders: a signed build refuses a placeholder address or maintainer and names the setting (${#cases[@]} cases)"
