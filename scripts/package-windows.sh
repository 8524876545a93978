#!/usr/bin/env bash
# Builds the Windows release at build-windows/: vastrel2-VERSION-win64.zip
# and the installer vastrel2-VERSION-win64.msi, each with its SHA-256 beside
# it (.sha256) and its SBOM (.spdx.json, as vastrel2.exe.spdx.json for the
# program). With the maintainer's keys in the environment it also signs:
#   VASTREL2_SIGN_CERT, VASTREL2_SIGN_KEY (PEM; VASTREL2_SIGN_PASSWORD when
#   the key is encrypted; VASTREL2_SIGN_TIMESTAMP_URL for a time-stamp
#   server): Authenticode signatures on every program and on the installer;
#   VASTREL2_MINISIGN_KEY: a minisign signature (.minisig) beside each.
# Without keys, two builds of one commit give the same program and archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows-release
VASTREL2_WINDOWS_TARGETS="release_zip release_msi release_msi_sbom" scripts/build-windows.sh
