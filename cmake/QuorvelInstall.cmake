# The installed tree:
#   <prefix>/bin/                   the app and the command-line tool
#   <prefix>/libexec/quorvel/       the background helper and the native host
#   <prefix>/lib/systemd/user/      the bridge's unit templates
#   <prefix>/share/quorvel/code-identity.json
# The manifest lists each installed executable with its path, SHA-256 and
# identifier, the team, and the protection boundary's group and folders;
# Platform/CodeSigning and Platform/ProtectionBoundary trust it when root owns
# it, which an install run as root gives.
#
# Run as root, the install also draws the protection boundary: it creates the
# system group when missing (adding no one to it), makes the boundary's
# executables root:<group> 2755, the protected folder root:<group> 2770 and
# the bridge's socket folder root:<group> 2771. The environment variables
# QUORVEL_BOUNDARY_GROUP, QUORVEL_PROTECTED_FOLDER and QUORVEL_SOCKET_FOLDER
# of `cmake --install` replace the configured group and folders, so one
# build can be installed with a group and folders of its own. Without root there is
# no boundary: the install runs in development mode and says so.

set(QUORVEL_TEAM_IDENTIFIER "Q7RV4TEAM2")
set(QUORVEL_SIGNING_IDENTITY "Quorvel (${QUORVEL_TEAM_IDENTIFIER})")
set(QUORVEL_BOUNDARY_GROUP "quorvel" CACHE STRING "System group of the protection boundary")
set(QUORVEL_PROTECTED_FOLDER "/var/lib/quorvel" CACHE PATH "Folder only the boundary's group reaches")
set(QUORVEL_SOCKET_FOLDER "/var/lib/quorvel-sockets" CACHE PATH
    "Folder of the bridge's socket where only root and the boundary's group can make or remove files")
# The app and the background helper always run behind the boundary.
set(QUORVEL_BOUNDARY_IDENTIFIERS app.quorvel app.quorvel.headless)

# Installs an executable target into bin/ (PROGRAM) or libexec/quorvel/
# (HELPER) and lists it in the manifest under its identifier. BOUNDARY makes
# it set-group-ID to the boundary's group.
function(quorvel_install_executable target)
  cmake_parse_arguments(ARG "PROGRAM;HELPER;BOUNDARY" "IDENTIFIER" "" ${ARGN})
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
  if(ARG_BOUNDARY OR ARG_IDENTIFIER IN_LIST QUORVEL_BOUNDARY_IDENTIFIERS)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_BOUNDARY_EXECUTABLES
                 "${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
endfunction()

# Called once, after every executable has been added: the rest of the tree
# and the manifest, written when the executables are in place.
function(quorvel_install_layout)
  install(DIRECTORY DESTINATION bin)
  install(DIRECTORY DESTINATION libexec/quorvel)
  install(DIRECTORY DESTINATION lib/systemd/user)
  get_property(entries GLOBAL PROPERTY QUORVEL_INSTALLED_EXECUTABLES)
  get_property(boundary GLOBAL PROPERTY QUORVEL_BOUNDARY_EXECUTABLES)
  install(CODE "
    set(QUORVEL_MANIFEST_ENTRIES \"${entries}\")
    set(QUORVEL_BOUNDARY_EXECUTABLES \"${boundary}\")
    set(QUORVEL_BOUNDARY_GROUP \"${QUORVEL_BOUNDARY_GROUP}\")
    set(QUORVEL_PROTECTED_FOLDER \"${QUORVEL_PROTECTED_FOLDER}\")
    set(QUORVEL_SOCKET_FOLDER \"${QUORVEL_SOCKET_FOLDER}\")
    set(QUORVEL_TEAM_IDENTIFIER \"${QUORVEL_TEAM_IDENTIFIER}\")
    set(QUORVEL_SIGNING_IDENTITY \"${QUORVEL_SIGNING_IDENTITY}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/InstallProtectionBoundary.cmake\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/WriteCodeIdentityManifest.cmake\")
  ")
  install(CODE "include(\"${CMAKE_SOURCE_DIR}/cmake/WriteBridgeUnitTemplates.cmake\")")
  install(CODE "include(\"${CMAKE_SOURCE_DIR}/cmake/InstallPamService.cmake\")")
endfunction()
