#!/usr/bin/env bash
# Cross-compiles the Windows console program at build-windows/vastrel2.exe,
# and the further targets named in VASTREL2_WINDOWS_TARGETS.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
cmake --preset windows -DVASTREL2_WERROR="${VASTREL2_WERROR:-OFF}"
read -r -a targets <<<"${VASTREL2_WINDOWS_TARGETS:-}"
# Under scripts/test.sh make's jobserver (MAKEFLAGS) hands the build its job
# slots; alone, it runs one job per processor.
parallel=(-j "$(nproc)")
[[ ${MAKEFLAGS:-} != *--jobserver-auth=* ]] || parallel=()
cmake --build --preset windows "${parallel[@]}" --target vastrel2 "${targets[@]}"
