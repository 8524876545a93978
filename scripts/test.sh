#!/usr/bin/env bash
# Builds the POSIX and the Windows program with warnings as errors and runs
# every test, side by side where they are independent:
# - the unit tests and the end-to-end suites against each program (the
#   Windows one under Wine), the checks of the Windows program and archive,
#   of `cmake --install` and of the fuzzing seeds; the POSIX suite again as
#   a user who owns nothing here;
# - the release built again elsewhere and compared, lintian, throwaway-key
#   signatures, the installer under Wine; the installer's upgrades, repair,
#   shortcuts and uninstall under Wine, each case in a prefix of its own;
# - the unit tests without the vector kernels; the tests again under the
#   address and undefined-behaviour sanitizers and under the thread
#   sanitizer; a bounded fuzzing run; shellcheck on every script.
# Each build's flags are in CMakePresets.json. Each stage writes its output to
# build-logs/STAGE.log; a failed stage's log is shown at the end.
#
# Every test runs as a newcomer's would: no locale in the environment, and
# the test builds in folders that no other user can enter. A test that needs
# UTF-8 from the environment, or a file beside the build that another user
# reads, fails here and not on a newcomer's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE
export VASTREL2_WERROR=ON
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
jobs=$(nproc)

declare -A stage_pid
failed=()

# stage NAME COMMAND...: runs COMMAND in the background, its output in the
# log, and notes when it started and how long it took.
stage() {
  local name=$1
  shift
  # Not "$@" || ...: that would turn off set -e inside the stage's commands.
  (
    start=$SECONDS
    trap 'echo "$start $((SECONDS - start))" >"$logs/$name.time"' EXIT
    "$@"
  ) >"$logs/$name.log" 2>&1 </dev/null &
  stage_pid[$name]=$!
}

# finish NAME...: waits for each stage and tells how it ended; false if any failed.
finish() {
  local name ok=0 start took
  for name in "$@"; do
    if wait "${stage_pid[$name]}"; then
      read -r start took <"$logs/$name.time"
      echo "$name: passed in $took s (from $start s)"
    else
      echo "$name: FAILED (see $logs/$name.log)"
      failed+=("$name")
      ok=1
    fi
  done
  return "$ok"
}

# A build folder made before its configure, open to its owner only.
private_build() {
  mkdir -p "$1"
  chmod 700 "$1"
}

windows() {
  VASTREL2_WINDOWS_TARGETS="release_manifests fake_bcrypt hold_open" scripts/build-windows.sh
}
posix_release() {
  scripts/package-posix.sh
}
tests_build() {
  private_build build
  cmake --preset gate
  cmake --build --preset gate -j "$jobs"
}
tests_run() {
  ctest --preset gate -j "$jobs"
}
# The POSIX end-to-end suite once more as a user who owns nothing here (when
# the gate runs as root), from a copy that user can reach: a test that
# needs root, or the tree's owner, fails here.
as_other_user() {
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "not root, or no setpriv: the suite already runs as a user without root's powers"
    return 0
  fi
  local copy
  copy=$(mktemp -d)
  chmod 755 "$copy"
  cp build/vastrel2 build/end_to_end_tests build/engine_runner build/libfault_shim.so "$copy/"
  cp -r tests/expected "$copy/expected"
  chmod -R a+rX "$copy"
  (cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
    "$copy/end_to_end_tests" --program="$copy/vastrel2" --encoding=utf-8 --expected="$copy/expected") ||
    { rm -rf "$copy"; return 1; }
  rm -rf "$copy"
}
release_check() {
  tests/release/check_release_build.sh
}
installer() {
  tests/release/check_installer.sh build-windows
}
# The portable kernels alone, as processors without the vector paths run
# them: the unit tests hold every share count to the per-byte model here too.
portable() {
  private_build build-portable
  cmake --preset portable
  cmake --build --preset portable -j "$jobs"
  build-portable/unit_tests
}
sanitize() {
  private_build build-sanitize
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}
# The engines' threads under ThreadSanitizer: every test that does not
# preload the fault shim, which that sanitizer's start-up does not bear.
# sharded COUNT COMMAND...: COUNT gtest shards of COMMAND side by side.
sharded() {
  local count=$1 shard pids=() ok=0
  shift
  for ((shard = 0; shard < count; shard++)); do
    GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$shard "$@" &
    pids+=($!)
  done
  for shard in "${pids[@]}"; do
    wait "$shard" || ok=1
  done
  return "$ok"
}
thread_sanitize() {
  private_build build-tsan
  cmake --preset thread-sanitize
  cmake --build --preset thread-sanitize -j "$jobs"
  export TSAN_OPTIONS=halt_on_error=1
  sharded 4 build-tsan/unit_tests
  sharded 3 build-tsan/end_to_end_tests --program=build-tsan/vastrel2 --encoding=utf-8 \
    --gtest_filter='-Faults.*:Workers.*Failures*:InUse.MemberThatCannotBeOpened*'
}
fuzz() {
  scripts/fuzz.sh "${VASTREL2_FUZZ_SECONDS:-30}"
}
shell_scripts() {
  local scripts=()
  mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
  shellcheck "${scripts[@]}"
}

stage windows windows
stage posix_release posix_release
stage tests_build tests_build
stage portable portable
stage sanitize sanitize
stage thread_sanitize thread_sanitize
stage fuzz fuzz
stage shellcheck shell_scripts

# What needs the Windows program and both releases starts once they are built.
if finish windows posix_release tests_build; then
  stage tests_run tests_run
  stage as_other_user as_other_user
  stage release_check release_check
  stage installer installer
  finish tests_run as_other_user release_check installer || true
fi
finish portable sanitize thread_sanitize fuzz shellcheck || true

echo "all stages: $SECONDS s"
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "===== $name ($logs/$name.log, last 150 lines) ====="
    tail -n 150 "$logs/$name.log"
  done
  echo "failed: ${failed[*]}"
  exit 1
fi
