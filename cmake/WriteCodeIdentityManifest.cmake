# Runs at install time, after the executables are installed: hashes each one
# and writes <prefix>/share/quorvel/code-identity.json (mode 0644, replaced
# whole) with the protection boundary's group and folders. Paths are written with every symbolic link resolved, as the kernel
# names a running executable; under DESTDIR they are written as given.
# Outside DESTDIR each entry also records the file it hashed ("file": device,
# inode, size, and the times of its last change of content and of status,
# to the nanosecond): while all of them still read so, the file holds the
# hashed bytes, since any write, link, move or change of owner or mode
# moves the status time, which only the clock decides. A reader may then
# take the digest as recorded instead of hashing the file again.

function(quorvel_json_string out text)
  foreach(code RANGE 1 31)
    string(ASCII ${code} control)
    string(FIND "${text}" "${control}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "Cannot list a path or name with control characters: ${text}")
    endif()
  endforeach()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Device, inode, size, content and status times of a file, or empty.
function(quorvel_file_identity out file)
  execute_process(COMMAND stat -L -c "%d %i %s %.9Y %.9Z" "${file}"
                  OUTPUT_VARIABLE identity OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT identity MATCHES "^[0-9]+ [0-9]+ [0-9]+ [0-9]+\\.[0-9]+ [0-9]+\\.[0-9]+$")
    set(identity "")
  endif()
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  message(FATAL_ERROR "The install prefix must be absolute: ${prefix}")
endif()
set(staged "$ENV{DESTDIR}${prefix}")

set(listed "")
foreach(entry IN LISTS QUORVEL_MANIFEST_ENTRIES)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} relative)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 identifier)
  # The file as it stood before and after hashing: recorded only when the
  # two agree.
  set(before "")
  set(file_json "")
  if("$ENV{DESTDIR}" STREQUAL "")
    quorvel_file_identity(before "${staged}/${relative}")
  endif()
  file(SHA256 "${staged}/${relative}" digest)
  if(NOT before STREQUAL "")
    quorvel_file_identity(again "${staged}/${relative}")
    if(again STREQUAL before)
      set(file_json ", \"file\": \"${before}\"")
    endif()
  endif()
  if("$ENV{DESTDIR}" STREQUAL "")
    file(REAL_PATH "${prefix}/${relative}" path)
  else()
    set(path "${prefix}/${relative}")
  endif()
  quorvel_json_string(path_json "${path}")
  quorvel_json_string(identifier_json "${identifier}")
  if(NOT listed STREQUAL "")
    string(APPEND listed ",\n")
  endif()
  string(APPEND listed "    {\"path\": ${path_json}, \"sha256\": \"${digest}\", \"identifier\": ${identifier_json}${file_json}}")
endforeach()

quorvel_json_string(team_json "${QUORVEL_TEAM_IDENTIFIER}")
quorvel_json_string(signer_json "${QUORVEL_SIGNING_IDENTITY}")
quorvel_json_string(group_json "${QUORVEL_BOUNDARY_GROUP}")
quorvel_json_string(folder_json "${QUORVEL_PROTECTED_FOLDER}")
quorvel_json_string(sockets_json "${QUORVEL_SOCKET_FOLDER}")
set(manifest "{\n  \"teamIdentifier\": ${team_json},\n  \"signingIdentity\": ${signer_json},\n")
string(APPEND manifest "  \"boundaryGroup\": ${group_json},\n  \"protectedFolder\": ${folder_json},\n")
if(NOT QUORVEL_SOCKET_FOLDER STREQUAL "")
  string(APPEND manifest "  \"socketFolder\": ${sockets_json},\n")
endif()
if(listed STREQUAL "")
  string(APPEND manifest "  \"executables\": []\n}\n")
else()
  string(APPEND manifest "  \"executables\": [\n${listed}\n  ]\n}\n")
endif()

set(folder "${staged}/share/quorvel")
set(target "${folder}/code-identity.json")
message(STATUS "Installing: ${target}")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${target}.new" "${manifest}")
file(CHMOD "${target}.new" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${target}.new" "${target}")
