#!/usr/bin/env bash
# Signs one release file with the maintainer's keys, taken from the
# environment only, never from the tree:
#
#   sign-release.sh authenticode IN OUT   # VASTREL2_SIGN_CERT, VASTREL2_SIGN_KEY,
#                                         # VASTREL2_SIGN_TIMESTAMP_URL [, VASTREL2_SIGN_PASSWORD]
#   sign-release.sh minisign FILE         # VASTREL2_MINISIGN_KEY: writes FILE.minisig
#   sign-release.sh check                 # fails now where authenticode would later
#
# Without the variables for a kind, it copies IN to OUT, or does nothing.
# A signature without a time stamp stops verifying when the certificate
# expires, so a certificate without VASTREL2_SIGN_TIMESTAMP_URL is refused
# unless VASTREL2_SIGN_NO_TIMESTAMP=1 says that is meant.
set -euo pipefail
fail() { echo "sign-release: $*" >&2; exit 1; }

# What a signing run needs, checked before anything is built or written.
check_authenticode() {
  [ -n "${VASTREL2_SIGN_CERT:-}" ] || return 0
  [ -n "${VASTREL2_SIGN_KEY:-}" ] || fail "VASTREL2_SIGN_CERT is set but VASTREL2_SIGN_KEY is not"
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed"
  if [ -z "${VASTREL2_SIGN_TIMESTAMP_URL:-}" ] && [ "${VASTREL2_SIGN_NO_TIMESTAMP:-}" != 1 ]; then
    fail "VASTREL2_SIGN_CERT is set but VASTREL2_SIGN_TIMESTAMP_URL is not: signatures without" \
      "a time stamp stop verifying when the certificate expires. Set VASTREL2_SIGN_TIMESTAMP_URL" \
      "to the time-stamp server (RFC 3161), or VASTREL2_SIGN_NO_TIMESTAMP=1 to sign without one"
  fi
}

authenticode() {
  local in=$1 out=$2
  if [ -z "${VASTREL2_SIGN_CERT:-}" ]; then
    cp "$in" "$out"
    return
  fi
  check_authenticode
  local args=(sign -h sha256 -n "Vastrel2" -certs "$VASTREL2_SIGN_CERT" -key "$VASTREL2_SIGN_KEY")
  # The password goes through a descriptor, never on a command line that
  # any user of the machine can read.
  if [ -n "${VASTREL2_SIGN_PASSWORD:-}" ]; then
    args+=(-readpass /dev/fd/3)
  fi
  if [ -n "${VASTREL2_SIGN_TIMESTAMP_URL:-}" ]; then
    args+=(-ts "$VASTREL2_SIGN_TIMESTAMP_URL")
  fi
  rm -f "$out"
  osslsigncode "${args[@]}" -in "$in" -out "$out" >/dev/null 3< <(printf '%s' "${VASTREL2_SIGN_PASSWORD:-}") ||
    fail "could not sign $in"
}

minisign_file() {
  local file=$1
  [ -n "${VASTREL2_MINISIGN_KEY:-}" ] || return 0
  command -v minisign >/dev/null || fail "minisign is not installed"
  rm -f "$file.minisig"
  minisign -S -s "$VASTREL2_MINISIGN_KEY" -m "$file" -x "$file.minisig" \
    -t "$(basename "$file")" >/dev/null || fail "could not sign $file with minisign"
}

case "${1:-}" in
  authenticode) [ $# -eq 3 ] || fail "usage: sign-release.sh authenticode IN OUT"; authenticode "$2" "$3" ;;
  minisign) [ $# -eq 2 ] || fail "usage: sign-release.sh minisign FILE"; minisign_file "$2" ;;
  check) [ $# -eq 1 ] || fail "usage: sign-release.sh check"; check_authenticode ;;
  *) fail "usage: sign-release.sh authenticode IN OUT | minisign FILE | check" ;;
esac
