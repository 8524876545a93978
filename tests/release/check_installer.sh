#!/usr/bin/env bash
# Checks the Windows installer as users and administrators meet it, under
# Wine, each case in a Wine prefix of its own (side by side):
# - its tables: the program held once, seven DuplicateFile copies, one
#   component per file keyed on it, the program's version, Change off,
#   per-user by default without elevation;
# - the same version, built again and installed again, gives one Add/Remove
#   Programs entry;
# - an older version is replaced by a newer one, whose files it leaves, and
#   the desktop shortcut asked for at the first install stays;
# - a newer version refuses an older one with a message;
# - a repair brings back a deleted vastrel5.exe and a deleted text;
# - a per-user install gives its user the Start menu (the programs' folder
#   and the texts) and Send To entries, Add/Remove Programs its location and
#   icon, and no desktop shortcut; DESKTOP_SHORTCUT=1 gives that one too;
# - a machine install leaves the Active Setup entry that gives each user who
#   logs on their Send To entries, and running it does so;
# - each uninstall leaves nothing.
# The older and newer versions are built by cmake/release_msi.cmake from the
# same release folder, the older with a README of its own.
#
#   check_installer.sh BUILD-WINDOWS-FOLDER     (from the tree's root; with
#   VASTREL2_KEEP_SCRATCH=1 it keeps its prefixes and logs in the temp folder)
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(pwd)
version=$(sed -n 's/^project(vastrel2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="vastrel2-$version-win64"
msi="$build/$name.msi"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vastrel2-installer.XXXXXX")
trap '[ -n "${VASTREL2_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
fail() { echo "check_installer: $*" >&2; exit 1; }
[ -f "$msi" ] || fail "no $msi: build the release_msi target first"
# No menu entries of Wine's own in the home of whoever runs the test.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
unset VASTREL2_SIGN_CERT VASTREL2_SIGN_KEY VASTREL2_SIGN_PASSWORD VASTREL2_SIGN_TIMESTAMP_URL VASTREL2_MINISIGN_KEY

# The tables, as msidump gives them.
mkdir "$scratch/tables"
(cd "$scratch/tables" && msidump -d . -t "$msi" >/dev/null)
table() { tail -n +4 "$scratch/tables/$1.idt" | tr -d '\r'; }
files=$(table File | cut -f1 | sort | tr '\n' ' ')
[ "$files" = "CHANGES.txt LICENSE.txt README.txt THIRD_PARTY_NOTICES.txt vastrel2.exe " ] || fail "the package holds: $files"
copies=$(table DuplicateFile | awk -F'\t' '$2 == "vastrel2.exe" && $3 == "vastrel2.exe" {print $4}' | sort | tr '\n' ' ')
[ "$copies" = "vastrel3.exe vastrel4.exe vastrel5.exe vastrel6.exe vastrel7.exe vastrel8.exe vastrel9.exe " ] ||
  fail "the copies of the program: $copies"
for file in vastrel2.exe README.txt CHANGES.txt LICENSE.txt THIRD_PARTY_NOTICES.txt; do
  table Component | awk -F'\t' -v f="$file" '$1 == f && $6 == f {found = 1} END {exit !found}' ||
    fail "$file has no component of its own keyed on it"
done
table File | awk -F'\t' -v v="$version.0.0" '$1 == "vastrel2.exe" && $5 == v {found = 1} END {exit !found}' ||
  fail "the File table gives vastrel2.exe no version $version.0.0"
# The Start menu folder, in the user's profile, goes with the uninstall.
table RemoveFile | awk -F'\t' '$4 == "MenuFolder" && $3 == "" && $5 == 2 {found = 1} END {exit !found}' ||
  fail "the uninstall leaves the Start menu folder"
for property in ARPNOMODIFY=1 ALLUSERS=2 MSIINSTALLPERUSER=1; do
  table Property | grep -qxF "${property%%=*}	${property#*=}" || fail "the property $property is not set"
done
! table Property | grep -q "^ARPNOREPAIR" || fail "Repair is turned off, though a repair works"
# The summary's word count: compressed (2), and no elevation needed (8).
[ "$(table _SummaryInformation | awk -F'\t' '$1 == 15 {print $2}')" = 10 ] ||
  fail "the package asks for an administrator"
echo "tables: the program once with seven copies, a component per file, version $version.0.0, no Change, per-user"

# The same version built again a second later, an older and a newer one,
# from the same release folder.
sleep 1
for other in again 0.1 99.0; do
  other_version=${other/again/$version}
  mkdir "$scratch/$other"
  cp -r "$build/$name" "$scratch/$other/vastrel2-$other_version-win64"
  [ "$other" != 0.1 ] || printf 'the older README\r\n' >"$scratch/$other/vastrel2-$other_version-win64/README.txt"
  cmake -DVERSION="$other_version" -DSOURCE="$source_dir" -DOUTPUT="$scratch/$other" -DWIXL="$(command -v wixl)" \
    -DMSIBUILD="$(command -v msibuild)" -DPYTHON="$(command -v python3)" \
    -P cmake/release_msi.cmake >"$scratch/$other.log" 2>&1 || { cat "$scratch/$other.log"; fail "cannot build $other"; }
done
again="$scratch/again/$name.msi"
older="$scratch/0.1/vastrel2-0.1-win64.msi"
newer="$scratch/99.0/vastrel2-99.0-win64.msi"

# Each case below runs in its own prefix; $case_dir holds it and its logs.
start_prefix() {
  case_dir="$scratch/case-$1"
  mkdir "$case_dir"
  # Wine links the profile's desktop to the home, and an uninstall of Wine's
  # takes an empty desktop folder away, which Windows never does: a home of
  # the case's own, not empty.
  export WINEPREFIX="$case_dir/prefix" HOME="$case_dir/home"
  mkdir "$HOME"
  : >"$HOME/.keep"
  # Tried again once, as the helpers below are (a prefix half made is made whole).
  timeout 120 wine wineboot --init >"$case_dir/wineboot.log" 2>&1 ||
    timeout 120 wine wineboot --init >>"$case_dir/wineboot.log" 2>&1 || fail "$1: wineboot failed"
  # One server for the whole case, not one for each program.
  timeout 10 wineserver -p 120 || true
  programs="$WINEPREFIX/drive_c/Program Files/Vastrel2"
  profile="$WINEPREFIX/drive_c/users/$(whoami)"
  sendto="$profile/AppData/Roaming/Microsoft/Windows/SendTo"
  menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vastrel2"
}
# msiexec ARGUMENTS...: true when it succeeds; its log in $case_dir/msiexec.log.
msiexec() {
  local status=0
  timeout 120 wine msiexec "$@" /qn /l*v "$(windows_path "$case_dir/msiexec.log")" >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || echo "msiexec $* ended with $status" >&2
  return "$status"
}
# Under load Wine now and then fails to start one of its own programs
# ("ShellExecuteEx failed"), which says nothing of the installer: the
# helpers below try again, up to three times, and then fail the case.
#
# windows_path PATH: the Windows form of a path.
windows_path() {
  local try path
  for try in 1 2 3; do
    path=$(winepath -w "$1" 2>/dev/null) || true
    case $path in [A-Za-z]:\\*) printf '%s\n' "$path"; return 0 ;; esac
    sleep "$try"
  done
  fail "winepath could not form the Windows path of $1"
}
# reg_query KEY: the key's values and subkeys (nothing where there is no such
# key), read whole before anything filters them: a filter that stops early
# would cut Wine's reg off in the middle of its output.
reg_query() {
  local try out
  for try in 1 2 3; do
    if out=$(timeout 60 wine reg query "$1" /s 2>/dev/null); then
      printf '%s\n' "$out" | tr -d '\r'
      return 0
    fi
    sleep "$try"
  done
}
# How many Add/Remove Programs entries name Vastrel2, and their versions.
entries() {
  local hive
  for hive in HKLM HKCU; do
    reg_query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" |
      awk '/^HKEY/ {key = $0} /DisplayName.*Vastrel2/ {print key}'
  done | sort -u | wc -l
}
# arp_value NAME: that value of the Vastrel2 entry in Add/Remove Programs.
arp_value() {
  local hive
  for hive in HKLM HKCU; do
    reg_query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" |
      awk -v name="$1" '/^HKEY/ {found = 0} /DisplayName.*Vastrel2/ {found = 1}
        found && $1 == name {sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]*/, ""); print; exit}' || true
  done | head -1
}
display_version() {
  reg_query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" |
    awk '/DisplayName.*Vastrel2/ {found = 1} found && /DisplayVersion/ {print $3; exit}'
}
# Nothing of the program left on the disk or in the registry.
nothing_left() {
  timeout 30 wineserver -w || true
  local left
  left=$(find "$WINEPREFIX/drive_c" "$HOME" -iname "*vastrel*"; grep -il vastrel "$WINEPREFIX"/*.reg || true)
  [ -z "$left" ] || fail "$1: the uninstall left: $left"
}
# uninstall CASE PACKAGE [PROPERTY...]: removes it, checks that nothing is
# left, and ends the case's Wine.
uninstall() {
  local case_name=$1 package=$2
  shift 2
  msiexec /x "$(windows_path "$package")" "$@" || fail "$case_name: the uninstall failed"
  [ "$(entries)" = 0 ] || fail "$case_name: an Add/Remove Programs entry is left after the uninstall"
  nothing_left "$case_name"
  timeout 30 wineserver -k || true
}

same_twice() {
  start_prefix same_twice
  msiexec /i "$(windows_path "$msi")" || fail "same_twice: the first install failed"
  msiexec /i "$(windows_path "$again")" || fail "same_twice: the second install failed"
  [ "$(entries)" = 1 ] || fail "same_twice: $(entries) entries after installing one version twice"
  uninstall same_twice "$msi"
}

upgrade() {
  start_prefix upgrade
  msiexec /i "$(windows_path "$older")" DESKTOP_SHORTCUT=1 || fail "upgrade: the older install failed"
  grep -q "the older README" "$programs/README.txt" || fail "upgrade: the older README is not installed"
  msiexec /i "$(windows_path "$msi")" || fail "upgrade: the newer install failed"
  [ "$(entries)" = 1 ] || fail "upgrade: $(entries) entries after an upgrade"
  [ "$(display_version)" = "$version.0" ] || fail "upgrade: the entry is for $(display_version)"
  cmp "$programs/README.txt" "$build/$name/README.txt" || fail "upgrade: the older README is still there"
  [ -f "$profile/Desktop/Vastrel2.lnk" ] || fail "upgrade: the desktop shortcut is gone"
  for count in 2 3 4 5 6 7 8 9; do
    cmp "$programs/vastrel$count.exe" "$build/$name/vastrel2.exe" || fail "upgrade: vastrel$count.exe is not the program"
  done
  uninstall upgrade "$msi"
}

downgrade() {
  start_prefix downgrade
  msiexec /i "$(windows_path "$newer")" || fail "downgrade: the newer install failed"
  ! msiexec /i "$(windows_path "$msi")" || fail "downgrade: an older version installed over a newer one"
  # Wine shows a launch condition's message in a message box only, and
  # logs no text: the refusal is that condition's, and the table gives it
  # its message.
  grep -aq "^Property(S): WIX_DOWNGRADE_DETECTED = {" "$case_dir/msiexec.log" ||
    fail "downgrade: the newer version is not found"
  grep -aq "LaunchConditions. Return value 0" "$case_dir/msiexec.log" ||
    fail "downgrade: the refusal is not a launch condition's"
  table LaunchCondition | grep -qxF "NOT WIX_DOWNGRADE_DETECTED	A newer version of Vastrel2 is already installed." ||
    fail "downgrade: the refusal does not say why"
  [ "$(entries)" = 1 ] || fail "downgrade: $(entries) entries after a refused downgrade"
  [ "$(display_version)" = 99.0.0 ] || fail "downgrade: the entry is for $(display_version)"
  uninstall downgrade "$newer"
}

repair() {
  start_prefix repair
  msiexec /i "$(windows_path "$msi")" || fail "repair: the install failed"
  rm "$programs/vastrel5.exe" "$programs/THIRD-PARTY-NOTICES.txt"
  # What msiexec /f does (Wine's msiexec reads no /f), in the mode that
  # Add/Remove Programs' Repair uses.
  msiexec /i "$(windows_path "$msi")" REINSTALL=ALL REINSTALLMODE=pecms || fail "repair: the repair failed"
  cmp "$programs/vastrel5.exe" "$build/$name/vastrel2.exe" || fail "repair: vastrel5.exe is not back"
  cmp "$programs/THIRD-PARTY-NOTICES.txt" "$build/$name/THIRD-PARTY-NOTICES.txt" || fail "repair: THIRD-PARTY-NOTICES.txt is not back"
  uninstall repair "$msi"
}

# Wine installs for the machine whenever ALLUSERS is 2; Windows, seeing
# MSIINSTALLPERUSER=1, clears ALLUSERS for a per-user install, as here.
per_user() {
  local shortcut=${1:-} case_name=per_user${1:+_desktop}
  start_prefix "$case_name"
  msiexec /i "$(windows_path "$msi")" 'ALLUSERS=""' ${shortcut:+DESKTOP_SHORTCUT=1} ||
    fail "$case_name: the install failed"
  for count in 2 3; do
    link="$sendto/Vastrel2 ($count share files).lnk"
    [ -f "$link" ] || fail "$case_name: no Send To entry for $count share files"
    grep -aqF "\\Vastrel2\\vastrel$count.exe" "$link" || fail "$case_name: the Send To entry for $count does not start vastrel$count.exe"
  done
  for text in README CHANGES LICENSE THIRD-PARTY-NOTICES; do
    grep -aqF "\\Vastrel2\\$text.txt" "$menu/$text.lnk" || fail "$case_name: no $text in the Start menu"
  done
  [ -f "$menu/Vastrel2 programs (drop a file on one).lnk" ] || fail "$case_name: no Start menu entry for the programs' folder"
  # Add/Remove Programs: where the programs are, their size, and the icon
  # (Wine keeps it as the product's ProductIcon, which Windows shows, and
  # writes no DisplayIcon of its own).
  location=$(arp_value InstallLocation)
  [ "$(winepath -u "$location" 2>/dev/null)" -ef "$programs" ] ||
    fail "$case_name: Add/Remove Programs gives the install location as '$location'"
  [ "$(arp_value Size)" -gt 0 ] 2>/dev/null || fail "$case_name: Add/Remove Programs gives no size"
  reg_query 'HKCU\Software\Microsoft\Installer\Products' |
    grep -q 'ProductIcon.*vastrel2\.ico' || fail "$case_name: Add/Remove Programs has no icon for Vastrel2"
  ! reg_query 'HKLM\Software\Microsoft\Active Setup\Installed Components' | grep -qi vastrel ||
    fail "$case_name: a per-user install left an Active Setup entry"
  # A repair, which is not told DESKTOP_SHORTCUT, keeps what the install chose.
  for when in install repair; do
    desktop=$(find -L "$WINEPREFIX/drive_c/users" "$HOME" -iname "Vastrel2.lnk" 2>/dev/null | head -1)
    if [ -n "$shortcut" ]; then
      [ -n "$desktop" ] || fail "$case_name: no desktop shortcut after the $when"
      grep -aqF "\\Vastrel2\\vastrel2.exe" "$desktop" || fail "$case_name: the desktop shortcut does not start vastrel2.exe"
    else
      [ -z "$desktop" ] || fail "$case_name: a desktop shortcut that nobody asked for after the $when"
    fi
    [ "$when" = repair ] || msiexec /i "$(windows_path "$msi")" 'ALLUSERS=""' REINSTALL=ALL REINSTALLMODE=pecms ||
      fail "$case_name: the repair failed"
  done
  uninstall "$case_name" "$msi" 'ALLUSERS=""'
}

# A machine install, as a management tool pushes it: another user who logs
# on has no Send To entries of theirs until Active Setup runs its command.
per_machine() {
  start_prefix per_machine
  msiexec /i "$(windows_path "$msi")" ALLUSERS=1 || fail "per_machine: the install failed"
  key='HKLM\Software\Microsoft\Active Setup\Installed Components'
  stub=$(timeout 60 wine reg query "$key" /s 2>/dev/null | tr -d '\r' | awk '/StubPath/ && /msiexec/ {sub(/.*REG_SZ[ \t]+/, ""); print}')
  [ -n "$stub" ] || fail "per_machine: no Active Setup entry for each user"
  # A user of their own: no Send To entries, none of their values.
  rm -f "$sendto"/Vastrel2*.lnk
  timeout 60 wine reg delete 'HKCU\Software\Vastrel2' /f >/dev/null 2>&1 || fail "per_machine: no per-user values to remove"
  read -r -a command <<<"$stub"
  timeout 120 wine "${command[@]}" >/dev/null 2>&1 || fail "per_machine: the Active Setup command failed: $stub"
  timeout 30 wineserver -w || true
  for count in 2 3; do
    [ -f "$sendto/Vastrel2 ($count share files).lnk" ] || fail "per_machine: Active Setup gave no Send To entry for $count"
  done
  uninstall per_machine "$msi"
}

pids=()
for case in same_twice upgrade downgrade repair per_user "per_user desktop" per_machine; do
  # shellcheck disable=SC2086 # the case's name and its argument
  (set -euo pipefail; $case) >"$scratch/${case// /_}.out" 2>&1 &
  pids+=("$!:${case// /_}")
done
failed=0
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then
    echo "${entry#*:}: passed"
  else
    echo "${entry#*:}: FAILED"
    cat "$scratch/${entry#*:}.out"
    failed=1
  fi
done
[ "$failed" = 0 ] || fail "the installer fails a case above"
echo "installer: one entry per version, upgrades replace, downgrades refused, repairs restore, Send To for each user, nothing left"
