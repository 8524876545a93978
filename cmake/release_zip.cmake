# Makes the Windows release archive, run as a script by the release_zip
# target: vastrel2-VERSION-win64.zip holding the program under each share
# count's name (each signed when the maintainer's keys are in the
# environment), the README for Windows users, the release notes, the
# licence and the notices of what the toolchain linked in (read off the
# program's link map) with CRLF line ends, and the SHA-256 of every file. Beside it: the archive's own SHA-256,
# its minisign signature when a key is given, and the SPDX documents of the
# archive and the program (.spdx.json). Without keys, two builds
# of one commit give the same archive.
#
#   cmake -DPROGRAM=... -DVERSION=... -DSOURCE=... -DOUTPUT=... -DPYTHON=... -DLINK_MAP=...
#         -P release_zip.cmake
cmake_minimum_required(VERSION 3.21)
set(name "vastrel2-${VERSION}-win64")
set(stage "${OUTPUT}/${name}")
set(archive "${OUTPUT}/${name}.zip")
file(REMOVE_RECURSE "${stage}" "${archive}" "${archive}.sha256" "${archive}.minisig" "${archive}.spdx.json")
file(MAKE_DIRECTORY "${stage}")
include("${CMAKE_CURRENT_LIST_DIR}/release_steps.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release_notes.cmake")

set(files "")
foreach(count 2 3 4 5 6 7 8 9)
  run_checked("sign vastrel${count}.exe" "${sign}" authenticode "${PROGRAM}" "${stage}/vastrel${count}.exe")
  list(APPEND files "vastrel${count}.exe")
endforeach()

# Notepad reads a text with a byte-order mark as UTF-8, and CRLF as lines.
function(write_windows_text source target)
  file(READ "${source}" text)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 bom)
  file(WRITE "${target}" "${bom}${text}")
endfunction()
write_windows_text("${SOURCE}/doc/README-Windows.txt" "${stage}/README.txt")
write_windows_text("${SOURCE}/LICENSE" "${stage}/LICENSE.txt")
# Published beside the archive too: the winget manifest's LicenseUrl.
file(REMOVE "${OUTPUT}/LICENSE.txt")
file(COPY_FILE "${stage}/LICENSE.txt" "${OUTPUT}/LICENSE.txt")
release_notes_check_version("${SOURCE}/doc/changes.txt" "${VERSION}")
write_release_notes("${SOURCE}/doc/changes.txt" "${OUTPUT}/CHANGES.txt")
write_windows_text("${OUTPUT}/CHANGES.txt" "${stage}/CHANGES.txt")
# Beside the notices, what the SBOM lists: each component and its package's version.
run_checked("write the third-party notices" "${PYTHON}" "${SOURCE}/cmake/third_party_notices.py" write
  "${LINK_MAP}" windows "${OUTPUT}/THIRD-PARTY-NOTICES.txt" "${OUTPUT}/runtime-components.json")
write_windows_text("${OUTPUT}/THIRD-PARTY-NOTICES.txt" "${stage}/THIRD-PARTY-NOTICES.txt")
list(APPEND files "README.txt" "CHANGES.txt" "LICENSE.txt" "THIRD-PARTY-NOTICES.txt")

set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${stage}/${file}" hash)
  string(APPEND sums "${hash} *${file}\r\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS.txt" "${sums}")

set(entries "")
foreach(file IN LISTS files ITEMS SHA256SUMS.txt)
  list(APPEND entries "${name}/${file}")
endforeach()
run_checked("make ${name}.zip" "${PYTHON}" "${SOURCE}/cmake/write_zip.py" "${archive}" "${OUTPUT}" ${entries})
publish_checks("${archive}")
# What each is made of: the program and what the toolchain linked in, and
# every file's SHA-256.
run_checked("write the SBOM of vastrel2.exe" "${PYTHON}" "${SOURCE}/cmake/sbom.py" exe "${PROGRAM}"
  "${OUTPUT}/vastrel2.exe.spdx.json" "${VERSION}" "${OUTPUT}/runtime-components.json" "${SOURCE}/LICENSE")
run_checked("write the SBOM of ${name}.zip" "${PYTHON}" "${SOURCE}/cmake/sbom.py" zip "${archive}"
  "${archive}.spdx.json" "${VERSION}" "${OUTPUT}/runtime-components.json" "${SOURCE}/LICENSE")
message(STATUS "${archive}")
