#!/usr/bin/env bash
# Installs the Debian packages that the build (and, with "test", the tests)
# need, only where they are missing. Safe to run any number of times.
#
#   install-deps.sh [deb|windows|windows-release|test]
#
# Where the build's tools are already found, or the system has no apt, it
# installs nothing: the build then uses what is there (see the README for
# the plain cmake commands).
set -euo pipefail
kind=${1:-}

# The build's own tools, found however they were installed.
tools_found() {
  command -v cmake >/dev/null || return 1
  command -v make >/dev/null || command -v ninja >/dev/null || return 1
  case "$kind" in
    windows*)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v python3 >/dev/null || return 1
      if [ "$kind" = "windows-release" ]; then
        command -v wixl >/dev/null && command -v msibuild >/dev/null && command -v msiextract >/dev/null || return 1
        [ -z "${VASTREL2_SIGN_CERT:-}" ] || command -v osslsigncode >/dev/null || return 1
        [ -z "${VASTREL2_MINISIGN_KEY:-}" ] || command -v minisign >/dev/null || return 1
      fi
      ;;
    *)
      command -v c++ >/dev/null && echo '#include <openssl/rand.h>' | c++ -E -x c++ - >/dev/null 2>&1 || return 1
      # Python and dpkg-query write the copyright file's notices of the
      # start-up code; without them the installed copyright file lacks them.
      command -v python3 >/dev/null && command -v dpkg-query >/dev/null || return 1
      [ "$kind" != "deb" ] || command -v dpkg-shlibdeps >/dev/null
      ;;
  esac
}

if [ "$kind" != "test" ] && tools_found; then
  exit 0
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "install-deps: no apt here; install CMake, a C++20 compiler and OpenSSL's headers" \
    "(and mingw-w64 for Windows) with this system's own tools" >&2
  exit 0
fi

# Python reads the copyright file's notices off the link map, for every
# build that installs one.
packages=(cmake g++ make libssl-dev pkg-config python3)
case "$kind" in
  # dpkg-shlibdeps reads the .deb's Depends off the binary.
  deb) packages+=(dpkg-dev) ;;
  # The cross-compiler, and Python for the release archive.
  windows) packages+=(g++-mingw-w64-x86-64 python3) ;;
  # With the installer's builder, msiextract for its SBOM and, when keys are
  # given, the signers.
  windows-release)
    packages+=(g++-mingw-w64-x86-64 python3 wixl msitools)
    [ -z "${VASTREL2_SIGN_CERT:-}" ] || packages+=(osslsigncode)
    [ -z "${VASTREL2_MINISIGN_KEY:-}" ] || packages+=(minisign)
    ;;
esac
if [ "$kind" = "test" ]; then
  # GoogleTest; the Windows cross-compiler with Wine to run what it builds;
  # clang with its sanitizer and libFuzzer runtimes; what checks the
  # release: its icon, signatures, installer and .deb, and its SBOMs against
  # their schema (Debian's own Python, with its JSON Schema validator); a FAT file system,
  # which keeps no modes, made and mounted through FUSE where the kernel has
  # no vfat; libfuse3 for the tests' medium that lies, and ext4's tools to
  # put a file system on it (as root libfuse3 mounts without fuse3's
  # fusermount3, and fuse3 would replace the fuse that fusefat needs); the
  # scripts linter; the JSON Schema validator and YAML reader that check the
  # winget and Scoop manifests.
  packages+=(libgtest-dev g++-mingw-w64-x86-64 python3 wine wine64 clang libclang-rt-dev
    dpkg-dev icoutils openssl osslsigncode minisign wixl msitools lintian man-db dosfstools fusefat
    libfuse3-dev e2fsprogs
    shellcheck python3-jsonschema python3-yaml)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# The package lists first: on a bare system they are empty, and an install
# from them would only fail, one "Unable to locate package" a package.
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
