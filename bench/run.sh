#!/usr/bin/env bash
# Times the split and the restore against their floors and against gfsplit /
# gfcombine, in one run on one machine, and prints one table.
#
#   bench/run.sh [SIZE_MIB [RUNS]]      default: 256 MiB inputs, median of 5 runs
#
# Inputs: SIZE_MIB of random bytes and of zeros, in $BENCH_DIR (default a new
# folder under /var/tmp, removed at the end). Every figure is the median of
# RUNS timed runs after one warm-up run; before each run the outputs of the
# last one are removed and the page cache is synced, not dropped: all runs
# read warm inputs and write through the cache alike.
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
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVASTREL2_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target vastrel2 bench_floors >/dev/null

work=${BENCH_DIR:-$(mktemp -d /var/tmp/vastrel2-bench.XXXXXX)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for n in 2 3 9; do cp "$root/build-bench/vastrel2" "$work/bin/vastrel$n.exe"; done
floors="$root/build-bench/bench_floors"
gnu_time=/usr/bin/time

# measure CLEAN COMMAND...: runs COMMAND 1 + RUNS times, CLEAN before each;
# prints the median elapsed seconds and the largest peak resident KiB.
measure() {
  local clean=$1; shift
  local times=() peak=0
  for ((i = 0; i <= runs; i++)); do
    eval "$clean"
    sync
    "$gnu_time" -f "%e %M" -o "$work/time" "$@" </dev/null >/dev/null 2>&1
    read -r seconds kib < <(tail -n 1 "$work/time")
    ((i == 0)) && continue
    times+=("$seconds")
    ((kib > peak)) && peak=$kib
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v peak="$peak" '{ t[NR] = $1 }
    END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.3f %d\n", m, peak }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

rows=()
for kind in random zeros; do
  input_dir="$work/$kind"
  mkdir -p "$input_dir"
  if [ "$kind" = random ]; then source=/dev/urandom; else source=/dev/zero; fi
  head -c "$((size_mib * 1048576))" "$source" >"$input_dir/input"

  for n in 2 3 9; do
    program="$work/bin/vastrel$n.exe"
    split=($(measure "rm -f '$input_dir'/input-s?.dat" "$program" "$input_dir/input"))
    io_floor=($(measure "rm -f '$input_dir'/io.*" "$floors" io "$n" "$input_dir/input" "$input_dir/io"))
    split_floor=($(measure "rm -f '$input_dir'/pads.*" "$floors" split "$n" "$input_dir/input" "$input_dir/pads"))
    peer_split=($(measure "rm -f '$input_dir'/gf.*" gfsplit -m "$n" -n "$n" "$input_dir/input" "$input_dir/gf"))

    # A share set beside a base name that is free, for the restores.
    set_dir="$work/set-$kind-$n"
    mkdir -p "$set_dir"
    rm -f "$input_dir"/input-s?.dat
    "$program" "$input_dir/input" </dev/null >/dev/null
    mv "$input_dir"/input-s?.dat "$set_dir/"
    members=("$set_dir"/input-s?.dat)
    restore=($(measure "rm -f '$set_dir/input'" "$program" "${members[0]}"))
    cmp -s "$set_dir/input" "$input_dir/input" || { echo "restore gave wrong bytes" >&2; exit 1; }
    restore_floor=($(measure "rm -f '$set_dir/xor'" "$floors" restore "$set_dir/xor" "${members[@]}"))
    peer_restore=($(measure "rm -f '$set_dir/gf'" gfcombine -o "$set_dir/gf" "$input_dir"/gf.*))
    rm -f "$input_dir"/io.* "$input_dir"/pads.* "$set_dir/xor" "$set_dir/gf"

    rows+=("$(printf '%-7s %-7s %2d | %7.3f %7.3f %7.3f %5s %5s | %8.3f %6sx | %6d %6d' \
      split "$kind" "$n" "${split[0]}" "${split_floor[0]}" "${io_floor[0]}" \
      "$(ratio "${split[0]}" "${split_floor[0]}")" "$(ratio "${split[0]}" "${io_floor[0]}")" \
      "${peer_split[0]}" "$(ratio "${peer_split[0]}" "${split[0]}")" "${split[1]}" "${peer_split[1]}")")
    rows+=("$(printf '%-7s %-7s %2d | %7.3f %7.3f %7s %5s %5s | %8.3f %6sx | %6d %6d' \
      restore "$kind" "$n" "${restore[0]}" "${restore_floor[0]}" "-" \
      "$(ratio "${restore[0]}" "${restore_floor[0]}")" "-" \
      "${peer_restore[0]}" "$(ratio "${peer_restore[0]}" "${restore[0]}")" "${restore[1]}" "${peer_restore[1]}")")
    rm -rf "$set_dir"
  done
  rm -rf "$input_dir"
done

echo "inputs: $size_mib MiB; medians of $runs runs after a warm-up; $(nproc) cores; $(uname -srm)"
echo "op      input    n | seconds   floor  ioflr  /flr /ioflr |   peer s  speedup | KiB peak  peer"
printf '%s\n' "${rows[@]}"
