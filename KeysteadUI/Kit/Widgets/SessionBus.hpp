#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>
#include <string_view>

namespace quorvel {

// Whether a D-Bus address names only sockets to connect to ("unix:path=",
// "unix:abstract=", each with an optional "guid="). The app runs
// set-group-ID, so libdbus ignores the environment's address and the app
// reads it itself; any other transport ("unixexec:" starts a program,
// "autolaunch:" a bus) would run a program of the user's choosing with the
// install's group.
bool isSocketBusAddress(std::string_view address);

// A connection of the app's own, named `name`, to the session bus of the
// environment's address (or the user's own socket in the runtime folder
// when none is named); none when there is no such bus, it does not answer,
// or the address is no socket's.
std::optional<QDBusConnection> connectSessionBus(const QString& name);

} // namespace quorvel
