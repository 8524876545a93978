#!/usr/bin/env bash
# Times the split and the restore against their floors, against themselves
# without syncs, against gfsplit / gfcombine and, when asked, against an
# earlier commit, in one run on one machine, and prints one table.
#
#   bench/run.sh [SIZE_MIB [RUNS]]      default: 256 MiB inputs, median of 5 runs
#
#   BENCH_DIR=...      where the inputs and outputs go (default: a new folder
#                      under /var/tmp, on the machine's real disk)
#   BENCH_BEFORE=REV   also time the program as it was at that commit
#
# Inputs: SIZE_MIB of random bytes and of zeros. The commands compared are
# run in rounds, one after the other, after one warm-up round; every time is
# the median over the rounds, every ratio the median of the ratios within a
# round. Before each run the outputs of the last one are removed and the
# page cache is synced, not dropped: all runs read warm inputs alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-5}

# shellcheck disable=SC1091  # bench/rounds.sh is checked on its own
. "$root/bench/rounds.sh"
prepare_bench libgfshare-bin eatmydata

work=${BENCH_DIR:-$(mktemp -d /var/tmp/vastrel2-bench.XXXXXX)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/before"
for n in 2 3 9; do cp "$root/build-bench/vastrel2" "$work/bin/vastrel$n.exe"; done
if [ -n "${BENCH_BEFORE:-}" ]; then
  git -C "$root" worktree add -f -q "$work/before/tree" "$BENCH_BEFORE"
  # An older commit may have no presets: the release flags are given here.
  cmake -S "$work/before/tree" -B "$work/before/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/before/build" -j "$(nproc)" --target vastrel2 >/dev/null
  for n in 2 3 9; do cp "$work/before/build/vastrel2" "$work/before/vastrel$n.exe"; done
  git -C "$root" worktree remove --force "$work/before/tree"
fi
floors="$root/build-bench/bench_floors"

# The same on one processor: the program then runs one worker, against the
# one-thread floor.
single() { printf 'taskset -c %s %s' "$(taskset -pc $$ | awk -F': ' '{ split($2, c, "[,-]"); print c[1] }')" "$1"; }

before_ratio() { if [ -n "${BENCH_BEFORE:-}" ]; then paired before "$1"; else printf -- '-'; fi; }

# row OP KIND N PEER: one line of the table from the group just run.
row() {
  # shellcheck disable=SC2154  # run_group sets seconds_<label> and peak_<label> with eval
  printf '%-7s %-6s %d | %6.3f %6.3f %5s | %6.3f %6.3f %5s | %6.3f %5s | %7.3f %6sx | %6sx | %5d' \
    "$1" "$2" "$3" "$seconds_ours" "$seconds_nosync" "$(paired ours nosync)" \
    "$seconds_one" "$seconds_floor" "$(paired one floor)" \
    "$seconds_floormt" "$(paired nosync floormt)" \
    "$(eval echo "\$seconds_$4")" "$(paired "$4" nosync)" "$(before_ratio ours)" "$peak_ours"
}

rows=()
for kind in random zeros; do
  input_dir="$work/$kind"
  mkdir -p "$input_dir"
  if [ "$kind" = random ]; then source=/dev/urandom; else source=/dev/zero; fi
  head -c "$((size_mib * 1048576))" "$source" >"$input_dir/input"

  for n in 2 3 9; do
    program="$work/bin/vastrel$n.exe"
    in="$input_dir/input"
    add ours "rm -f '$input_dir'/input-s?.dat" "'$program' '$in'"
    add nosync "rm -f '$input_dir'/input-s?.dat" "eatmydata '$program' '$in'"
    add one "rm -f '$input_dir'/input-s?.dat" "$(single "eatmydata '$program' '$in'")"
    add floor "rm -f '$input_dir'/pads.*" "$(single "'$floors' split $n '$in' '$input_dir/pads'")"
    add floormt "rm -f '$input_dir'/pads.*" "'$floors' splitmt $n '$in' '$input_dir/pads'"
    add gfsplit "rm -f '$input_dir'/gf.*" "gfsplit -m $n -n $n '$in' '$input_dir/gf'"
    [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$input_dir'/input-s?.dat" "'$work/before/vastrel$n.exe' '$in'"
    run_group
    rows+=("$(row split "$kind" "$n" gfsplit)")

    # A share set beside a base name that is free, for the restores.
    set_dir="$work/set-$kind-$n"
    make_set "$program" "$in" "$set_dir"
    add ours "rm -f '$set_dir/input'" "'$program' '${members[0]}'"
    add nosync "rm -f '$set_dir/input'" "eatmydata '$program' '${members[0]}'"
    add one "rm -f '$set_dir/input'" "$(single "eatmydata '$program' '${members[0]}'")"
    add floor "rm -f '$set_dir/xor'" "$(single "'$floors' restore '$set_dir/xor' ${members[*]}")"
    add floormt "rm -f '$set_dir/xor'" "'$floors' restoremt '$set_dir/xor' ${members[*]}"
    add gfcombine "rm -f '$set_dir/gf'" "gfcombine -o '$set_dir/gf' '$input_dir'/gf.*"
    [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$set_dir/input'" "'$work/before/vastrel$n.exe' '${members[0]}'"
    run_group
    cmp -s "$set_dir/input" "$in" || { echo "restore gave wrong bytes" >&2; exit 1; }
    rows+=("$(row restore "$kind" "$n" gfcombine)")
    rm -rf "$set_dir" "$input_dir"/pads.* "$input_dir"/gf.*
  done
  rm -rf "$input_dir"
done

echo "inputs: $size_mib MiB in $work ($(df --output=fstype "$work" | tail -n 1)); medians of $runs rounds after a warm-up round; $(nproc) cores; $(uname -srm)"
echo "seconds are medians; ratios are medians of the ratios within each round; nosync is ours under eatmydata"
echo "ours/nosync is the cost of the syncs; the floors do not sync, so they are compared with nosync runs:"
echo "one is nosync on one processor (one worker) against floor1, the one-thread floor on that processor;"
echo "nosync on every processor against floormt, the threaded floor"
echo "op      input  n |  ours  nosync  sync |    one floor1  /fl1 | flrmt /flmt | peer s  peer/nosync | before/ours | peak KiB"
printf '%s\n' "${rows[@]}"
