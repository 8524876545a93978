# shellcheck shell=bash disable=SC2154
# The large-file run of bench/engine.sh, which sources this file in a shell
# of its own and calls run_large (not in CI: it writes about 13 GB). A
# sparse input of just over 4 GiB, with data at its start, middle and end,
# is split into 2 and restored; the restored file must hash as the input
# does, and the size report and the meter must read as they do for 64-bit
# sizes. bench/engine.sh sets root.
#
#   bench/engine.sh large [FOLDER]      default: a new folder under /var/tmp

fail() { echo "large-file run FAILED: $*" >&2; exit 1; }

# check_meter OUTPUT LABEL: the meter's half-way line once, its end twice
# (the meter's and the completion's).
check_meter() {
  [ "$(grep -a -o 'Processing...  50%' <<<"$1" | wc -l)" = 1 ] || fail "$2: the 50% line is not there once"
  [ "$(grep -a -o 'Processing... 100%' <<<"$1" | wc -l)" = 2 ] || fail "$2: 100% is not printed twice"
}

# run_large [FOLDER]: the run, in FOLDER or in a new folder under /var/tmp.
run_large() {
  [ $# -le 1 ] || { echo "usage: bench/engine.sh large [FOLDER]" >&2; exit 2; }
  "$root/scripts/build.sh" >/dev/null
  local program="$root/build/vastrel2" size offset hash split_output restore_output members
  # work is global: the EXIT trap, after this function, removes it.
  if [ -n "${1:-}" ]; then
    work=$1
    mkdir -p "$work"
    trap 'rm -f "$work"/input "$work"/input-s?.dat "$work"/original' EXIT
  else
    work=$(mktemp -d /var/tmp/vastrel2-large.XXXXXX)
    trap 'rm -rf "$work"' EXIT
  fi

  size=$(((1 << 32) + (1 << 20) + 3)) # 4 GiB + 1 MiB + 3 bytes
  truncate -s "$size" "$work/input"
  for offset in 0 $((size / 2)) $((size - 16)); do
    printf 'vastrel2 marker!' | dd of="$work/input" bs=1 seek="$offset" conv=notrunc status=none
  done
  hash=$(sha256sum <"$work/input" | cut -d' ' -f1)

  echo "split of $size bytes..."
  split_output=$(cd "$work" && "$program" input </dev/null) || fail "split exit status $?"
  grep -a -q "^File size = 4097 MB ($size bytes)$" <<<"$split_output" || fail "split size report"
  grep -a -q "Split file completed." <<<"$split_output" || fail "split did not complete"
  check_meter "$split_output" split

  mv "$work/input" "$work/original"
  members=("$work"/input-s?.dat)
  [ ${#members[@]} = 2 ] || fail "expected 2 share files"
  echo "restore from ${members[0]##*/}..."
  restore_output=$(cd "$work" && "$program" "${members[0]##*/}" </dev/null) || fail "restore exit status $?"
  grep -a -q "^File size = 4097 MB ($((size + 2)) bytes)$" <<<"$restore_output" || fail "restore size report"
  grep -a -q "Restore file completed." <<<"$restore_output" || fail "restore did not complete"
  check_meter "$restore_output" restore
  [ "$(sha256sum <"$work/input" | cut -d' ' -f1)" = "$hash" ] || fail "restored file hashes differently"
  echo "large-file run passed: $size bytes split and restored, sha256 $hash"
}
