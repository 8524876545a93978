#!/usr/bin/env bash
# The benchmark in one command: the split and the restore against their
# floors, in memory and on the disk, each measured row then held against the
# committed ratios (bench/ratios.csv); and the file systems' and the
# large-file runs. Not part of the test command.
#
#   bench/engine.sh [SIZES_MIB [RUNS]]   default: "256 1024", 7 rounds after a warm-up round
#   bench/engine.sh check RESULTS.csv    that table's rows against the committed ratios
#   bench/engine.sh compare A.csv B.csv  two tables (two commits, two days, or the committed
#                                        ratios and a run) side by side
#   bench/engine.sh update RESULTS.csv   the committed ratios replaced by that table's rows
#   bench/engine.sh filesystems          (as root) the durable split at several block sizes on
#                                        the disk, ext4, xfs, btrfs, exFAT and sshfs, each made
#                                        for the run (bench/filesystems.sh, with its settings)
#   bench/engine.sh large [FOLDER]       a sparse file of just over 4 GiB split and restored
#                                        (bench/large.sh; writes about 13 GB)
#
#   MEDIA="memory disk"  where to run: memory is /dev/shm (tmpfs, where syncs cost
#                        nothing), disk is /var/tmp (or BENCH_DISK)
#   SHARES="2 3 9"       the share counts
#   CPUS=N               everything on the first N processors this script may use (taskset)
#   BENCH_BEFORE=REV     also the program as it was at that commit, in the same rounds
#   RESULTS=FILE         the CSV table the rows are added to (default ./bench-results.csv)
#   RATIOS=FILE          the committed ratios (default bench/ratios.csv)
#   TOLERANCE=PERCENT    instead of the tolerance the committed ratios' header states
#   JOBS=N               build jobs (default 6)
#   READ_BACK=0          floors that do not read their outputs back (default 1: they
#                        do, as the program does before it completes)
#   ROUNDS_LOG=FILE      every round's figures of every group added to FILE
#
# Exit status: 0 when every row is within the tolerance, 3 when a row
# regressed, any other non-zero status when the run itself failed.
#
# In each group the commands run in rounds, each round starting one command
# further on. A ratio is the median over the rounds of ours over the best
# floor in the same round, the best floor being the one of least median:
# wall time over the floor of least median wall time, processor time (user
# and system) over the floor of least median processor time. In memory the floors do not sync (the program's syncs are no-ops
# there); on the disk they are durable as the program is. The floors
# (bench/floors.cpp, 8 threads, blocks taken in turn):
#   memory: 256 KiB and 512 KiB blocks;
#   disk:   512 KiB blocks, fsync in parallel (parallel), write-back started
#           after every block (early) or after every 4 MiB a thread wrote
#           (early4m), then fsync in parallel; every one then syncs the folder.
#   Each then reads its outputs back (READ_BACK=1, the default): their cached
#   pages dropped, every block read by its threads and folded, as the
#   program reads back what it wrote before it says it completed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
floors="$root/build-bench/bench_floors"
ratios_file=${RATIOS:-$root/bench/ratios.csv}
jobs=${JOBS:-6}
regressed_status=3
csv_header="commit,medium,size_mib,cpus,op,n,rounds,ours_wall,ours_cpu,floor_wall,floor_cpu,wall_ratio,cpu_ratio,before_wall,before_cpu,before_wall_ratio,before_cpu_ratio,peak_kib"

# --- the build ---------------------------------------------------------------

# build_before REV: the program as it was at REV, copied to
# $scratch/before/vastrelN.exe for every share count.
build_before() {
  local tree="$scratch/before-tree" n
  mkdir -p "$tree" "$scratch/before"
  git -C "$root" archive "$1" | tar -x -C "$tree"
  # An older commit may have no presets: the release flags are given here.
  cmake -S "$tree" -B "$scratch/before-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$scratch/before-build" -j "$jobs" --target vastrel2 >/dev/null
  for n in $shares; do cp "$scratch/before-build/vastrel2" "$scratch/before/vastrel$n.exe"; done
  rm -rf "$tree"
}

