#!/usr/bin/env bash
# Compares two tables of bench/engine.sh (two commits, or two days): for each
# group in both, the wall and processor ratios to the floors side by side,
# and B's over A's.
#
#   bench/compare.sh A.csv B.csv
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/compare.sh A.csv B.csv" >&2; exit 2; }
awk -F, '
  FNR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
  {
    key = $column["medium"] " " $column["size_mib"] " " $column["cpus"] " " $column["op"] " " $column["n"]
    if (FILENAME == ARGV[1]) { a_wall[key] = $column["wall_ratio"]; a_proc[key] = $column["cpu_ratio"]; a_commit = $column["commit"]; next }
    if (!(key in a_wall)) next
    order[++count] = key
    b_wall[key] = $column["wall_ratio"]; b_proc[key] = $column["cpu_ratio"]; b_commit = $column["commit"]
  }
  END {
    printf "%-26s | %-13s | %-13s | B/A wall  proc\n", "medium MiB cpus op n", "A " a_commit, "B " b_commit
    for (i = 1; i <= count; i++) {
      k = order[i]
      printf "%-26s | %5.2f %5.2f   | %5.2f %5.2f   | %6.2f %6.2f\n", k, a_wall[k], a_proc[k], b_wall[k], b_proc[k],
        b_wall[k] / a_wall[k], b_proc[k] / a_proc[k]
    }
  }' "$1" "$2"
