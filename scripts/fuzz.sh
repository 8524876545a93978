#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# on the committed seed corpus. Any crash, leak, hang or broken rule fails.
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
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASTREL2_FUZZ=ON -DBUILD_TESTING=OFF -DVASTREL2_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_restore fuzz_entry fuzz_round_trip
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for harness in restore entry round_trip; do
  mkdir -p "$scratch/$harness"
  echo "fuzz_$harness: ${seconds}s"
  # New inputs go to the scratch folder; the committed seeds stay as they are.
  build-fuzz/"fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/build-fuzz/$harness-" "$scratch/$harness" "$PWD/tests/fuzz/corpus/$harness" \
    2>"build-fuzz/fuzz_$harness.log" || { tail -n 40 "build-fuzz/fuzz_$harness.log"; exit 1; }
  tail -n 1 "build-fuzz/fuzz_$harness.log"
done
