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
# Each build's flags are in CMakePresets.json, and each builds in a folder of
# its own, build-PRESET/ (build-gate/, build-sanitize/, ...): this command
# never configures, builds or installs in build/, which is scripts/build.sh's.
# Every stage that runs ctest runs it through a test preset (gate, portable,
# sanitize, thread-sanitize), which picks its tests by their labels.
#
# A stage starts as soon as the stages it needs have passed, and writes its
# output to build-logs/STAGE.log; a failed stage's log is shown at the end.
# The builds share job slots through make's jobserver, so that side by side
# they run about one compile per processor in all rather than one per
# processor each: the builds that other stages wait for (the gate's tree, the
# Windows program, the release) take theirs from one pool of a slot per
# processor; the others from a second such pool, at a lower priority.
#
# Every test runs as a newcomer's would: no locale in the environment, and
# the test builds in folders that no other user can enter. A test that needs
# UTF-8 from the environment, or a file beside the build that another user
# reads, fails here and not on a newcomer's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE
# The pool below sets each build's parallelism.
unset MAKEFLAGS MFLAGS CMAKE_BUILD_PARALLEL_LEVEL
export VASTREL2_WERROR=ON
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
jobs=$(nproc)

# Two pools of job slots, each a FIFO holding one token per processor, kept
# open here so that their tokens last until the end: one for the builds that
# other stages wait for, one for the others.
slots_first=$PWD/$logs/job-slots-first
slots_later=$PWD/$logs/job-slots-later
mkfifo "$slots_first" "$slots_later"
exec {first_fd}<>"$slots_first" {later_fd}<>"$slots_later"
printf "%${jobs}s" "" | tr ' ' + >&"$first_fd"
printf "%${jobs}s" "" | tr ' ' + >&"$later_fd"

# build_first COMMAND...: the builds COMMAND starts take their job slots from
# the first pool, beyond the one that each always has.
build_first() {
  local fd status=0
  { MAKEFLAGS="-j --jobserver-auth=$fd,$fd" "$@" || status=$?; } {fd}<>"$slots_first"
  return "$status"
}
# build_later COMMAND...: COMMAND waits for a slot of the other pool, and runs
# on it, and on any more it takes there, at a lower priority: on a few
# processors the first builds, and the tests that wait for them, go first.
build_later() {
  local fd token status=0
  {
    read -r -n 1 -u "$fd" token
    MAKEFLAGS="-j --jobserver-auth=$fd,$fd" nice -n 10 "$@" || status=$?
    printf '%s' "$token" >&"$fd"
  } {fd}<>"$slots_later"
  return "$status"
}

# Each stage, when it ends, writes its name to this FIFO.
ended=$PWD/$logs/stage-ended
mkfifo "$ended"
exec {ended_fd}<>"$ended"

declare -A stage_pid stage_function stage_needs stage_state
planned=()
failed=()
running=0

# plan NAME FUNCTION [NEEDED_STAGE...]: NAME runs FUNCTION once every
# needed stage has passed.
plan() {
  stage_function[$1]=$2
  stage_needs[$1]="${*:3}"
  planned+=("$1")
}

# stage NAME: runs the stage's function in the background, its output in the
# log, and notes when it started and how long it took.
stage() {
  local name=$1
  # Not "$@" || ...: that would turn off set -e inside the stage's commands.
  (
    start=$SECONDS
    trap 'echo "$start $((SECONDS - start))" >"$logs/$name.time"; echo "$name" >"$ended"' EXIT
    "${stage_function[$name]}"
  ) >"$logs/$name.log" 2>&1 </dev/null {first_fd}>&- {later_fd}>&- {ended_fd}>&- &
  stage_pid[$name]=$!
  stage_state[$name]=running
  running=$((running + 1))
}

