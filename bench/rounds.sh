# What bench/run.sh and bench/durable.sh share: the tools and the build,
# commands timed in rounds, medians, and ratios paired within each round.
# Sourced; expects $root, and $runs and $work before run_group.
# shellcheck shell=bash

# prepare_bench PACKAGE...: the project's tools and those packages, and the
# program and the floors built in build-bench.
prepare_bench() {
  # shellcheck disable=SC2154  # $root is the sourcing script's
  "$root/scripts/install-deps.sh"
  local package sudo_cmd
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || {
      [ "$(id -u)" -eq 0 ] && sudo_cmd="" || sudo_cmd=sudo
      DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$package" ||
        { $sudo_cmd apt-get update && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$package"; }
    }
  done
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j "$(nproc)" >/dev/null)
}

# The commands of one group, timed in rounds: each round runs every command
# once, so that the machine's drifts reach all of them alike, each round
# starting one command further on, so that none always follows the same
# other (a run that comes after another's large writes meets a busier
# disk).
labels=() cleans=() commands=()
add() { labels+=("$1"); cleans+=("$2"); commands+=("$3"); }

# run_group: fills seconds_<label> (median), peak_<label> (largest KiB),
# times_<label> (wall seconds, one figure a round) and cpu_<label>
# (processor seconds, user and system, one a round) for every command
# added, then clears the group.
run_group() {
  local i k label
  for label in "${labels[@]}"; do eval "times_$label=()"; eval "cpu_$label=()"; eval "peak_$label=0"; done
  local count=${#commands[@]} step
  # shellcheck disable=SC2154  # $runs and $work are the sourcing script's
  for ((i = 0; i <= runs; i++)); do
    for ((step = 0; step < count; step++)); do
      k=$(((i + step) % count))
      label=${labels[k]}
      eval "${cleans[k]}"
      sync
      eval "'$root/build-bench/bench_floors' time '$work/time' ${commands[k]}" </dev/null >/dev/null 2>&1
      read -r seconds user system kib < <(tail -n 1 "$work/time")
      ((i == 0)) && continue  # the warm-up round
      eval "times_$label+=($seconds)"
      eval "cpu_$label+=($(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.4f", u + s }'))"
      eval "if ((kib > peak_$label)); then peak_$label=$kib; fi"
    done
  done
  for label in "${labels[@]}"; do eval "seconds_$label=\$(median \"\${times_${label}[@]}\")"; done
  labels=() cleans=() commands=()
}

# make_set PROGRAM INPUT SET_DIR: splits INPUT with PROGRAM and moves the
# share files into SET_DIR, beside a base name that is free for the
# restores; sets members to them.
make_set() {
  local input_dir
  input_dir=$(dirname "$2")
  mkdir -p "$3"
  rm -f "$input_dir"/input-s?.dat
  "$1" "$2" </dev/null >/dev/null
  mv "$input_dir"/input-s?.dat "$3/"
  # shellcheck disable=SC2034  # the sourcing script reads it
  members=("$3"/input-s?.dat)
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

# paired_best A B...: the median over rounds of A's time over the best of
# the others in the same round. With PAIRED_OF=cpu, of processor times.
paired_best() {
  local -n a=${PAIRED_OF:-times}_$1
  shift
  local ratios=() i label best t
  for i in "${!a[@]}"; do
    best=""
    for label in "$@"; do
      local -n b=${PAIRED_OF:-times}_$label
      t=${b[i]}
      if [ -z "$best" ] || awk -v x="$t" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$t; fi
    done
    ratios+=("$(awk -v x="${a[i]}" -v y="$best" 'BEGIN { printf "%.4f", (y > 0 ? x / y : 0) }')")
  done
  printf '%.2f' "$(median "${ratios[@]}")"
}
