# Run by cpack after it makes the .deb (and after deb_modes.cmake): the
# .deb's SBOM beside it, as .deb.spdx.json, from the .deb as made. Where the
# build found no Python or dpkg-query, there is none.
if(NOT CPACK_VASTREL2_PYTHON)
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  # cpack runs this on the .deb in its own folder, then copies the .deb to
  # the package folder (the build folder, or cpack -B's).
  get_filename_component(name "${package}" NAME)
  set(ENV{VASTREL2_DOWNLOAD_URL_SETTING} "${CPACK_VASTREL2_DOWNLOAD_URL}")
  execute_process(COMMAND "${CPACK_VASTREL2_PYTHON}" "${CPACK_VASTREL2_SOURCE}/cmake/sbom.py" deb "${package}"
    "${CPACK_PACKAGE_DIRECTORY}/${name}.spdx.json" "${CPACK_PACKAGE_VERSION}" "${CPACK_VASTREL2_COMPONENTS}" "${CPACK_VASTREL2_SOURCE}/LICENSE"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not write the SBOM of ${package}")
  endif()
endforeach()
