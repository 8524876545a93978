#!/usr/bin/env bash
# The Wine prefixes of the tests under Wine: one template made once per build
# folder, and for each test a copy of it, made in a second or less rather
# than a prefix booted anew (about 700 MB and 10 s or more each).
#
#   wine_prefix.sh template DIR     makes DIR, unless it was made by this Wine
#   wine_prefix.sh run DIR COMMAND  runs COMMAND in a fresh copy of DIR at
#                                   $WINEPREFIX, then checks that DIR is as made
#
# A copy shares the template's bytes where the file system allows: every file
# as a reflink (copied on write), or else Wine's libraries, programs and
# tables, which it only reads once the prefix is made, as hard links and the
# rest (the registry, the profiles, the .ini files) as copies: some 10 MB. A
# file system that has neither gets a whole copy.
set -euo pipefail

# Wine's own files in a prefix, as the hard links take them.
wine_modules=(-name '*.dll' -o -name '*.exe' -o -name '*.drv' -o -name '*.sys' -o -name '*.ocx' -o -name '*.acm'
  -o -name '*.cpl' -o -name '*.tlb' -o -name '*.ax' -o -name '*.ds' -o -name '*.nls')

fail() {
  echo "wine_prefix.sh: $*" >&2
  exit 1
}

# The Wine that made a template: a template of another (an upgrade) is made
# anew, for that Wine would update each copy, through the links, in place.
wine_made_by() {
  wine --version 2>/dev/null
}

# boot PREFIX: Wine's first start in PREFIX.
boot() {
  WINEPREFIX="$1" WINEDEBUG=-all timeout 300 wineboot --init </dev/null >/dev/null 2>&1
}

# template DIR: boots a prefix beside DIR and puts it there once Wine's
# processes have ended, with the stamp last: a template half made is never
# copied.
make_template() {
  local template=$1 made
  made=$(wine_made_by)
  if [ -f "$template/made-by" ] && [ "$(cat "$template/made-by")" = "$made" ]; then
    return 0
  fi
  rm -rf "$template" "$template.new"
  # Tried again once: under load Wine now and then fails to start one of
  # its own programs, and a prefix half made is made whole.
  boot "$template.new" || boot "$template.new" || fail "wineboot could not make $template"
  WINEPREFIX="$template.new" timeout 120 wineserver -w || fail "Wine did not end in $template"
  printf '%s\n' "$made" >"$template.new/made-by"
  mv "$template.new" "$template"
}

# copy_template TEMPLATE PREFIX: PREFIX made a copy of TEMPLATE.
copy_template() {
  local template=$1 prefix=$2
  local probe=$prefix.probe reflinks=no
  rm -rf "$prefix"
  if cp --reflink=always "$template/made-by" "$probe" 2>/dev/null; then
    reflinks=yes
  fi
  rm -f "$probe"
  if [ "$reflinks" = yes ]; then
    cp -a --reflink=always "$template" "$prefix"
  elif cp -al "$template" "$prefix" 2>/dev/null; then
    # Every file but Wine's own is made a file of the copy's own.
    find "$prefix" -type f ! \( "${wine_modules[@]}" \) -exec sh -c \
      'for file; do cp -p "$file" "$file.own" && mv "$file.own" "$file"; done' sh {} +
  else
    rm -rf "$prefix"
    cp -a --reflink=auto "$template" "$prefix"
  fi
}

# run TEMPLATE COMMAND...: COMMAND in a copy of TEMPLATE; a write through a
# hard link into the template would show in every later copy, and fails
# the test.
run_in_copy() {
  local template=$1 status=0 changed
  shift
  [ -f "$template/made-by" ] || fail "no template at $template (the build makes it)"
  # Another Wine would update the copy, and through its links the template.
  [ "$(cat "$template/made-by")" = "$(wine_made_by)" ] ||
    fail "the template at $template was made by another Wine (the build makes it anew)"
  [ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX names no prefix"
  copy_template "$template" "$WINEPREFIX"
  "$@" || status=$?
  changed=$(find "$template" -newer "$template/made-by" -type f -print -quit)
  [ -z "$changed" ] || fail "the run changed the template ($changed): remove $template, and the build makes it anew"
  return "$status"
}

case ${1:-} in
  template) [ $# -eq 2 ] || fail "usage: wine_prefix.sh template DIR"; make_template "$2" ;;
  run) [ $# -ge 3 ] || fail "usage: wine_prefix.sh run DIR COMMAND..."; shift; run_in_copy "$@" ;;
  *) fail "usage: wine_prefix.sh template DIR | run DIR COMMAND..." ;;
esac
