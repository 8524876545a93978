# Run before a release is made (the release_zip target, and cpack before it
# makes the .deb): a signed build is one to publish, so it refuses to run
# while the download address or the .deb's maintainer is still a
# placeholder, and says which setting to change. An unsigned build is a
# local one and goes on (write_manifests.py says that its manifests are not
# publishable).
#
#   cmake -DDOWNLOAD_URL=... [-DMAINTAINER=...] -P release_publishable.cmake
# Also read by cpack as a pre-build script, with CPACK_VASTREL2_DOWNLOAD_URL
# and CPACK_DEBIAN_PACKAGE_MAINTAINER.
include("${CMAKE_CURRENT_LIST_DIR}/release_address.cmake")
if(DEFINED CPACK_VASTREL2_DOWNLOAD_URL)
  set(DOWNLOAD_URL "${CPACK_VASTREL2_DOWNLOAD_URL}")
  set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
endif()
if("$ENV{VASTREL2_SIGN_CERT}" STREQUAL "" AND "$ENV{VASTREL2_MINISIGN_KEY}" STREQUAL "")
  return()
endif()
set(unset "")
release_address("${DOWNLOAD_URL}" url home placeholder)
if(placeholder)
  list(APPEND unset "the download address is a placeholder (${url}): set VASTREL2_DOWNLOAD_URL to where the release files are published ({version} stands for the version)")
endif()
if(DEFINED MAINTAINER)
  release_placeholder("${MAINTAINER}" placeholder)
  if(placeholder)
    list(APPEND unset "the maintainer is a placeholder (${MAINTAINER}): configure with -DVASTREL2_MAINTAINER=\"Name <address>\"")
  endif()
endif()
if(unset)
  list(JOIN unset "\n  " reasons)
  message(FATAL_ERROR "A signed build is one to publish, and it would publish a placeholder:\n  ${reasons}")
endif()
