# Runs at install time, after the executables are installed and before the
# manifest is written, which records the group and folder chosen here.
#
# As root: creates the system group when missing (no user is added to it),
# makes each boundary executable root:<group> 2755 (set-group-ID) and the
# protected folder root:<group> 2770. Each user's data then lives in a folder
# of its own in there, which the set-group-ID programs make on first use.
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

# The same rules the programs apply when they read the manifest.
string(LENGTH "${group}" length)
if(NOT group MATCHES "^[a-z_][a-z0-9_-]*$" OR length GREATER 32)
  message(FATAL_ERROR "Not a usable group name for the protection boundary: \"${group}\"")
endif()
cmake_path(NORMAL_PATH folder OUTPUT_VARIABLE normal)
cmake_path(GET folder FILENAME name)
if(NOT IS_ABSOLUTE "${folder}" OR NOT normal STREQUAL folder OR name STREQUAL "")
  message(FATAL_ERROR "The protected folder must be an absolute, normal path below the root: \"${folder}\"")
endif()

# For WriteCodeIdentityManifest.cmake.
set(QUORVEL_BOUNDARY_GROUP "${group}")
set(QUORVEL_PROTECTED_FOLDER "${folder}")

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user STREQUAL "0")
  message(STATUS "Installed without root, so there is no protection boundary: no group ${group}, "
                 "no protected folder, nothing set-group-ID. The programs run in development mode and keep "
                 "the vault in each user's application-support folder, open to every program of that user.")
  return()
endif()
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged into DESTDIR, so the group ${group} and the protected folder ${folder} are not "
                 "made here; until an install as root makes them, the programs run in development mode.")
  return()
endif()

find_program(QUORVEL_GROUPADD groupadd PATHS /usr/sbin /sbin NO_CACHE)
execute_process(COMMAND getent group "${group}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(NOT missing EQUAL 0)
  if(NOT QUORVEL_GROUPADD)
    message(FATAL_ERROR "groupadd is needed to create the group ${group}")
  endif()
  execute_process(COMMAND "${QUORVEL_GROUPADD}" --system "${group}"
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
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

if(IS_SYMLINK "${folder}" OR (EXISTS "${folder}" AND NOT IS_DIRECTORY "${folder}"))
  message(FATAL_ERROR "The protected folder ${folder} is not a folder")
endif()
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND chown "root:${group}" "${folder}" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE SETGID)
message(STATUS "Protected folder (root:${group} 2770): ${folder}")
