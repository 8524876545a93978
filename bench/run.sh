#!/usr/bin/env bash
# Times the split and the restore against their floors and against gfsplit /
# gfcombine, in one run on one machine, and prints one table.
#
#   bench/run.sh [SIZE_MIB [RUNS]]      default: 256 MiB inputs, median of 5 runs
#
# Inputs: SIZE_MIB of random bytes and of zeros, in $BENCH_DIR (default a new
# folder under /var/tmp, removed at the end). The commands compared are run
# in rounds, one after the other, after one warm-up round; every time is the
# median over the rounds, every ratio the median of the ratios within a
# round. Before each run the outputs of the last one are removed and the page
# cache is synced, not dropped: all runs read warm inputs alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${2:-5}

"$root/scripts/install-deps.sh"
for package in libgfshare-bin time; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || {
    [ "$(id -u)" -eq 0 ] && sudo_cmd="" || sudo_cmd=sudo
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$package" ||
      { $sudo_cmd apt-get update && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$package"; }
  }
done
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVASTREL2_TESTS=OFF -DVASTREL2_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target vastrel2 bench_floors >/dev/null

work=${BENCH_DIR:-$(mktemp -d /var/tmp/vastrel2-bench.XXXXXX)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for n in 2 3 9; do cp "$root/build-bench/vastrel2" "$work/bin/vastrel$n.exe"; done
floors="$root/build-bench/bench_floors"
gnu_time=/usr/bin/time

# The commands of one group, timed in rounds: each round runs every command
# once, in order, so that the machine's drifts reach all of them alike.
labels=() cleans=() commands=()
add() { labels+=("$1"); cleans+=("$2"); commands+=("$3"); }

# run_group: fills seconds_<label> (median), peak_<label> (largest KiB) and
# times_<label> (one figure a round) for every command added, then clears
# the group.
run_group() {
  local i k label
  for label in "${labels[@]}"; do eval "times_$label=()"; eval "peak_$label=0"; done
  for ((i = 0; i <= runs; i++)); do
    for k in "${!commands[@]}"; do
      label=${labels[k]}
      eval "${cleans[k]}"
      sync
      eval "$gnu_time -f '%e %M' -o '$work/time' ${commands[k]}" </dev/null >/dev/null 2>&1
      read -r seconds kib < <(tail -n 1 "$work/time")
      ((i == 0)) && continue  # the warm-up round
      eval "times_$label+=($seconds)"
      eval "if ((kib > peak_$label)); then peak_$label=$kib; fi"
    done
  done
  for label in "${labels[@]}"; do eval "seconds_$label=\$(median \"\${times_$label[@]}\")"; done
  labels=() cleans=() commands=()
}

median() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 }
  END { printf "%.3f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }

# paired A B: the median over rounds of A's time over B's in the same round.
paired() {
  local -n a=times_$1 b=times_$2
  local ratios=() i
  for i in "${!a[@]}"; do ratios+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.4f", (y > 0 ? x / y : 0) }')"); done
  printf '%.2f' "$(median "${ratios[@]}")"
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
    add split "rm -f '$input_dir'/input-s?.dat" "'$program' '$in'"
    add split_floor "rm -f '$input_dir'/pads.*" "'$floors' split $n '$in' '$input_dir/pads'"
    add io_floor "rm -f '$input_dir'/io.*" "'$floors' io $n '$in' '$input_dir/io'"
    add gfsplit "rm -f '$input_dir'/gf.*" "gfsplit -m $n -n $n '$in' '$input_dir/gf'"
    run_group
    rows+=("$(printf '%-7s %-6s %d | %6.3f  %6.3f %6.3f | %5s %5s | %7.3f %6sx | %5d %5d' \
      split "$kind" "$n" "$seconds_split" "$seconds_split_floor" "$seconds_io_floor" \
      "$(paired split split_floor)" "$(paired split io_floor)" \
      "$seconds_gfsplit" "$(paired gfsplit split)" "$peak_split" "$peak_gfsplit")")

    # A share set beside a base name that is free, for the restores.
    set_dir="$work/set-$kind-$n"
    mkdir -p "$set_dir"
    rm -f "$input_dir"/input-s?.dat
    "$program" "$in" </dev/null >/dev/null
    mv "$input_dir"/input-s?.dat "$set_dir/"
    members=("$set_dir"/input-s?.dat)
    add restore "rm -f '$set_dir/input'" "'$program' '${members[0]}'"
    add restore_floor "rm -f '$set_dir/xor'" "'$floors' restore '$set_dir/xor' ${members[*]}"
    add gfcombine "rm -f '$set_dir/gf'" "gfcombine -o '$set_dir/gf' '$input_dir'/gf.*"
    run_group
    cmp -s "$set_dir/input" "$in" || { echo "restore gave wrong bytes" >&2; exit 1; }
    rows+=("$(printf '%-7s %-6s %d | %6.3f  %6.3f %6s | %5s %5s | %7.3f %6sx | %5d %5d' \
      restore "$kind" "$n" "$seconds_restore" "$seconds_restore_floor" "-" \
      "$(paired restore restore_floor)" "-" \
      "$seconds_gfcombine" "$(paired gfcombine restore)" "$peak_restore" "$peak_gfcombine")")
    rm -rf "$set_dir" "$input_dir"/io.* "$input_dir"/pads.* "$input_dir"/gf.*
  done
  rm -rf "$input_dir"
done

echo "inputs: $size_mib MiB in $work; medians of $runs rounds after a warm-up round; $(nproc) cores; $(uname -srm)"
echo "seconds are medians; ratios are medians of the ratios within each round"
echo "op      input  n | ours s  floor  io flr | /flr /ioflr | peer s  peer/ours | peak KiB: ours peer"
printf '%s\n' "${rows[@]}"
