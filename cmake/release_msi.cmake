# Makes the Windows installer from the release folder that release_zip.cmake
# staged (so its programs are the archive's, signed or not): wixl builds
# vastrel2-VERSION-win64.msi, signed like the programs when the maintainer's
# keys are given, with its SHA-256 (and minisign signature) beside it.
#
#   cmake -DVERSION=... -DSOURCE=... -DOUTPUT=... -DWIXL=... -P release_msi.cmake
cmake_minimum_required(VERSION 3.21)
set(name "vastrel2-${VERSION}-win64")
set(stage "${OUTPUT}/${name}")
set(installer "${OUTPUT}/${name}.msi")
include("${CMAKE_CURRENT_LIST_DIR}/release_steps.cmake")
file(REMOVE "${installer}" "${installer}.sha256" "${installer}.minisig" "${OUTPUT}/${name}-unsigned.msi")

if(NOT WIXL)
  message(FATAL_ERROR "wixl was not found: apt-get install wixl")
endif()
# The installer's version has three parts.
file(COPY_FILE "${SOURCE}/resources/vastrel2.ico" "${OUTPUT}/vastrel2-installer.ico")
run_checked("build ${name}.msi" "${WIXL}" -a x64 -D "Version=${VERSION}.0" -D "Stage=${name}"
  -D "Icon=vastrel2-installer.ico" -o "${OUTPUT}/${name}-unsigned.msi" "${SOURCE}/resources/vastrel2.wxs")
run_checked("sign ${name}.msi" "${sign}" authenticode "${OUTPUT}/${name}-unsigned.msi" "${installer}")
file(REMOVE "${OUTPUT}/${name}-unsigned.msi")
publish_checks("${installer}")
message(STATUS "${installer}")
