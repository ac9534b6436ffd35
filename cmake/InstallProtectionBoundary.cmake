# Runs at install time, after the executables are installed and before the
# manifest is written, which records the group and folder chosen here.
#
# As root: creates the system group when missing (no user is added to it),
# makes each boundary executable root:<group> 2755 (set-group-ID), the
# protected folder root:<group> 2770 and the socket folder root:<group> 2771.
# Each user's data then lives in a folder of its own in the protected
# folder, which the set-group-ID programs make on first use. Each user's
# bridge binds its socket in the socket folder: the user's other programs
# can connect to it there (search right only) but can neither remove it nor
# put one of their own in its place.
# Without root, or when staging into DESTDIR, nothing of that is made and the
# programs run in development mode.

set(group "${QUORVEL_BOUNDARY_GROUP}")
if(DEFINED ENV{QUORVEL_BOUNDARY_GROUP})
  set(group "$ENV{QUORVEL_BOUNDARY_GROUP}")
endif()
set(folder "${QUORVEL_PROTECTED_FOLDER}")
if(DEFINED ENV{QUORVEL_PROTECTED_FOLDER})
  set(folder "$ENV{QUORVEL_PROTECTED_FOLDER}")
endif()

set(sockets "${QUORVEL_SOCKET_FOLDER}")
if(DEFINED ENV{QUORVEL_SOCKET_FOLDER})
  set(sockets "$ENV{QUORVEL_SOCKET_FOLDER}")
endif()

# The same rules the programs apply when they read the manifest.
string(LENGTH "${group}" length)
if(NOT group MATCHES "^[a-z_][a-z0-9_-]*$" OR length GREATER 32)
  message(FATAL_ERROR "Not a usable group name for the protection boundary: \"${group}\"")
endif()
# An empty socket folder makes none: the bridge then binds in each user's
# runtime folder, as before the socket folder existed.
set(kinds folder)
if(NOT sockets STREQUAL "")
  list(APPEND kinds sockets)
endif()
foreach(kind IN LISTS kinds)
  set(path "${${kind}}")
  cmake_path(NORMAL_PATH path OUTPUT_VARIABLE normal)
  cmake_path(GET path FILENAME name)
  if(NOT IS_ABSOLUTE "${path}" OR NOT normal STREQUAL path OR name STREQUAL "")
    message(FATAL_ERROR "The protected and socket folders must be absolute, normal paths below the root: \"${path}\"")
  endif()
endforeach()
if(folder STREQUAL sockets)
  message(FATAL_ERROR "The socket folder must not be the protected folder: \"${sockets}\"")
endif()

# For WriteCodeIdentityManifest.cmake.
set(QUORVEL_BOUNDARY_GROUP "${group}")
set(QUORVEL_PROTECTED_FOLDER "${folder}")
set(QUORVEL_SOCKET_FOLDER "${sockets}")

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user STREQUAL "0")
  message(STATUS "Installed without root, so there is no protection boundary: no group ${group}, "
                 "no protected folder, no socket folder, nothing set-group-ID. The programs run in development mode and keep "
                 "the vault in each user's application-support folder, open to every program of that user.")
  return()
endif()
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged into DESTDIR, so the group ${group}, the protected folder ${folder} and the "
                 "socket folder ${sockets} are not made here; until an install as root makes them, the programs run in development mode.")
  return()
endif()

find_program(QUORVEL_GROUPADD groupadd PATHS /usr/sbin /sbin NO_CACHE)
execute_process(COMMAND getent group "${group}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(NOT missing EQUAL 0)
  if(NOT QUORVEL_GROUPADD)
    message(FATAL_ERROR "groupadd is needed to create the group ${group}")
  endif()
  # 10: another program holds the lock of /etc/group (groupadd gives up
  # after its own 15 s), as concurrent installs and user tools do on a busy
  # machine; the group file is only ever locked for a moment each time.
  foreach(attempt RANGE 1 8)
    execute_process(COMMAND "${QUORVEL_GROUPADD}" --system "${group}"
                    RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(NOT failed EQUAL 10)
      break()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
  endforeach()
  # 9: another install made it in the meantime.
  if(NOT failed EQUAL 0 AND NOT failed EQUAL 9)
    message(FATAL_ERROR "Cannot create the group ${group}: ${why}")
  endif()
  message(STATUS "Created the system group ${group}")
endif()

set(setGroupID OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE SETGID)
foreach(relative IN LISTS QUORVEL_BOUNDARY_EXECUTABLES)
  set(file "${CMAKE_INSTALL_PREFIX}/${relative}")
  # chown clears the set-group-ID bit, so it goes first.
  execute_process(COMMAND chown "root:${group}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${file}" PERMISSIONS ${setGroupID})
  message(STATUS "Set-group-ID ${group}: ${file}")
endforeach()

# root:<group>, group-writable, set-group-ID; `others` adds rights for
# everyone else.
function(quorvel_boundary_folder path what mode others)
  if(IS_SYMLINK "${path}" OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
    message(FATAL_ERROR "The ${what} ${path} is not a folder")
  endif()
  file(MAKE_DIRECTORY "${path}")
  execute_process(COMMAND chown "root:${group}" "${path}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
       SETGID ${others})
  message(STATUS "${what} (root:${group} ${mode}): ${path}")
endfunction()
quorvel_boundary_folder("${folder}" "Protected folder" 2770 "")
if(NOT sockets STREQUAL "")
  # Search only: a user's programs reach their bridge's socket by its name.
  quorvel_boundary_folder("${sockets}" "Socket folder" 2771 WORLD_EXECUTE)
endif()
