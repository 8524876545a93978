# shellcheck shell=bash disable=SC2154
# What bench/engine.sh and bench/filesystems.sh share, sourced by both. They
# set root (the project), jobs (build jobs), scratch (the run's folder) and
# shares (the share counts) before calling these.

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

median() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 }
  END { printf "%.3f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
