#!/usr/bin/env bash
# Cross-compiles the Windows console program at build-windows/vastrel2.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVASTREL2_WERROR="${VASTREL2_WERROR:-OFF}"
cmake --build build-windows -j "$(nproc)" --target vastrel2 ${VASTREL2_WINDOWS_TARGETS:-}
