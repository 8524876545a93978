# Makes the Windows release archive, run as a script by the release_zip
# target: vastrel2-VERSION-win64.zip holding the program under each share
# count's name, the README for Windows users with CRLF line ends, and the
# SHA-256 of every file.
#
#   cmake -DPROGRAM=... -DVERSION=... -DSOURCE=... -DOUTPUT=... -P release_zip.cmake
cmake_minimum_required(VERSION 3.21)
set(name "vastrel2-${VERSION}-win64")
set(stage "${OUTPUT}/${name}")
file(REMOVE_RECURSE "${stage}" "${OUTPUT}/${name}.zip")
file(MAKE_DIRECTORY "${stage}")

set(files "")
foreach(count 2 3 4 5 6 7 8 9)
  file(COPY_FILE "${PROGRAM}" "${stage}/vastrel${count}.exe")
  list(APPEND files "vastrel${count}.exe")
endforeach()

file(READ "${SOURCE}/doc/README-Windows.txt" readme)
string(REPLACE "@VERSION@" "${VERSION}" readme "${readme}")
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
# A byte-order mark, so that Notepad reads the Japanese half as UTF-8.
string(ASCII 239 187 191 bom)
file(WRITE "${stage}/README.txt" "${bom}${readme}")
list(APPEND files "README.txt")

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
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${name}.zip" --format=zip ${entries}
                WORKING_DIRECTORY "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not make ${name}.zip")
endif()
message(STATUS "${OUTPUT}/${name}.zip")
