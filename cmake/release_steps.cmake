# What release_zip.cmake and release_msi.cmake share: a checked step, and
# what is published beside a release file. Expects SOURCE and OUTPUT.
set(sign "${SOURCE}/scripts/sign-release.sh")

# Runs a command in OUTPUT (wixl takes only paths relative to where it
# runs) and stops the release when it fails.
function(run_checked what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${OUTPUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not ${what}")
  endif()
endfunction()

# FILE.sha256 in the form sha256sum -c reads, and FILE.minisig when a
# minisign key is given.
function(publish_checks file)
  get_filename_component(file_name "${file}" NAME)
  file(SHA256 "${file}" hash)
  file(WRITE "${file}.sha256" "${hash}  ${file_name}\n")
  run_checked("sign ${file_name}" "${sign}" minisign "${file}")
endfunction()
