#!/usr/bin/env bash
# Times the program as users run it, syncs included, against durable
# floors: the threaded floor's writes made durable three ways (fsync one
# file after another; fsync in parallel; early write-back of every block,
# then fsync in parallel), each followed by a sync of the folder.
#
#   bench/durable.sh [SIZE_MIB [RUNS]]     default: 256 MiB, 3 rounds after a warm-up
#
#   SHARES="2 3 9"     the share counts to time
#   CPUS=N             run everything on the first N processors (taskset)
#   BENCH_DIR=...      where the inputs and outputs go (default: under /var/tmp)
#   BENCH_BEFORE=REV   also time the program as it was at that commit
#
# Every ratio is paired within a round: ours over the best durable floor of
# that round. The peer (gfsplit / gfcombine at n-of-n) does not sync.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-3}
shares=${SHARES:-2 3 9}

# shellcheck disable=SC1091  # bench/rounds.sh is checked on its own
. "$root/bench/rounds.sh"
prepare_bench libgfshare-bin

work=${BENCH_DIR:-$(mktemp -d /var/tmp/vastrel2-durable.XXXXXX)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for n in $shares; do cp "$root/build-bench/vastrel2" "$work/bin/vastrel$n.exe"; done
if [ -n "${BENCH_BEFORE:-}" ]; then
  git -C "$root" worktree add -f -q "$work/before-tree" "$BENCH_BEFORE"
  # An older commit may have no presets: the release flags are given here.
  cmake -S "$work/before-tree" -B "$work/before-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/before-build" -j "$(nproc)" --target vastrel2 >/dev/null
  mkdir -p "$work/before"
  for n in $shares; do cp "$work/before-build/vastrel2" "$work/before/vastrel$n.exe"; done
  git -C "$root" worktree remove --force "$work/before-tree"
fi
floors="$root/build-bench/bench_floors"
pin=""
[ -z "${CPUS:-}" ] || pin="taskset -c 0-$((CPUS - 1))"

# row OP N PEER: one line of the table from the group just run.
row() {
  local peer="      -        -" before="    -"
  [ -z "${BENCH_BEFORE:-}" ] || before="$(paired before ours)x"
  [ "$2" -ne 2 ] || peer=$(printf '%7.2f %7sx' "$(eval echo "\$seconds_$3")" "$(paired "$3" ours)")
  # shellcheck disable=SC2154  # run_group sets seconds_<label> and peak_<label> with eval
  printf '%-7s %d | %7.2f %7.2f %7.2f %7.2f | %8sx | %s | %11s | %5d' "$1" "$2" \
    "$seconds_ours" "$seconds_serial" "$seconds_parallel" "$seconds_early" \
    "$(paired_best ours serial parallel early)" "$peer" "$before" "$peak_ours"
}

in="$work/input"
head -c "$((size_mib * 1048576))" /dev/urandom >"$in"
rows=()
for n in $shares; do
  program="$work/bin/vastrel$n.exe"
  add ours "rm -f '$work'/input-s?.dat" "$pin '$program' '$in'"
  [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$work'/input-s?.dat" "$pin '$work/before/vastrel$n.exe' '$in'"
  for mode in serial parallel early; do
    add "$mode" "rm -f '$work'/pads.*" "$pin env FLOOR_SYNC=$mode '$floors' splitmt $n '$in' '$work/pads'"
  done
  # The peer only at 2-of-2, where its target stands: at 9 it takes minutes.
  [ "$n" -ne 2 ] || add gfsplit "rm -f '$work'/gf.*" "$pin gfsplit -m $n -n $n '$in' '$work/gf'"
  run_group
  rows+=("$(row split "$n" gfsplit)")

  set_dir="$work/set-$n"
  rm -f "$work"/pads.*
  make_set "$program" "$in" "$set_dir"
  add ours "rm -f '$set_dir/input'" "$pin '$program' '${members[0]}'"
  [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$set_dir/input'" "$pin '$work/before/vastrel$n.exe' '${members[0]}'"
  for mode in serial parallel early; do
    add "$mode" "rm -f '$set_dir/xor'" "$pin env FLOOR_SYNC=$mode '$floors' restoremt '$set_dir/xor' ${members[*]}"
  done
  [ "$n" -ne 2 ] || add gfcombine "rm -f '$set_dir/gf'" "$pin gfcombine -o '$set_dir/gf' '$work'/gf.*"
  run_group
  cmp -s "$set_dir/input" "$in" || { echo "restore gave wrong bytes" >&2; exit 1; }
  rows+=("$(row restore "$n" gfcombine)")
  rm -rf "$set_dir" "$work"/gf.*
done

echo "input: $size_mib MiB of random bytes in $work ($(df --output=fstype "$work" | tail -n 1)); medians of $runs rounds after a warm-up round; ${CPUS:-$(nproc)} of $(nproc) processors; $(uname -srm)"
echo "seconds are medians; ours/best is the median over rounds of ours over the best durable floor of the round"
echo "op      n |    ours  serial parallel  early | ours/best |  peer s peer/ours | before/ours | peak KiB"
printf '%s\n' "${rows[@]}"
