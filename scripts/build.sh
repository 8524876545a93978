#!/usr/bin/env bash
# Builds the program at build/vastrel2, its manual page and its copyright
# file with the notices of the start-up code the link put in it, so that
# `cmake --install build` works next. What the build needs and lacks it
# installs from Debian's packages (scripts/install-deps.sh: as root, or
# through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset program
# Under make's jobserver (MAKEFLAGS, as scripts/test.sh's checks run it)
# the build takes its job slots from there; alone, one job per processor.
parallel=(-j "$(nproc)")
[[ ${MAKEFLAGS:-} != *--jobserver-auth=* ]] || parallel=()
cmake --build --preset program "${parallel[@]}"
