#!/usr/bin/env bash
# Checks the release as a packager and a user would, after the tree's own
# scripts/package-posix.sh and scripts/package-windows.sh have run:
# - the user texts say what the program does (check_texts.sh);
# - the README's own build (scripts/build.sh) installs the release's
#   copyright file, notices and all (check_install.sh);
# - a copy of the tree in another folder, built later under umask 077 and
#   another time zone, gives the same POSIX program, .deb, Windows program,
#   archive, installer and their hashes, notices, SBOMs and winget and Scoop
#   manifests, and a plain
#   `cpack -G DEB` there under umask 002 the same .deb (and SBOM) again;
# - the SBOMs of the .deb and the installer are SPDX 2.3 by the published
#   schema and true to what they describe (the others are checked by ctest);
# - lintian passes the .deb with no error or warning;
# - signed with a certificate, key and minisign key made here, every program
#   and the installer verify, each program less its signature is the
#   unsigned one byte for byte, every signature carries a time stamp from a
#   throwaway time-stamp authority on loopback, made and stopped here, and
#   the archive's hash, minisign signature and manifests check;
# - a certificate without a time-stamp server is refused, unless
#   VASTREL2_SIGN_NO_TIMESTAMP=1 says so; a signed build at the placeholder
#   download address is refused, and at a real one its installer has help
#   and about links and its SBOMs download locations;
# - the signed installer installs under Wine with its Send To entries, and
#   its removal leaves nothing.
#
#   check_release_build.sh        (from the tree's root)
set -euo pipefail
version=$(sed -n 's/^project(vastrel2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="vastrel2-$version-win64"
deb="vastrel2_${version}_amd64.deb"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vastrel2-release.XXXXXX")
tsa_pid=
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check_release_build: $*" >&2; exit 1; }
unset VASTREL2_SIGN_CERT VASTREL2_SIGN_KEY VASTREL2_SIGN_PASSWORD VASTREL2_SIGN_TIMESTAMP_URL VASTREL2_MINISIGN_KEY
unset VASTREL2_SIGN_NO_TIMESTAMP VASTREL2_DOWNLOAD_URL
# Debian's interpreter first: python3-jsonschema and python3-yaml are its.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

manifests=(build-windows/manifests/winget/Vastrel2.Vastrel2.yaml
  build-windows/manifests/winget/Vastrel2.Vastrel2.locale.en-US.yaml
  build-windows/manifests/winget/Vastrel2.Vastrel2.installer.yaml build-windows/manifests/scoop/vastrel2.json)
outputs=(build-release/vastrel2 "build-release/$deb" build-windows/vastrel2.exe
  "build-windows/$name.zip" "build-windows/$name.zip.sha256" "build-windows/$name.msi"
  "build-windows/$name.msi.sha256" "${manifests[@]}"
  build-release/copyright build-release/vastrel2.spdx.json "build-release/$deb.spdx.json"
  build-windows/THIRD-PARTY-NOTICES.txt build-windows/vastrel2.exe.spdx.json "build-windows/$name.zip.spdx.json")
for output in "${outputs[@]}"; do
  [ -f "$output" ] || fail "no $output: run scripts/package-posix.sh and scripts/package-windows.sh first"
done
# What the texts say of a share file and a failed restore, against the
# program's own runs.
tests/release/check_texts.sh build-release/vastrel2 || fail "the texts say what the program does not do"

# The same commit (and the same uncommitted files) at another path.
copy="$scratch/elsewhere/vastrel2"
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f - | tar -x -C "$copy" -f -
cp -a .git "$copy/.git"
(
  cd "$copy"
  umask 077
  # Another time zone, which no output may show (the installer has dates).
  export TZ=Asia/Tokyo
  # Side by side: each builds in its own folder.
  scripts/package-posix.sh >"$scratch/posix.log" 2>&1 &
  posix=$!
  scripts/package-windows.sh >"$scratch/windows.log" 2>&1 || { cat "$scratch/windows.log"; exit 1; }
  wait "$posix" || { cat "$scratch/posix.log"; exit 1; }
)
for output in "${outputs[@]}"; do
  cmp "$output" "$copy/$output" || fail "$output differs between two builds of one commit"
done
echo "reproducible: ${outputs[*]}"
# The README's own build, installed, has the release's copyright file.
(cd "$copy" && scripts/build.sh >"$scratch/build.log" 2>&1) || { cat "$scratch/build.log"; fail "scripts/build.sh failed"; }
tests/release/check_install.sh "$copy/build" build-release || fail "the README's build does not install as the release"
# The installer's SBOM is made from the installer: the same whenever the
# installer is.
msi="build-windows/$name.msi"
if cmp -s "$msi" "$copy/$msi"; then
  cmp "$msi.spdx.json" "$copy/$msi.spdx.json" || fail "$msi.spdx.json differs where $msi does not"
  echo "reproducible: $msi.spdx.json"
else
  echo "not compared: $msi.spdx.json, since $msi itself differs between the builds"
fi
/usr/bin/python3 tests/release/check_sbom.py build-release/runtime-components.json \
  "build-release/$deb.spdx.json=build-release/$deb" || fail "the .deb's SBOM does not check"
/usr/bin/python3 tests/release/check_sbom.py build-windows/runtime-components.json \
  "$msi.spdx.json=$msi" || fail "the installer's SBOM does not check"
(cd "$copy/build-release" && umask 002 && cpack -G DEB >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB failed under umask 002"; }
cmp "build-release/$deb" "$copy/build-release/$deb" || fail "cpack -G DEB under umask 002 gives another $deb"
cmp "build-release/$deb.spdx.json" "$copy/build-release/$deb.spdx.json" ||
  fail "cpack -G DEB under umask 002 gives another $deb.spdx.json"
echo "reproducible: $deb from a plain cpack under umask 077 and 002"

lintian --fail-on error,warning "build-release/$deb" >"$scratch/lintian.log" 2>&1 ||
  { grep -v "^running with root" "$scratch/lintian.log"; fail "lintian finds errors or warnings in $deb"; }
echo "lintian: $deb passes"

# Throwaway keys: a self-signed code-signing certificate with an encrypted
# key, and a minisign key without a password.
keys="$scratch/keys"
mkdir -m 700 "$keys"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -subj "/CN=Vastrel2 test signer" \
  -addext "extendedKeyUsage=codeSigning" -passout pass:throwaway-pass \
  -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" >/dev/null

# A certificate without a time-stamp server is refused before anything is
# signed, unless the maintainer says that is meant.
export VASTREL2_SIGN_CERT="$keys/cert.pem" VASTREL2_SIGN_KEY="$keys/key.pem" VASTREL2_SIGN_PASSWORD=throwaway-pass
if scripts/sign-release.sh authenticode build-windows/vastrel2.exe "$scratch/untimed.exe" 2>"$scratch/untimed.log"; then
  fail "a certificate without VASTREL2_SIGN_TIMESTAMP_URL signed"
fi
grep -q "VASTREL2_SIGN_TIMESTAMP_URL is not" "$scratch/untimed.log" ||
  { cat "$scratch/untimed.log"; fail "the refusal to sign without a time stamp does not say why"; }
[ ! -e "$scratch/untimed.exe" ] || fail "the refused signing wrote its output"
! scripts/sign-release.sh check 2>/dev/null || fail "sign-release.sh check passes a certificate without a time-stamp server"
VASTREL2_SIGN_NO_TIMESTAMP=1 scripts/sign-release.sh authenticode build-windows/vastrel2.exe "$scratch/untimed.exe" ||
  fail "VASTREL2_SIGN_NO_TIMESTAMP=1 does not let a signature without a time stamp through"
osslsigncode verify -CAfile "$keys/cert.pem" -in "$scratch/untimed.exe" >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log"; fail "the signature made without a time stamp does not verify"; }
! grep -q "^Timestamp Server Signature" "$scratch/verify.log" || fail "a signature made without a server has a time stamp"
unset VASTREL2_SIGN_CERT VASTREL2_SIGN_KEY VASTREL2_SIGN_PASSWORD
echo "time stamps: a certificate without a time-stamp server is refused, and signs with VASTREL2_SIGN_NO_TIMESTAMP=1"

# A throwaway time-stamp authority (RFC 3161) on loopback: its certificate,
# for time stamping only, and openssl ts answering behind a small HTTP
# server, which stops by itself after 15 minutes if this check dies.
tsa="$scratch/tsa"
mkdir -m 700 "$tsa"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Vastrel2 test time-stamp authority" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$tsa/key.pem" -out "$tsa/cert.pem" 2>/dev/null
echo 01 >"$tsa/serial"
cat >"$tsa/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $tsa/serial
signer_cert = $tsa/cert.pem
certs = $tsa/cert.pem
signer_key = $tsa/key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
timeout 900 python3 tests/release/timestamp_authority.py "$tsa/tsa.cnf" "$tsa/port" "$tsa/replies" 900 \
  2>"$scratch/tsa.log" &
tsa_pid=$!
for _ in $(seq 100); do
  [ -s "$tsa/port" ] || ! kill -0 "$tsa_pid" 2>/dev/null && break
  sleep 0.1
done
[ -s "$tsa/port" ] || { cat "$scratch/tsa.log"; fail "the time-stamp authority did not start"; }
tsa_url="http://127.0.0.1:$(cat "$tsa/port")/"

# A signed build is one to publish: at the tree's placeholder address it
# refuses to run, and says what to set; at a real one it signs.
(
  cd "$copy"
  if VASTREL2_MINISIGN_KEY="$keys/minisign.key" scripts/package-windows.sh >"$scratch/placeholder.log" 2>&1; then
    fail "a signed build ran at the placeholder download address"
  fi
  grep -q "set VASTREL2_DOWNLOAD_URL" "$scratch/placeholder.log" ||
    { cat "$scratch/placeholder.log"; fail "the refusal of the placeholder address does not say what to set"; }
)
(
  cd "$copy"
  export VASTREL2_SIGN_CERT="$keys/cert.pem" VASTREL2_SIGN_KEY="$keys/key.pem" VASTREL2_SIGN_TIMESTAMP_URL="$tsa_url"
  export VASTREL2_SIGN_PASSWORD=throwaway-pass VASTREL2_MINISIGN_KEY="$keys/minisign.key"
  export VASTREL2_DOWNLOAD_URL="https://downloads.vastrel2.org/releases/{version}"
  scripts/package-windows.sh >"$scratch/signed.log" 2>&1 || { cat "$scratch/signed.log" "$scratch/tsa.log"; exit 1; }
)
kill "$tsa_pid" 2>/dev/null || true
wait "$tsa_pid" 2>/dev/null || true
tsa_pid=
signed="$copy/build-windows"
! grep -q throwaway-pass "$scratch/signed.log" || fail "the key's password shows in the build's output"
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && python3 -m zipfile -e "$signed/$name.zip" .)
# verify_stamped FILE: the signature verifies, and so does its time stamp
# from the throwaway authority.
verify_stamped() {
  osslsigncode verify -CAfile "$keys/cert.pem" -TSA-CAfile "$tsa/cert.pem" -in "$1" >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log"; fail "$(basename "$1") does not verify"; }
  grep -q "^Timestamp Server Signature verification: ok" "$scratch/verify.log" ||
    { cat "$scratch/verify.log"; fail "$(basename "$1") has no time stamp that verifies"; }
  grep -q "CN=Vastrel2 test time-stamp authority" "$scratch/verify.log" ||
    { cat "$scratch/verify.log"; fail "the time stamp of $(basename "$1") is not the throwaway authority's"; }
}
for count in 2 3 4 5 6 7 8 9; do
  exe="$scratch/unzipped/$name/vastrel$count.exe"
  verify_stamped "$exe"
  osslsigncode remove-signature -in "$exe" -out "$scratch/plain.exe" >/dev/null
  cmp "$scratch/plain.exe" build-windows/vastrel2.exe || fail "vastrel$count.exe less its signature is not the unsigned program"
  rm "$scratch/plain.exe"
done
verify_stamped "$signed/$name.msi"
[ "$(wc -l <"$tsa/replies")" -eq 9 ] || fail "the authority stamped $(wc -l <"$tsa/replies") signatures, not the 8 programs and the installer"
for file in "$name.zip" "$name.msi"; do
  (cd "$signed" && sha256sum --quiet -c "$file.sha256") || fail "$file.sha256 does not check"
  minisign -Vm "$signed/$file" -p "$keys/minisign.pub" -q || fail "$file.minisig does not verify"
done
(cd "$copy" && "$python" tests/release/check_manifests.py build-windows "$version") ||
  fail "the signed release's manifests do not check"
# At a real address the installer has help and about links, and the
# artefacts' SBOMs their download locations.
"$python" tests/release/check_msi_tables.py "$signed/$name.msi" || fail "the signed installer's tables do not check"
msiinfo export "$signed/$name.msi" Property | grep -q "^ARPHELPLINK	https://downloads.vastrel2.org/releases/" ||
  fail "the signed installer has no help link at the download address"
grep -q '"downloadLocation": "https://downloads.vastrel2.org/releases/'"$version/$name.zip"'"' "$signed/$name.zip.spdx.json" ||
  fail "the signed zip's SBOM has no download location"
echo "signed: every program and the installer verify with a time stamp, each equal to the unsigned build less its signature"

# The installer under Wine, in a prefix of its own (tests/release/
# check_installer.sh checks the rest), with a home of its own, to which Wine
# links the profile's desktop (not empty, or Wine's uninstall takes it
# away), and no menu entries of Wine's.
export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all HOME="$scratch/home" WINEDLLOVERRIDES=winemenubuilder.exe=d
mkdir "$HOME"
: >"$HOME/.keep"
timeout 120 wine wineboot -i >/dev/null 2>&1 || true
timeout 120 wine msiexec /i "$(winepath -w "$signed/$name.msi")" /qn >/dev/null 2>&1 || fail "msiexec /i failed"
programs="$WINEPREFIX/drive_c/Program Files/Vastrel2"
for file in vastrel2.exe vastrel3.exe vastrel9.exe README.txt CHANGES.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [ -f "$programs/$file" ] || fail "the installer put no $file under Program Files"
done
# The installer holds the archive's vastrel2.exe once and copies it under
# the other names; the archive's own copies each carry a time stamp of
# their own, so they differ from it in the signature alone.
cmp "$programs/vastrel2.exe" "$scratch/unzipped/$name/vastrel2.exe" || fail "the installed vastrel2.exe is not the archive's"
for file in vastrel3.exe vastrel9.exe; do
  cmp "$programs/$file" "$programs/vastrel2.exe" || fail "the installed $file is not a copy of vastrel2.exe"
done
sendto=$(find "$WINEPREFIX/drive_c/users" -type d -path "*/Windows/SendTo" | head -1)
for count in 2 3; do
  link="$sendto/Vastrel2 ($count share files).lnk"
  [ -f "$link" ] || fail "no Send To entry for $count share files"
  grep -aqF "C:\\Program Files\\Vastrel2\\vastrel$count.exe" "$link" || fail "the Send To entry for $count does not start vastrel$count.exe"
done
timeout 120 wine msiexec /x "$(winepath -w "$signed/$name.msi")" /qn >/dev/null 2>&1 || fail "msiexec /x failed"
timeout 60 wineserver -w || true
left=$(find "$WINEPREFIX/drive_c" "$HOME" -iname "*vastrel*"; grep -il vastrel "$WINEPREFIX"/*.reg || true)
[ -z "$left" ] || fail "the uninstall left: $left"
echo "installer: installs the programs and two Send To entries under Wine, and its removal leaves nothing"
