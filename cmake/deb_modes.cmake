# Run by cpack before and after it makes the .deb, so that a plain
# `cpack -G DEB` gives the same bytes under any umask: cpack's mkdir leaves
# the umask on every folder of the staging tree (0700 under umask 077), and
# its ar gives the .deb's own members (debian-binary, control.tar.*,
# data.tar.*) the modes the umask left on their files.

# Before: the lintian override, which only the .deb holds (the message
# texts are the program's own, in their own spelling), then every folder of
# the staging tree 0755.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  if(CPACK_VASTREL2_LINTIAN_OVERRIDES)
    set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
    file(MAKE_DIRECTORY "${overrides}")
    file(COPY_FILE "${CPACK_VASTREL2_LINTIAN_OVERRIDES}" "${overrides}/vastrel2")
    file(CHMOD "${overrides}/vastrel2" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  set(folders "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      list(APPEND folders "${entry}")
    endif()
  endforeach()
  file(CHMOD ${folders} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  return()
endif()

# After: 100644 in each member's header, as dpkg-deb writes; the members'
# bytes stay as they are.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" total)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(mode_file "${package}.mode")
  file(WRITE "${mode_file}" "100644  ")
  # ar: 8 bytes of magic, then each member: a 60-byte header (name 16,
  # time 12, owner 6, group 6, mode 8, size 10, end 2), its data, and a
  # padding byte after odd sizes.
  set(header 8)
  while(header LESS total)
    math(EXPR mode_at "${header} + 40")
    math(EXPR size_at "${header} + 48")
    file(READ "${package}" size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no member size at ${size_at}")
    endif()
    execute_process(COMMAND dd "if=${mode_file}" "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "could not set the mode of a member of ${package}")
    endif()
    math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
  endwhile()
  file(REMOVE "${mode_file}")
endforeach()
