# Install-time script: the PAM service "quorvel" with which the approval
# panels check the login password. It takes the system's common auth and
# account stacks, so the password is checked as a login would check it.
# Written only as root, outside DESTDIR staging, and only when missing: an
# administrator's own stack for the service is kept. Without it PAM's
# "other" service answers.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(service "/etc/pam.d/quorvel")
if(uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "" AND IS_DIRECTORY "/etc/pam.d" AND NOT EXISTS "${service}")
  string(RANDOM LENGTH 12 tag)
  file(WRITE "${service}.${tag}" "# Quorvel's approval panels: the login password, checked as at login.\n@include common-auth\n@include common-account\n")
  file(CHMOD "${service}.${tag}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${service}.${tag}" "${service}")
  message(STATUS "Installing: ${service}")
endif()
