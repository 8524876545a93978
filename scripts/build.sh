#!/usr/bin/env bash
# Builds the program at build/vastrel2, and its manual page, so that
# `cmake --install build` works next.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset program
cmake --build --preset program -j "$(nproc)"
