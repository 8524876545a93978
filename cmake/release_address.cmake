# Where the release is published, as the scripts run at build time see it:
# VASTREL2_DOWNLOAD_URL in the environment, else the build's setting (the
# cache value passed in). A host under a name reserved for examples or
# tests (RFC 2606, RFC 6761) is a placeholder: nothing is published there,
# so a user must never be sent to it.
#
#   release_address(<setting> <out-url> <out-home> <out-placeholder>)
#     <out-url>:  the folder of the release files, {version} left as it is
#     <out-home>: the project's page, the address up to the folder that
#                 holds each version (what help and about links point to)
#     <out-placeholder>: TRUE when the host is such a reserved name
function(release_placeholder value out)
  # The host of an address (https://host/...) or of a mail box (Name <box@host>).
  set(host "")
  if(value MATCHES "^[a-z]+://([^/@]*@)?([^/:]+)")
    set(host "${CMAKE_MATCH_2}")
  elseif(value MATCHES "<[^@>]+@([^>]+)>$")
    set(host "${CMAKE_MATCH_1}")
  endif()
  string(TOLOWER "${host}" host)
  set(placeholder FALSE)
  if(host STREQUAL "" OR host MATCHES "(^|\\.)(example|invalid|test|localhost)$"
     OR host MATCHES "(^|\\.)example\\.(com|net|org)$")
    set(placeholder TRUE)
  endif()
  set(${out} ${placeholder} PARENT_SCOPE)
endfunction()

function(release_address setting out_url out_home out_placeholder)
  set(url "${setting}")
  if(DEFINED ENV{VASTREL2_DOWNLOAD_URL} AND NOT "$ENV{VASTREL2_DOWNLOAD_URL}" STREQUAL "")
    set(url "$ENV{VASTREL2_DOWNLOAD_URL}")
  endif()
  string(REGEX REPLACE "/+$" "" url "${url}")
  string(FIND "${url}" "{version}" at)
  if(at GREATER -1)
    string(SUBSTRING "${url}" 0 ${at} home)
  else()
    set(home "${url}")
  endif()
  string(FIND "${home}" "/" slash REVERSE)
  math(EXPR slash "${slash} + 1")
  string(SUBSTRING "${home}" 0 ${slash} home)
  release_placeholder("${url}" placeholder)
  set(${out_url} "${url}" PARENT_SCOPE)
  set(${out_home} "${home}" PARENT_SCOPE)
  set(${out_placeholder} ${placeholder} PARENT_SCOPE)
endfunction()
