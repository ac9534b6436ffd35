#pragma once

#include "Platform/ServiceManagement/UserServiceManager.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The user units of the two background roles: a socket the service manager
// owns and a service that starts the background helper in its role when a
// client connects. The socket hands its descriptor on as "Listener".
namespace quorvel::ServiceUnits {

inline constexpr std::string_view bridgeLabel = "Quorvel.Bridge";
inline constexpr std::string_view sshAgentLabel = "Quorvel.SSHAgent";
inline constexpr std::string_view socketName = "Listener";

std::string socketUnit(std::string_view label);
std::string serviceUnit(std::string_view label);

// The socket and service units of a role; none when the helper or the
// socket path cannot be written into a unit file (a line break, another
// control character, a relative path).
std::optional<std::vector<platform::UnitFile>> units(std::string_view label, std::string_view role,
                                                     const std::filesystem::path& helperPath,
                                                     const std::filesystem::path& socketPath);

// The service unit alone of a role whose process binds its own socket (one
// the service manager cannot make, in the boundary's socket folder): it
// starts with the user's session. None as for `units`.
std::optional<platform::UnitFile> sessionService(std::string_view label, std::string_view role,
                                                 const std::filesystem::path& helperPath);

} // namespace quorvel::ServiceUnits
