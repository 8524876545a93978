#!/usr/bin/env bash
# Builds the Windows release at build-windows/: vastrel2-VERSION-win64.zip
# and the installer vastrel2-VERSION-win64.msi, each with its SHA-256 beside
# it (.sha256) and its SBOM (.spdx.json, as vastrel2.exe.spdx.json for the
# program), and from them the winget and Scoop manifests (manifests/, at
# VASTREL2_DOWNLOAD_URL when it is set). With the maintainer's keys in the
# environment it also signs:
#   VASTREL2_SIGN_CERT, VASTREL2_SIGN_KEY (PEM; VASTREL2_SIGN_PASSWORD when
#   the key is encrypted; VASTREL2_SIGN_TIMESTAMP_URL for the time-stamp
#   server, or VASTREL2_SIGN_NO_TIMESTAMP=1 to sign without one): time-stamped
#   Authenticode signatures on every program and on the installer;
#   VASTREL2_MINISIGN_KEY: a minisign signature (.minisig) beside each.
# Without keys, two builds of one commit give the same program and archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows-release
# A signing mistake stops the release before the build, not after it.
scripts/sign-release.sh check
# The manifests' target alone: it needs the installer's SBOM, the installer
# and the zip. Named beside them, each of those would run (and sign, and
# time-stamp) again.
VASTREL2_WINDOWS_TARGETS="release_manifests" scripts/build-windows.sh
