#!/usr/bin/env bash
# The engine against its floors, in memory and on the disk, in one command:
#
#   bench/engine.sh [SIZES_MIB [RUNS]]   default: "256 1024", 7 rounds after a warm-up round
#
#   MEDIA="memory disk"  where to run: memory is /dev/shm (tmpfs, where syncs cost
#                        nothing), disk is /var/tmp (or BENCH_DISK)
#   SHARES="2 3 9"       the share counts
#   CPUS=N               everything on the first N processors (taskset)
#   BENCH_BEFORE=REV     also the program as it was at that commit
#   RESULTS=FILE         the CSV table (default: bench-results.csv in the current folder)
#
# In each group the commands run in rounds, each round starting one command
# further on. A ratio is the median over the rounds of ours over the best
# floor of the same round: wall time over the floor with the least wall time,
# processor time (user and system) over the floor with the least processor
# time. In memory the floors do not sync (the program's syncs are no-ops
# there); on the disk they are durable as the program is. The floors
# (bench/floors.cpp, 8 threads, blocks taken in turn):
#   memory: 256 KiB and 512 KiB blocks;
#   disk:   512 KiB blocks, fsync in parallel (parallel), write-back started
#           after every block (early) or after every 4 MiB a thread wrote
#           (early4m), then fsync in parallel; every one then syncs the folder.
# Two tables from two commits compare with bench/compare.sh A.csv B.csv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=${1:-256 1024}
runs=${2:-7}
media=${MEDIA:-memory disk}
shares=${SHARES:-2 3 9}
results=${RESULTS:-$PWD/bench-results.csv}

# shellcheck disable=SC1091  # bench/rounds.sh is checked on its own
. "$root/bench/rounds.sh"
# shellcheck disable=SC2119  # no packages beyond the project's own
prepare_bench
floors="$root/build-bench/bench_floors"
commit=$(git -C "$root" rev-parse --short HEAD)
pin=""
[ -z "${CPUS:-}" ] || pin="taskset -c 0-$((CPUS - 1))"
cpus=${CPUS:-$(nproc)}

scratch=$(mktemp -d /var/tmp/vastrel2-engine.XXXXXX)
trap 'rm -rf "$scratch" /dev/shm/vastrel2-engine.$$' EXIT
mkdir -p "$scratch/bin" "$scratch/before"
for n in $shares; do cp "$root/build-bench/vastrel2" "$scratch/bin/vastrel$n.exe"; done
if [ -n "${BENCH_BEFORE:-}" ]; then
  git -C "$root" worktree add -f -q "$scratch/before-tree" "$BENCH_BEFORE"
  # An older commit may have no presets: the release flags are given here.
  cmake -S "$scratch/before-tree" -B "$scratch/before-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$scratch/before-build" -j "$(nproc)" --target vastrel2 >/dev/null
  for n in $shares; do cp "$scratch/before-build/vastrel2" "$scratch/before/vastrel$n.exe"; done
  git -C "$root" worktree remove --force "$scratch/before-tree"
fi

# best_median FIGURES LABEL...: the median over rounds of the least figure
# (times or cpu) of those labels in each round.
best_median() {
  local figures=$1 i label best t
  shift
  local -n first=${figures}_$1
  local bests=()
  for i in "${!first[@]}"; do
    best=""
    for label in "$@"; do
      local -n b=${figures}_$label
      t=${b[i]}
      if [ -z "$best" ] || awk -v x="$t" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$t; fi
    done
    bests+=("$best")
  done
  median "${bests[@]}"
}

# cpu_median LABEL: the median of its processor times.
cpu_median() { local -n c=cpu_$1; median "${c[@]}"; }

[ -s "$results" ] || echo "commit,medium,size_mib,cpus,op,n,rounds,ours_wall,ours_cpu,floor_wall,floor_cpu,wall_ratio,cpu_ratio,before_wall,before_cpu,before_wall_ratio,before_cpu_ratio,peak_kib" >"$results"
rows=()

