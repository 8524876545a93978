#!/usr/bin/env bash
# Builds the Windows release archive at build-windows/vastrel2-VERSION-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
VASTREL2_WINDOWS_TARGETS=release_zip scripts/build-windows.sh