# --- processors ----------------------------------------------------------------

# allowed_processors: the processors this script may run on, one a line.
allowed_processors() {
  awk '/^Cpus_allowed_list/ {
    count = split($2, parts, ",")
    for (i = 1; i <= count; i++) {
      ends = split(parts[i], range, "-")
      for (c = range[1]; c <= range[ends]; c++) print c
    }
  }' /proc/self/status
}

# set_pinning: pin (the taskset prefix of every command) and cpus (how many
# processors the commands run on) from CPUS.
set_pinning() {
  cpus=$(nproc)
  pin=""
  [ -n "${CPUS:-}" ] || return 0
  [ "$CPUS" -le "$cpus" ] || { echo "CPUS=$CPUS, but only $cpus processors are allowed here" >&2; exit 2; }
  cpus=$CPUS
  pin="taskset -c $(allowed_processors | head -n "$CPUS" | paste -sd,)"
}

# --- rounds --------------------------------------------------------------------

# time_once K: runs command K of the group once after its clean-up and a
# sync; $scratch/time then holds its wall, user and system seconds and peak
# KiB.
time_once() {
  eval "${cleans[$1]}"
  sync
  eval "'$floors' time '$scratch/time' ${commands[$1]}" </dev/null >/dev/null 2>&1
}

# keep_figures LABEL WALL PROCESSOR KIB: one timed run's figures.
keep_figures() {
  eval "times_$1+=($2)"
  eval "cpu_$1+=($3)"
  eval "if (($4 > peak_$1)); then peak_$1=$4; fi"
}

# run_group: fills seconds_<label> (median), peak_<label> (largest KiB),
# times_<label> (wall seconds, one figure a round) and cpu_<label>
# (processor seconds, user and system, one a round) for every command
# added, then clears the group.
run_group() {
  local label
  for label in "${labels[@]}"; do eval "times_$label=()"; eval "cpu_$label=()"; eval "peak_$label=0"; done
  run_rounds "$runs"
  for label in "${labels[@]}"; do eval "seconds_$label=\$(median \"\${times_${label}[@]}\")"; done
  [ -z "${ROUNDS_LOG:-}" ] || log_rounds
  labels=() cleans=() commands=()
}

# log_rounds: every figure of the group just run, a label a line (wall
# seconds, then processor seconds), added to ROUNDS_LOG: the rounds behind
# its medians, for a row whose ratio needs a second look.
log_rounds() {
  local label
  # shellcheck disable=SC2154  # set by the caller, for this group
  echo "# $group_name" >>"$ROUNDS_LOG"
  for label in "${labels[@]}"; do
    local -n w=times_$label c=cpu_$label
    echo "$label wall ${w[*]}" >>"$ROUNDS_LOG"
    echo "$label proc ${c[*]}" >>"$ROUNDS_LOG"
  done
}

# best_floor FIGURES LABEL...: the label of those floors whose median
# figure (times or cpu) is least: the best floor of the group. Chosen by its
# median, not by the least of the floors in each round: on a disk whose runs
# spread, the least of three runs is biased low, and a ratio over it biased
# high.
best_floor() {
  local figures=$1 label best="" best_figure="" t
  shift
  for label in "$@"; do
    local -n f=${figures}_$label
    t=$(median "${f[@]}")
    if [ -z "$best" ] || awk -v x="$t" -v y="$best_figure" 'BEGIN { exit !(x < y) }'; then
      best=$label best_figure=$t
    fi
  done
  echo "$best"
}

# best_median FIGURES LABEL...: the median figure of the best floor.
best_median() {
  local best
  best=$(best_floor "$@")
  local -n b=${1}_$best
  median "${b[@]}"
}

# paired_best A B...: the median over rounds of A's time over the best
# floor's time in the same round. With PAIRED_OF=cpu, of processor times.
paired_best() {
  local figures=${PAIRED_OF:-times}
  local -n a=${figures}_$1
  shift
  local best
  best=$(best_floor "$figures" "$@")
  local -n b=${figures}_$best
  local ratios=() i
  for i in "${!a[@]}"; do
    ratios+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.4f", (y > 0 ? x / y : 0) }')")
  done
  printf '%.2f' "$(median "${ratios[@]}")"
}

