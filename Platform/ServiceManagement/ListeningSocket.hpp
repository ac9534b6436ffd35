#pragma once

#include "Platform/Log/Log.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/un.h>
#include <system_error>

// The listening Unix stream socket of a service: the one the service
// manager passed (socket activation), or one bound at the service's path.
namespace quorvel::platform::ListeningSocket {

// The socket the service manager passed to this very process under `name`
// (LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES), made close-on-exec and
// non-blocking. Each is adopted once per process: after its owner closes it,
// its number may name something else. A passed descriptor that is not a
// listening Unix stream socket is refused and logged as `serviceName`'s.
std::optional<int> adoptPassed(std::string_view name, std::string_view serviceName, const Log& log);

enum class BindOutcome { bound, servedElsewhere, failed };

// Binds a close-on-exec, non-blocking socket at `path` (mode 0600) and
// listens. A socket file nobody answers at is replaced; one another process
// answers at is left to it (servedElsewhere); any other file in the way
// fails with address_in_use.
BindOutcome bind(const std::filesystem::path& path, int& boundFD, std::error_code& error, const Log& log);

// Whether a listener answers at the socket file `path` now.
bool isServed(const std::filesystem::path& path) noexcept;

// The address of `path`; none when it does not fit sun_path.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) noexcept;

// A new Unix stream socket, close-on-exec and non-blocking; -1 with `error`.
int makeStreamSocket(std::error_code& error) noexcept;

} // namespace quorvel::platform::ListeningSocket
