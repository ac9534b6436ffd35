# Runs at install time: writes the bridge's user units into
# <prefix>/lib/systemd/user, the ones the app links for this boot when
# registering its own copies keeps failing. The helper path is escaped for
# ExecStart=, and a prefix with control characters is refused.

set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(code RANGE 1 31)
  string(ASCII ${code} control)
  string(FIND "${prefix}" "${control}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "Cannot write a unit file for a prefix with control characters: ${prefix}")
  endif()
endforeach()
set(helper "${prefix}/libexec/quorvel/quorvel-headless")
string(REPLACE "\\" "\\\\" helper "${helper}")
string(REPLACE "\"" "\\\"" helper "${helper}")
string(REPLACE "%" "%%" helper "${helper}")
string(REPLACE "$" "$$" helper "${helper}")

set(folder "$ENV{DESTDIR}${prefix}/lib/systemd/user")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/Quorvel.Bridge.socket" "[Unit]
Description=Quorvel.Bridge

[Socket]
ListenStream=%t/quorvel/Quorvel.Bridge.sock
SocketMode=0600
DirectoryMode=0700
FileDescriptorName=Listener
Service=Quorvel.Bridge.service

[Install]
WantedBy=sockets.target
")
file(WRITE "${folder}/Quorvel.Bridge.service" "[Unit]
Description=Quorvel.Bridge
Requires=Quorvel.Bridge.socket

[Service]
Type=simple
ExecStart=\"${helper}\"
Environment=\"QUORVEL_ROLE=bridge\"
")