# cpu_median LABEL: the median of its processor times.
cpu_median() { local -n c=cpu_$1; median "${c[@]}"; }

# --- one share count ---------------------------------------------------------

# floor_labels MEDIUM: the labels of that medium's floors.
floor_labels() { if [ "$1" = memory ]; then echo "mem256 mem512"; else echo "parallel early early4m"; fi; }

# add_floors MEDIUM OP CLEAN ARGS...: adds that medium's floors to the group.
add_floors() {
  local medium=$1 op=$2 clean=$3 mode
  shift 3
  if [ "$medium" = memory ]; then
    add mem256 "$clean" "$pin env FLOOR_BLOCK=256 FLOOR_READ_BACK=${READ_BACK:-1} '$floors' $op $*"
    add mem512 "$clean" "$pin env FLOOR_BLOCK=512 FLOOR_READ_BACK=${READ_BACK:-1} '$floors' $op $*"
    return
  fi
  for mode in parallel early early4m; do
    add "$mode" "$clean" "$pin env FLOOR_BLOCK=512 FLOOR_SYNC=$mode FLOOR_READ_BACK=${READ_BACK:-1} '$floors' $op $*"
  done
}

# add_programs N CLEAN ARG: ours (and before) with that argument.
add_programs() {
  add ours "$2" "$pin '$scratch/bin/vastrel$1.exe' '$3'"
  [ -z "${BENCH_BEFORE:-}" ] || add before "$2" "$pin '$scratch/before/vastrel$1.exe' '$3'"
}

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
  echo "$commit,$medium,$size,$cpus,$op,$n,$runs,$seconds_ours,$ours_cpu,$floor_wall,$floor_cpu,$wall_ratio,$cpu_ratio,$before_wall,$before_cpu,$before_wall_ratio,$before_cpu_ratio,$peak_ours" >>"$run_csv"
  rows+=("$(printf '%-6s %5d %-7s %d | %7.3f %7.3f | %7.3f %7.3f | %5sx %5sx | %7s %7s %6s %6s | %6d' \
    "$medium" "$size" "$op" "$n" "$seconds_ours" "$ours_cpu" "$floor_wall" "$floor_cpu" "$wall_ratio" "$cpu_ratio" \
    "${before_wall:--}" "${before_cpu:--}" "${before_wall_ratio:--}" "${before_cpu_ratio:--}" "$peak_ours")")
}

# time_split MEDIUM SIZE N WORK: the split of WORK/input against the floors.
time_split() {
  local medium=$1 size=$2 n=$3 work=$4
  add_programs "$n" "rm -f '$work'/input-s?.dat" "$work/input"
  add_floors "$medium" splitmt "rm -f '$work'/pads.*" "$n '$work/input' '$work/pads'"
  group_name="$medium $size split $n" run_group
  # shellcheck disable=SC2046  # the labels are words
  record "$medium" "$size" split "$n" $(floor_labels "$medium")
  rm -f "$work"/pads.*
}

# make_set N WORK: splits WORK/input and moves the share files into
# WORK/set, beside a base name that is free for the restores; sets members
# to them.
make_set() {
  mkdir -p "$2/set"
  rm -f "$2"/input-s?.dat
  "$scratch/bin/vastrel$1.exe" "$2/input" </dev/null >/dev/null
  mv "$2"/input-s?.dat "$2/set/"
  members=("$2"/set/input-s?.dat)
}

# time_restore MEDIUM SIZE N WORK: the restore of a set of WORK/input
# against the floors; the restored bytes must be the input's.
time_restore() {
  local medium=$1 size=$2 n=$3 work=$4 set_dir=$4/set
  make_set "$n" "$work"
  add_programs "$n" "rm -f '$set_dir/input'" "${members[0]}"
  add_floors "$medium" restoremt "rm -f '$set_dir/xor'" "'$set_dir/xor' ${members[*]}"
  group_name="$medium $size restore $n" run_group
  cmp -s "$set_dir/input" "$work/input" || { echo "restore gave wrong bytes" >&2; exit 1; }
  # shellcheck disable=SC2046  # the labels are words
  record "$medium" "$size" restore "$n" $(floor_labels "$medium")
}

