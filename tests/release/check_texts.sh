#!/usr/bin/env bash
# Holds what the user texts (README.md, the README for Windows users in each
# of its two languages, the manual page and doc/promises.md) say about a
# share file and a failed restore to what the program does on real files:
# - a one-byte file: each text gives the two trailer bytes that every share
#   file of a file holding only "A" ends in, as a real split writes them;
# - a restore whose trailer disagrees keeps the file it restored and ends in
#   an error message: each text names that message where it says so;
# - each text's minisign command takes the public key itself (-P), as
#   README.md prints it, and no key file, which nobody publishes.
#
#   check_texts.sh PROGRAM     (from the tree's root: a built POSIX program)
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vastrel2-texts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_texts: $*" >&2; exit 1; }
export LC_ALL=C
# How many times each text says each thing: the README for Windows users
# says it in English and in Japanese.
declare -A times=([README.md]=1 [doc/README-Windows.txt]=2 [doc/vastrel2.1]=1 [doc/promises.md]=1)

# run PATH: the program on PATH in the scratch folder, with ENTER answered
# and a time limit; its output goes to run.out, its status to $status.
run() {
  status=0
  (cd "$scratch" && timeout 120 "$program" "$1" </dev/null >run.out 2>&1) || status=$?
}
# said TEXT -E|-F PATTERN: how often the text, its lines joined, matches
# the extended pattern (-E) or the fixed string (-F), in any case.
said() {
  tr -s '[:space:]' ' ' <"$1" | { grep -o -i "$2" -- "$3" || true; } | wc -l
}

printf 'A' >"$scratch/one"
run one
[ "$status" -eq 0 ] || { cat "$scratch/run.out"; fail "the split of a one-byte file ended with status $status"; }
shares=("$scratch"/one-s?.dat)
[ "${#shares[@]}" -eq 2 ] || fail "the split of a one-byte file left ${#shares[@]} share files, not 2"
trailer=
for share in "${shares[@]}"; do
  [ "$(wc -c <"$share")" -eq 3 ] || fail "$(basename "$share") is not the byte and a two-byte trailer"
  read -r first second < <(tail -c 2 "$share" | od -An -tx1)
  [ -z "$trailer" ] || [ "$trailer" = "$first $second" ] || fail "the share files end in different trailers"
  trailer="$first $second"
done
for text in "${!times[@]}"; do
  found=$(said "$text" -E "\"A\"[^\"]{0,200}$trailer")
  [ "$found" -eq "${times[$text]}" ] ||
    fail "$text gives the trailer of a file holding only \"A\", $trailer as the split writes it, $found times, not ${times[$text]}"
done
echo "texts: a file holding only \"A\" ends every share file in $trailer, as each text says"

# One trailer byte of one member changed: the restore runs to its end,
# finds it, keeps what it restored and says so with an error message.
rm "$scratch/one"
printf '\000' | dd of="${shares[0]}" bs=1 seek=1 conv=notrunc status=none
run "$(basename "${shares[0]}")"
[ "$status" -eq 255 ] || { cat "$scratch/run.out"; fail "the restore of a damaged set ended with status $status, not 255"; }
[ -f "$scratch/one" ] || fail "the restore of a damaged set left no restored file"
message=$(grep -a -o -- '?ERROR - [^.]*\.' "$scratch/run.out" | head -n 1)
[ -n "$message" ] || { cat "$scratch/run.out"; fail "the restore of a damaged set showed no error message"; }
for text in "${!times[@]}"; do
  found=$(said "$text" -F "$message")
  [ "$found" -ge "${times[$text]}" ] ||
    fail "$text does not name \"$message\", with which a restore that keeps its wrong file ends"
done
echo "texts: a restore that keeps its wrong file ends in \"$message\", as each text says"

for text in "${!times[@]}"; do
  commands=$(grep -- 'minisign -V' "$text" || true)
  if grep -v -q -- ' -P ' <<<"$commands" && [ -n "$commands" ]; then
    fail "$text checks a minisign signature without the key itself on the command line (-P)"
  fi
done
echo "texts: every minisign command takes the key that README.md prints"
