#!/usr/bin/env bash
# Builds the POSIX release at build-release/: the program, stripped in its
# .deb (build-release/vastrel2_VERSION_ARCH.deb) with its manual page,
# changelog, copyright and Depends read off the binary. Two builds of one
# commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh deb
cmake --preset release -DVASTREL2_WERROR="${VASTREL2_WERROR:-OFF}"
# Under scripts/test.sh make's jobserver (MAKEFLAGS) hands the build its job
# slots; alone, it runs one job per processor.
parallel=(-j "$(nproc)")
[[ ${MAKEFLAGS:-} != *--jobserver-auth=* ]] || parallel=()
cmake --build --preset release "${parallel[@]}"
# The same .deb under any umask (cmake/deb_modes.cmake).
(cd build-release && cpack -G DEB)
