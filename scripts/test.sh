#!/usr/bin/env bash
# Builds the POSIX and the Windows program with warnings as errors and runs
# every test: the unit tests and one end-to-end suite against each program
# (the Windows one under Wine); the checks of the release (reproducible,
# signed, installed, lint-clean); then the same tests built with the address
# and undefined-behaviour sanitizers, and with the thread sanitizer; then a
# bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

version=$(sed -n 's/^project(vastrel2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The Windows program, its release archive and installer, and a fake DLL to
# plant beside the program; the POSIX release and its .deb.
VASTREL2_WERROR=ON VASTREL2_WINDOWS_TARGETS="release_zip release_msi fake_bcrypt" scripts/build-windows.sh
VASTREL2_WERROR=ON scripts/package-posix.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DVASTREL2_WERROR=ON \
  -DVASTREL2_WINDOWS_PROGRAM="$PWD/build-windows/vastrel2.exe" \
  -DVASTREL2_WINDOWS_RELEASE="$PWD/build-windows/vastrel2-$version-win64.zip" \
  -DVASTREL2_PLANTED_DLL="$PWD/build-windows/bcrypt.dll"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error

# The release built again elsewhere and compared, lintian on the .deb, the
# release signed with throwaway keys and verified, the installer under Wine.
tests/release/check_release_build.sh

# The portable kernels alone, as processors without the vector paths run
# them: the unit tests hold every share count to the per-byte model here too.
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DVASTREL2_WERROR=ON \
  -DVASTREL2_NO_SIMD=ON
cmake --build build-portable -j "$(nproc)" --target unit_tests
build-portable/unit_tests

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DVASTREL2_WERROR=ON -DVASTREL2_SANITIZE=ON
cmake --build build-sanitize -j "$(nproc)"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error

# The engines' threads under ThreadSanitizer: every test that does not
# preload the fault shim, which that sanitizer's start-up does not bear.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DVASTREL2_WERROR=ON -DVASTREL2_THREAD_SANITIZE=ON
cmake --build build-tsan -j "$(nproc)"
TSAN_OPTIONS=halt_on_error=1 build-tsan/unit_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/end_to_end_tests --program=build-tsan/vastrel2 --encoding=utf-8 \
  --gtest_filter='-Faults.*:Workers.*Failures*'

scripts/fuzz.sh "${VASTREL2_FUZZ_SECONDS:-30}"
