# The installed tree:
#   <prefix>/bin/                   the app and the command-line tool
#   <prefix>/libexec/quorvel/       the background helper and the native host
#   <prefix>/lib/systemd/user/      the bridge's unit templates
#   <prefix>/share/quorvel/code-identity.json
# The manifest lists each installed executable with its path, SHA-256 and
# identifier, and the team; Platform/CodeSigning trusts it when root owns it,
# which an install run as root gives.

set(QUORVEL_TEAM_IDENTIFIER "Q7RV4TEAM2")
set(QUORVEL_SIGNING_IDENTITY "Quorvel (${QUORVEL_TEAM_IDENTIFIER})")

# Installs an executable target into bin/ (PROGRAM) or libexec/quorvel/
# (HELPER) and lists it in the manifest under its identifier.
function(quorvel_install_executable target)
  cmake_parse_arguments(ARG "PROGRAM;HELPER" "IDENTIFIER" "" ${ARGN})
  if((ARG_PROGRAM AND ARG_HELPER) OR (NOT ARG_PROGRAM AND NOT ARG_HELPER) OR NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "quorvel_install_executable(${target}): PROGRAM or HELPER, and IDENTIFIER")
  endif()
  if(ARG_PROGRAM)
    set(destination bin)
  else()
    set(destination libexec/quorvel)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_INSTALLED_EXECUTABLES
               "${destination}/$<TARGET_FILE_NAME:${target}>|${ARG_IDENTIFIER}")
endfunction()

# Called once, after every executable has been added: the rest of the tree
# and the manifest, written when the executables are in place.
function(quorvel_install_layout)
  install(DIRECTORY DESTINATION bin)
  install(DIRECTORY DESTINATION libexec/quorvel)
  install(DIRECTORY DESTINATION lib/systemd/user)
  get_property(entries GLOBAL PROPERTY QUORVEL_INSTALLED_EXECUTABLES)
  install(CODE "
    set(QUORVEL_MANIFEST_ENTRIES \"${entries}\")
    set(QUORVEL_TEAM_IDENTIFIER \"${QUORVEL_TEAM_IDENTIFIER}\")
    set(QUORVEL_SIGNING_IDENTITY \"${QUORVEL_SIGNING_IDENTITY}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/WriteCodeIdentityManifest.cmake\")
  ")
  install(CODE "include(\"${CMAKE_SOURCE_DIR}/cmake/WriteBridgeUnitTemplates.cmake\")")
endfunction()
