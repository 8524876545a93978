# The installer's SBOM, once release_msi.cmake has made it: an SPDX
# document of vastrel2-VERSION-win64.msi (its SHA-256, every file it
# installs as msiextract unpacks it, the program and what the toolchain
# linked into it), beside it as .msi.spdx.json.
#
#   cmake -DVERSION=... -DSOURCE=... -DOUTPUT=... -DPYTHON=... -P release_msi_sbom.cmake
cmake_minimum_required(VERSION 3.21)
set(installer "${OUTPUT}/vastrel2-${VERSION}-win64.msi")
include("${CMAKE_CURRENT_LIST_DIR}/release_steps.cmake")
file(REMOVE "${installer}.spdx.json")
if(NOT EXISTS "${installer}")
  message(FATAL_ERROR "no ${installer}: build the release_msi target first")
endif()
run_checked("write the SBOM of ${installer}" "${PYTHON}" "${SOURCE}/cmake/sbom.py" msi "${installer}"
  "${installer}.spdx.json" "${VERSION}" "${OUTPUT}/runtime-components.json" "${SOURCE}/LICENSE")
message(STATUS "${installer}.spdx.json")