# record MEDIUM SIZE OP N FLOOR...: one row of the table and the CSV from the
# group just run.
record() {
  local medium=$1 size=$2 op=$3 n=$4
  shift 4
  local floor_wall floor_cpu wall_ratio cpu_ratio ours_cpu
  floor_wall=$(best_median times "$@")
  floor_cpu=$(best_median cpu "$@")
  wall_ratio=$(paired_best ours "$@")
  cpu_ratio=$(PAIRED_OF=cpu paired_best ours "$@")
  ours_cpu=$(cpu_median ours)
  local before_wall="" before_cpu="" before_wall_ratio="" before_cpu_ratio=""
  if [ -n "${BENCH_BEFORE:-}" ]; then
    # shellcheck disable=SC2154  # run_group sets seconds_<label> with eval
    before_wall=$seconds_before
    before_cpu=$(cpu_median before)
    before_wall_ratio=$(paired_best before "$@")
    before_cpu_ratio=$(PAIRED_OF=cpu paired_best before "$@")
  fi
  # shellcheck disable=SC2154  # run_group sets seconds_<label> and peak_<label> with eval
  echo "$commit,$medium,$size,$cpus,$op,$n,$runs,$seconds_ours,$ours_cpu,$floor_wall,$floor_cpu,$wall_ratio,$cpu_ratio,$before_wall,$before_cpu,$before_wall_ratio,$before_cpu_ratio,$peak_ours" >>"$results"
  rows+=("$(printf '%-6s %5d %-7s %d | %7.3f %7.3f | %7.3f %7.3f | %5sx %5sx | %7s %7s %6s %6s | %6d' \
    "$medium" "$size" "$op" "$n" "$seconds_ours" "$ours_cpu" "$floor_wall" "$floor_cpu" "$wall_ratio" "$cpu_ratio" \
    "${before_wall:--}" "${before_cpu:--}" "${before_wall_ratio:--}" "${before_cpu_ratio:--}" "$peak_ours")")
}

# floor_labels MEDIUM: the labels of that medium's floors.
floor_labels() { if [ "$1" = memory ]; then echo "mem256 mem512"; else echo "parallel early early4m"; fi; }
# add_floors MEDIUM OP CLEAN ARGS...: adds that medium's floors to the group.
add_floors() {
  local medium=$1 op=$2 clean=$3
  shift 3
  if [ "$medium" = memory ]; then
    add mem256 "$clean" "$pin env FLOOR_BLOCK=256 '$floors' $op $*"
    add mem512 "$clean" "$pin env FLOOR_BLOCK=512 '$floors' $op $*"
  else
    local mode
    for mode in parallel early early4m; do
      add "$mode" "$clean" "$pin env FLOOR_BLOCK=512 FLOOR_SYNC=$mode '$floors' $op $*"
    done
  fi
}

for medium in $media; do
  if [ "$medium" = memory ]; then base=/dev/shm/vastrel2-engine.$$; else base=${BENCH_DISK:-$scratch}/disk; fi
  for size in $sizes; do
    for n in $shares; do
      work="$base/$size-$n"
      mkdir -p "$work"
      # The input, a set and a restored file, or n members of a split beside it.
      need_kib=$(((n + 2) * size * 1024 + 65536))
      if [ "$(df --output=avail -k "$work" | tail -n 1)" -lt "$need_kib" ]; then
        echo "skipped: $medium $size MiB into $n, too little room in $work" >&2
        rm -rf "$work"
        continue
      fi
      in="$work/input"
      head -c "$((size * 1048576))" /dev/urandom >"$in"
      program="$scratch/bin/vastrel$n.exe"
      add ours "rm -f '$work'/input-s?.dat" "$pin '$program' '$in'"
      [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$work'/input-s?.dat" "$pin '$scratch/before/vastrel$n.exe' '$in'"
      add_floors "$medium" splitmt "rm -f '$work'/pads.*" "$n '$in' '$work/pads'"
      run_group
      # shellcheck disable=SC2046  # the labels are words
      record "$medium" "$size" split "$n" $(floor_labels "$medium")

      set_dir="$work/set"
      rm -f "$work"/pads.*
      make_set "$program" "$in" "$set_dir"
      add ours "rm -f '$set_dir/input'" "$pin '$program' '${members[0]}'"
      [ -z "${BENCH_BEFORE:-}" ] || add before "rm -f '$set_dir/input'" "$pin '$scratch/before/vastrel$n.exe' '${members[0]}'"
      add_floors "$medium" restoremt "rm -f '$set_dir/xor'" "'$set_dir/xor' ${members[*]}"
      run_group
      cmp -s "$set_dir/input" "$in" || { echo "restore gave wrong bytes" >&2; exit 1; }
      # shellcheck disable=SC2046  # the labels are words
      record "$medium" "$size" restore "$n" $(floor_labels "$medium")
      rm -rf "$work"
    done
  done
done

echo "commit $commit; medians of $runs rounds after a warm-up round; $cpus of $(nproc) processors; $(uname -srm)"
echo "memory: /dev/shm; disk: $(df --output=fstype "${BENCH_DISK:-$scratch}" | tail -n 1) under ${BENCH_DISK:-/var/tmp}"
echo "ratios: median over rounds of ours over the best floor of the round (wall; processor = user + system)"
echo "medium  MiB op      n |  ours s  ours p | floor s floor p |  wall   proc | before s  proc  wall/f proc/f | peak KiB"
printf '%s\n' "${rows[@]}"
echo "table: $results"
