#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVASTREL2_TESTS=ON -DVASTREL2_WERROR=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure
