#!/usr/bin/env bash
# Installs the Debian packages that the build (and, with "test", the tests)
# need, only where they are missing. Safe to run any number of times.
set -euo pipefail

packages=(cmake g++ make libssl-dev pkg-config)
if [ "${1:-}" = "windows" ]; then
  # The cross-compiler, and Python for the release archive.
  packages+=(g++-mingw-w64-x86-64 python3)
fi
if [ "${1:-}" = "test" ]; then
  # GoogleTest; the Windows cross-compiler with Wine to run what it builds;
  # clang with its sanitizer and libFuzzer runtimes; what checks the
  # release: its icon, signatures, installer and .deb.
  packages+=(libgtest-dev g++-mingw-w64-x86-64 python3 wine wine64 clang libclang-rt-dev
    icoutils osslsigncode minisign wixl msitools lintian)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}" || {
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
}
