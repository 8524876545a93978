#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs them side by side, each
# for a bounded time on the committed seed corpus. Any crash, leak, hang or
# broken rule fails.
#
#   scripts/fuzz.sh [SECONDS_EACH]      default 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# Every run syncs the files it makes: on a memory file system, where there is
# one, the fuzzing measures the program rather than the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
cmake --preset fuzz >/dev/null
# Under scripts/test.sh make's jobserver (MAKEFLAGS) hands the build its job
# slots; alone, it runs one job per processor.
parallel=(-j "$(nproc)")
[[ ${MAKEFLAGS:-} != *--jobserver-auth=* ]] || parallel=()
cmake --build --preset fuzz "${parallel[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
harnesses=(restore entry round_trip)
pids=()
for harness in "${harnesses[@]}"; do
  mkdir -p "$scratch/$harness"
  echo "fuzz_$harness: ${seconds}s"
  # New inputs go to the scratch folder; the committed seeds stay as they are.
  build-fuzz/"fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/build-fuzz/$harness-" "$scratch/$harness" "$PWD/tests/fuzz/corpus/$harness" \
    2>"build-fuzz/fuzz_$harness.log" &
  pids+=($!)
done
failed=0
for k in "${!harnesses[@]}"; do
  log="build-fuzz/fuzz_${harnesses[$k]}.log"
  if wait "${pids[$k]}"; then
    echo "fuzz_${harnesses[$k]}: $(tail -n 1 "$log")"
  else
    echo "fuzz_${harnesses[$k]} failed:"
    tail -n 40 "$log"
    failed=1
  fi
done
exit "$failed"