# has_room WORK SIZE N: whether WORK holds the input, a set and a restored
# file, or n members of a split beside it.
has_room() {
  local need_kib=$((($3 + 2) * $2 * 1024 + 65536))
  [ "$(df --output=avail -k "$1" | tail -n 1)" -ge "$need_kib" ]
}

# time_group MEDIUM SIZE N: the split and the restore of one input.
time_group() {
  local medium=$1 size=$2 n=$3 work
  work="$(medium_base "$medium")/$size-$n"
  mkdir -p "$work"
  if ! has_room "$work" "$size" "$n"; then
    echo "skipped: $medium $size MiB into $n, too little room in $work" >&2
    rm -rf "$work"
    return
  fi
  head -c "$((size * 1048576))" /dev/urandom >"$work/input"
  time_split "$medium" "$size" "$n" "$work"
  time_restore "$medium" "$size" "$n" "$work"
  rm -rf "$work"
}

# medium_base MEDIUM: the folder the groups of that medium work in.
medium_base() { if [ "$1" = memory ]; then echo "$shm_base"; else echo "$disk_base"; fi; }

# --- the run -------------------------------------------------------------------

# make_scratch: the run's own folders, removed when it ends.
make_scratch() {
  scratch=$(mktemp -d /var/tmp/vastrel2-engine.XXXXXX)
  shm_base=/dev/shm/vastrel2-engine.$$
  disk_base=$scratch/disk
  [ -z "${BENCH_DISK:-}" ] || disk_base=$(mktemp -d "$BENCH_DISK/vastrel2-engine.XXXXXX")
  trap 'rm -rf "$scratch" "$shm_base" "$disk_base"' EXIT
  run_csv="$scratch/rows.csv"
  echo "$csv_header" >"$run_csv"
}

# print_table: the run's rows, with what they were measured on.
print_table() {
  echo "commit $commit; medians of $runs rounds after a warm-up round; $cpus of $(nproc --all) processors${pin:+ ($pin)}; $(uname -srm)"
  echo "memory: /dev/shm; disk: $(df --output=fstype "${BENCH_DISK:-$scratch}" | tail -n 1) under ${BENCH_DISK:-/var/tmp}"
  echo "ratios: median over rounds of ours over the floor of least median, in the same round (wall; processor = user + system)"
  echo "medium  MiB op      n |  ours s  ours p | floor s floor p |  wall   proc | before s  proc  wall/f proc/f | peak KiB"
  printf '%s\n' "${rows[@]}"
}

# save_rows: the run's rows added to RESULTS (with the header when it is new).
save_rows() {
  [ -s "$results" ] || echo "$csv_header" >"$results"
  tail -n +2 "$run_csv" >>"$results"
  echo "table: $results"
}

# run_bench [SIZES_MIB [RUNS]]: every medium, size and share count timed,
# printed, saved and checked against the committed ratios.
run_bench() {
  local sizes=${1:-256 1024} media=${MEDIA:-memory disk} medium size n
  runs=${2:-7}
  shares=${SHARES:-2 3 9}
  results=${RESULTS:-$PWD/bench-results.csv}
  rows=()
  build_bench
  set_pinning
  commit=$(git -C "$root" rev-parse --short HEAD)
  git -C "$root" diff --quiet HEAD -- || commit=$commit-dirty
  make_scratch
  copy_programs
  [ -z "${BENCH_BEFORE:-}" ] || build_before "$BENCH_BEFORE"
  for medium in $media; do
    for size in $sizes; do
      for n in $shares; do time_group "$medium" "$size" "$n"; done
    done
  done
  print_table
  save_rows
  echo
  check_table "$run_csv"
}

# --- the committed ratios ------------------------------------------------------

