# shellcheck shell=bash disable=SC2154
# What bench/engine.sh's runs share: engine.sh sources this file, and its
# runs (its own, and the file systems' in bench/filesystems.sh) set root (the
# project), jobs (build jobs), scratch (the run's folder) and shares (the
# share counts) before calling these.

# build_bench: the project's tools, and the program and the floors built in
# build-bench.
build_bench() {
  "$root/scripts/install-deps.sh"
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j "$jobs" >/dev/null)
}

# copy_programs: the program under the name of every share count, since it
# takes the count from its name.
copy_programs() {
  local n
  mkdir -p "$scratch/bin"
  for n in $shares; do cp "$root/build-bench/vastrel2" "$scratch/bin/vastrel$n.exe"; done
}

# The commands of one group, timed in rounds: each round runs every command
# once, so that the machine's drifts reach all of them alike, each round
# starting one command further on, so that none always follows the same
# other (a run that comes after another's large writes meets a busier
# disk). add LABEL CLEAN COMMAND adds one.
labels=() cleans=() commands=()
add() { labels+=("$1"); cleans+=("$2"); commands+=("$3"); }

# run_rounds ROUNDS: the group's rounds, after one warm-up round. The
# sourcing script defines time_once K, which runs command K once and leaves
# its wall, user and system seconds and peak KiB in $scratch/time, and
# keep_figures LABEL WALL PROCESSOR KIB, which keeps one timed run's.
run_rounds() {
  local i k step count=${#commands[@]} seconds user system kib
  for ((i = 0; i <= $1; i++)); do
    for ((step = 0; step < count; step++)); do
      k=$(((i + step) % count))
      time_once "$k"
      ((i == 0)) && continue
      read -r seconds user system kib <"$scratch/time"
      keep_figures "${labels[k]}" "$seconds" "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.4f", u + s }')" "$kib"
    done
  done
}

median() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 }
  END { printf "%.3f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