# start_ready: starts, in the planned order, every stage whose needed stages
# have all passed; one whose needed stage failed is not run.
start_ready() {
  local name need ready waiting=()
  for name in "${planned[@]}"; do
    ready=yes
    for need in ${stage_needs[$name]}; do
      case ${stage_state[$need]:-} in
        passed) ;;
        failed | not_run) ready=never ;;
        *) [ "$ready" = never ] || ready=no ;;
      esac
    done
    case $ready in
      yes) stage "$name" ;;
      never)
        stage_state[$name]=not_run
        echo "$name: not run (it needs ${stage_needs[$name]})"
        ;;
      no) waiting+=("$name") ;;
    esac
  done
  planned=("${waiting[@]}")
}

# finish NAME: waits for the stage that said it ended and tells how.
finish() {
  local name=$1 start took
  if wait "${stage_pid[$name]}"; then
    stage_state[$name]=passed
    read -r start took <"$logs/$name.time"
    echo "$name: passed in $took s (from $start s)"
  else
    stage_state[$name]=failed
    echo "$name: FAILED (see $logs/$name.log)"
    failed+=("$name")
  fi
  running=$((running - 1))
}

# A build folder made before its configure, open to its owner only.
private_build() {
  mkdir -p "$1"
  chmod 700 "$1"
}

windows() {
  VASTREL2_WINDOWS_TARGETS="release_manifests fake_bcrypt hold_open file_attributes vastrel2-faults" build_first scripts/build-windows.sh
}
posix_release() {
  build_first scripts/package-posix.sh
}
tests_build() {
  private_build build-gate
  cmake --preset gate
  build_first cmake --build --preset gate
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
  cp build-gate/vastrel2 build-gate/vastrel2-faults build-gate/end_to_end_tests build-gate/engine_runner "$copy/"
  cp -r tests/expected "$copy/expected"
  chmod -R a+rX "$copy"
  (cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
    "$copy/end_to_end_tests" --program="$copy/vastrel2" --seam-program="$copy/vastrel2-faults" --encoding=utf-8 \
    --expected="$copy/expected") ||
    { rm -rf "$copy"; return 1; }
  rm -rf "$copy"
}
# Its builds of the release in another folder share the pool as the first
# builds do.
release_check() {
  build_first tests/release/check_release_build.sh
}
installer() {
  tests/release/check_installer.sh build-windows
}
# tested PRESET: configures and builds the preset's folder, which no other
# stage waits for, and runs its tests.
tested() {
  private_build "build-$1"
  cmake --preset "$1"
  build_later cmake --build --preset "$1"
  ctest --preset "$1" -j "$jobs"
}
# The portable kernels alone, as processors without the vector paths run
# them: the unit tests hold every share count to the per-byte model here too.
portable() {
  tested portable
}
sanitize() {
  tested sanitize
}
# The engines' threads under ThreadSanitizer: the unit tests and the POSIX
# program's end-to-end suites that need no fault program (those through the
# seam run in the gate's, the sanitizers' and the other user's stages).
thread_sanitize() {
  tested thread-sanitize
}
# The harnesses are built like the trees above; the fuzzing runs at the
# usual priority.
fuzz() {
  cmake --preset fuzz
  build_later cmake --build --preset fuzz
  scripts/fuzz.sh "${VASTREL2_FUZZ_SECONDS:-30}"
}
shell_scripts() {
  local scripts=()
  mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
  shellcheck "${scripts[@]}"
}

# First what other stages wait for, then the longest of the rest.
plan windows windows
plan posix_release posix_release
plan tests_build tests_build
plan installer installer windows
plan release_check release_check windows posix_release
plan tests_run tests_run windows tests_build
plan as_other_user as_other_user tests_build
plan thread_sanitize thread_sanitize
plan sanitize sanitize
plan portable portable
plan fuzz fuzz
plan shellcheck shell_scripts

start_ready
while [ "$running" -gt 0 ]; do
  read -r name <&"$ended_fd"
  finish "$name"
  start_ready
done

echo "all stages: $SECONDS s"
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "===== $name ($logs/$name.log, last 150 lines) ====="
    tail -n 150 "$logs/$name.log"
  done
  echo "failed: ${failed[*]}"
  exit 1
fi