# The awk that reads a CSV table's header into column[FILE_INDEX, NAME],
# skipping comment lines: each table below may be the committed ratios.
# shellcheck disable=SC2016  # awk's fields, not the shell's
read_header='FNR == 1 { file++; header = 0 }
  /^#/ { next }
  !header { for (i = 1; i <= NF; i++) column[file, $i] = i; header = 1; next }
  function field(name) { return $column[file, name] }'

# check_table RESULTS.csv: every row of that table against the committed row
# of the same medium, op and share count, at the nearest processor count and
# then the nearest size; exits with regressed_status when any row regressed.
check_table() {
  [ $# -eq 1 ] || { echo "usage: bench/engine.sh check RESULTS.csv" >&2; exit 2; }
  awk -F, -v override="${TOLERANCE:-}" -v regressed_status="$regressed_status" -v ratios="$ratios_file" "
  $read_header"'
  file == 1 { committed++; for (name in wanted) c[committed, name] = field(name); next }
  { measured++; check_row() }
  function nearest(   j, best, d_cpus, d_size, best_cpus, best_size) {
    best = 0
    for (j = 1; j <= committed; j++) {
      if (c[j, "medium"] != field("medium") || c[j, "op"] != field("op") || c[j, "n"] != field("n")) continue
      d_cpus = c[j, "cpus"] - field("cpus"); if (d_cpus < 0) d_cpus = -d_cpus
      d_size = log(c[j, "size_mib"] / field("size_mib")); if (d_size < 0) d_size = -d_size
      if (!best || d_cpus < best_cpus || (d_cpus == best_cpus && d_size < best_size)) {
        best = j; best_cpus = d_cpus; best_size = d_size
      }
    }
    return best
  }
  function over(measured_figure, committed_figure) {
    return measured_figure > committed_figure * (1 + tolerance) + 1e-9
  }
  # What regressed against committed row j: "" or "; wall 1.02x committed, 1.53x measured"...
  function regressed(j, same_cpus,   why) {
    why = ""
    if (over(field("wall_ratio"), c[j, "wall_ratio"]))
      why = why sprintf("; wall %.2fx committed, %.2fx measured", c[j, "wall_ratio"], field("wall_ratio"))
    if (over(field("cpu_ratio"), c[j, "cpu_ratio"]))
      why = why sprintf("; proc %.2fx committed, %.2fx measured", c[j, "cpu_ratio"], field("cpu_ratio"))
    if (same_cpus && over(field("peak_kib"), c[j, "peak_kib"]))
      why = why sprintf("; peak %d KiB committed, %d KiB measured", c[j, "peak_kib"], field("peak_kib"))
    return why
  }
  function check_row(   j, row, against, why, same_cpus) {
    row = sprintf("%-6s %5d MiB %2d cpus %-7s %d", field("medium"), field("size_mib"), field("cpus"), field("op"), field("n"))
    j = nearest()
    if (!j) {
      printf "%-10s %s | wall %5.2fx  proc %5.2fx | no committed row\n", "new", row, field("wall_ratio"), field("cpu_ratio")
      return
    }
    same_cpus = c[j, "cpus"] == field("cpus")
    why = regressed(j, same_cpus)
    if (why != "") regressions++
    against = ""
    if (c[j, "size_mib"] != field("size_mib") || !same_cpus)
      against = sprintf(" (against %d MiB, %d cpus)", c[j, "size_mib"], c[j, "cpus"])
    printf "%-10s %s | wall %5.2fx (%5.2fx)  proc %5.2fx (%5.2fx)  peak %6d (%6s) | %s%s%s\n",
      why == "" ? "ok" : "REGRESSION", row, field("wall_ratio"), c[j, "wall_ratio"], field("cpu_ratio"),
      c[j, "cpu_ratio"], field("peak_kib"), same_cpus ? c[j, "peak_kib"] : "-", c[j, "commit"], against, why
  }
  BEGIN {
    split("medium size_mib cpus op n wall_ratio cpu_ratio peak_kib commit", names, " ")
    for (i in names) wanted[names[i]] = 1
    tolerance = 0.10
    while ((getline line < ratios) > 0)
      if (line ~ /^# tolerance:/) { gsub(/[^0-9.]/, "", line); tolerance = line / 100 }
    close(ratios)
    if (override != "") tolerance = override / 100
    printf "against %s, tolerance %g%% on each ratio (measured (committed), committed at):\n", ratios, tolerance * 100
  }
  END {
    printf "%d rows, %d regressed\n", measured, regressions
    if (regressions) exit regressed_status
  }' "$ratios_file" "$1"
}

# compare_tables A.csv B.csv: for each group in both, the wall and processor
# ratios to the floors side by side, and B's over A's (the last row of a
# group in each table counts).
compare_tables() {
  [ $# -eq 2 ] || { echo "usage: bench/engine.sh compare A.csv B.csv" >&2; exit 2; }
  awk -F, "$read_header"'
  {
    key = field("medium") " " field("size_mib") " " field("cpus") " " field("op") " " field("n")
    if (file == 1) { a_wall[key] = field("wall_ratio"); a_proc[key] = field("cpu_ratio"); a_commit = commit_of(a_commit); next }
    if (!(key in a_wall)) next
    if (!(key in b_wall)) order[++count] = key
    b_wall[key] = field("wall_ratio"); b_proc[key] = field("cpu_ratio"); b_commit = commit_of(b_commit)
  }
  # The one commit of a table so far, or "mixed".
  function commit_of(so_far) { return (so_far == "" || so_far == field("commit")) ? field("commit") : "mixed" }
  function quotient(b, a) { return a > 0 ? b / a : 0 }
  END {
    printf "%-26s | %-13s | %-13s | B/A wall  proc\n", "medium MiB cpus op n", "A " a_commit, "B " b_commit
    for (i = 1; i <= count; i++) {
      k = order[i]
      printf "%-26s | %5.2f %5.2f   | %5.2f %5.2f   | %6.2f %6.2f\n", k, a_wall[k], a_proc[k], b_wall[k], b_proc[k],
        quotient(b_wall[k], a_wall[k]), quotient(b_proc[k], a_proc[k])
    }
  }' "$1" "$2"
}

# update_ratios RESULTS.csv: the committed rows of every group in that table
# replaced by its figures (the last row of a group counts), new groups added
# at the end, the comments and every other row kept.
update_ratios() {
  [ $# -eq 1 ] || { echo "usage: bench/engine.sh update RESULTS.csv" >&2; exit 2; }
  local updated
  updated=$(mktemp "$ratios_file.XXXXXX")
  awk -F, 'FNR == 1 { file++; header = 0 }
  /^#/ { if (file == 2) print; next }
  !header { for (i = 1; i <= NF; i++) column[file, $i] = i; header = 1; if (file == 2) print; next }
  function field(name) { return $column[file, name] }
  function key() { return field("medium") "," field("size_mib") "," field("cpus") "," field("op") "," field("n") }
  function figures() { return field("wall_ratio") "," field("cpu_ratio") "," field("peak_kib") "," field("commit") "," field("rounds") }
  file == 1 { if (!(key() in fresh)) order[++count] = key(); fresh[key()] = figures(); next }
  (key() in fresh) { print key() "," fresh[key()]; done[key()] = 1; changed++; next }
  { print }
  END {
    for (i = 1; i <= count; i++) if (!(order[i] in done)) { print order[i] "," fresh[order[i]]; added++ }
    printf "%s: %d rows replaced, %d added\n", ARGV[2], changed, added > "/dev/stderr"
  }' "$1" "$ratios_file" >"$updated"
  cat "$updated" >"$ratios_file"
  rm -f "$updated"
}

main() {
  case "${1:-}" in
    check) shift; check_table "$@" ;;
    compare) shift; compare_tables "$@" ;;
    update) shift; update_ratios "$@" ;;
    # Each in a shell of its own, whose functions and traps stand in for
    # this file's.
    filesystems)
      shift
      # shellcheck source=bench/filesystems.sh
      (source "$root/bench/filesystems.sh" && run_filesystems "$@")
      ;;
    large)
      shift
      # shellcheck source=bench/large.sh
      (source "$root/bench/large.sh" && run_large "$@")
      ;;
    *) run_bench "$@" ;;
  esac
}

main "$@"
