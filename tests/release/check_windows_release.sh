#!/usr/bin/env bash
# Checks the Windows program file and its release archive as a user gets
# them: what the file imports and claims, its version and manifest, and every
# file of the archive with its SHA-256.
#
#   check_windows_release.sh PROGRAM.exe RELEASE.zip
set -euo pipefail
program=$1
archive=$2
objdump=x86_64-w64-mingw32-objdump
fail() { echo "check_windows_release: $*" >&2; exit 1; }
version=$(basename "$archive" .zip | sed 's/^vastrel2-//; s/-win64$//')
quad="$version.0.0"

headers=$("$objdump" -p "$program")
imports=$(grep "DLL Name" <<<"$headers" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "imports: $imports"
for field in MajorSubsystemVersion:6 MinorSubsystemVersion:1 MajorOSystemVersion:6 MinorOSystemVersion:1; do
  grep -qE "^${field%%:*}[[:space:]]+${field##*:}$" <<<"$headers" || fail "${field%%:*} is not ${field##*:}"
done
! "$objdump" -h "$program" | grep -q "\.debug" || fail "debug sections in a release program"

wide=$(strings -el "$program")
for value in "ProductName" "Vastrel2" "FileVersion" "$quad" "vastrel2.exe" "LegalCopyright" \
  "Copyright (c) 2026 Vastrel2 developers. MIT License." "Vastrel2 file splitter"; do
  grep -qxF "$value" <<<"$wide" || fail "version resource lacks $value"
done
# The Japanese string block beside the English one, both listed.
python3 - "$program" <<'PY' || fail "version resource lacks its Japanese block"
import sys
data = open(sys.argv[1], "rb").read()
assert "041104B0".encode("utf-16-le") in data
assert "Vastrel2 ファイル分割".encode("utf-16-le") in data
assert bytes.fromhex("0904b004" "1104b004") in data  # Translation: 0x409 and 0x411, UTF-16
PY
# The icon at every size Explorer asks for, each with full alpha.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
wrestool -x -t14 "$program" >"$scratch/icon.ico"
icons=$(icotool -l "$scratch/icon.ico")
for size in 16 20 24 32 40 48 64 256; do
  grep -q -- "--width=$size --height=$size --bit-depth=32" <<<"$icons" || fail "no 32-bit icon of $size px"
done
narrow=$(strings "$program")
for text in 'level="asInvoker"' '<longPathAware' '>true</longPathAware>' \
  '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
  '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qF "$text" <<<"$narrow" || fail "manifest lacks $text"
done

python3 - "$program" "$archive" <<'PY'
import hashlib, os, sys, zipfile
program, archive = sys.argv[1], sys.argv[2]
folder = os.path.basename(archive)[: -len(".zip")] + "/"
texts = ["README.txt", "CHANGES.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"]
expected = [f"vastrel{n}.exe" for n in range(2, 10)] + texts + ["SHA256SUMS.txt"]
with zipfile.ZipFile(archive) as z:
    names = z.namelist()
    assert names == [folder + n for n in expected], names
    files = {n: z.read(folder + n) for n in expected}
original = open(program, "rb").read()
for n in range(2, 10):
    assert files[f"vastrel{n}.exe"] == original, f"vastrel{n}.exe differs from the program"
for name in texts:
    assert files[name].startswith(b"\xef\xbb\xbf"), f"{name} has no byte-order mark"
    assert b"\n" not in files[name].replace(b"\r\n", b""), f"{name} has a line end other than CRLF"
assert "MIT License" in files["LICENSE.txt"].decode("utf-8")
text = files["README.txt"].decode("utf-8")
# Phrases may break across lines: English ones at a space, Japanese anywhere.
words = " ".join(text.split())
glyphs = "".join(text.split())
for phrase in ["vastrel3.exe", "-1", "time stamps", "stopped", "分割", "終了コード",
               "name unchanged", "-OK:", "-NG:", "NOT the original", "Failed to restore file.", "shell:sendto",
               "certutil -hashfile", "Digital Signatures", "minisign -Vm", "SmartScreen",
               "名前を変えずに", "元のファイルではありません", "デジタル署名",
               "Extract All", "temporary folder", "loses the file for good", "-s2, -s5 and -s9",
               "Write output file failure.", "Not enough memory.",
               "A key that came in the same download as the files proves nothing",
               "the file's exact length", "8-bit sum", "is the byte XOR 0x55",
               "%LOCALAPPDATA%\\Programs\\Vastrel2", "ALLUSERS=1", "DESKTOP_SHORTCUT=0", "msiexec /x",
               "Get-FileHash", "N times the file's size", "PLAN.XLSX-S3.DAT", "Vastrel2 programs (drop a file on one)",
               "正確な長さ", "1バイトのファイルの和はそのバイト自身", "N倍の空き", "同じダウンロードで届いた鍵では何も証明できません",
               "THIRD-PARTY-NOTICES.txt", "CHANGES.txt", "すべて展開", "一時フォルダー", "永久に失われます",
               "-s2、-s5、-s9", "書き出しファイルへの書き込みに失敗しました.", "メモリが不足しています.",
               "アップグレードにDESKTOP_SHORTCUT=0を指定すると削除します"]:
    assert phrase in words or phrase in glyphs, f"README.txt does not mention {phrase}"
sums = files["SHA256SUMS.txt"].decode("ascii").split("\r\n")
assert sums[-1] == "", "SHA256SUMS.txt does not end in CRLF"
listed = {}
for line in sums[:-1]:
    digest, name = line.split(" *")
    listed[name] = digest
assert sorted(listed) == sorted(expected[:-1]), listed
for name, digest in listed.items():
    assert hashlib.sha256(files[name]).hexdigest() == digest, f"wrong SHA-256 for {name}"
print("release archive: " + ", ".join(expected))
PY
echo "program file: imports KERNEL32 and msvcrt, Windows 6.1, version $quad, manifest as required"
