#!/usr/bin/env bash
# Builds the POSIX and the Windows program with warnings as errors and runs
# every test: the unit tests, and one end-to-end suite against each program
# (the Windows one under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
VASTREL2_WERROR=ON scripts/build-windows.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVASTREL2_TESTS=ON -DVASTREL2_WERROR=ON \
  -DVASTREL2_WINDOWS_PROGRAM="$PWD/build-windows/vastrel2.exe"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure
