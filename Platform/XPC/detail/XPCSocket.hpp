#pragma once

// Internal to the XPC layer: the socket calls its listener and connections
// share.

#include "Platform/Log/Log.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>

namespace quorvel::platform::detail {

// A socket accepted by a listener, with the process on its other end. Closes
// the socket unless it was taken.
struct XPCAcceptedSocket {
    int fd = -1;
    XPCPeer peer;

    XPCAcceptedSocket(int socket, XPCPeer peerProcess) noexcept : fd(socket), peer(peerProcess) {}
    XPCAcceptedSocket(XPCAcceptedSocket&& other) noexcept;
    XPCAcceptedSocket(const XPCAcceptedSocket&) = delete;
    XPCAcceptedSocket& operator=(const XPCAcceptedSocket&) = delete;
    XPCAcceptedSocket& operator=(XPCAcceptedSocket&&) = delete;
    ~XPCAcceptedSocket();

    int take() noexcept;
};

// The layer's log category.
const Log& xpcLog();

std::error_code lastError() noexcept;

// No value when `path` does not fit sun_path.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) noexcept;

// A new Unix stream socket, close-on-exec and non-blocking; -1 with `error`.
int makeStreamSocket(std::error_code& error) noexcept;

// The start time of process `pid` in clock ticks after boot, finer than the
// whole seconds of ProcessTable::startTime, so two processes that share a
// pid within one second are still told apart; no value when the process is
// gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// The process on the other end of a connected socket, from SO_PEERCRED and
// its start time; no value (and `error`) when either cannot be read.
std::optional<XPCPeer> peerOfSocket(int fd, std::error_code& error);

// Whether the other end has closed or shut down its side.
bool peerHasHungUp(int fd) noexcept;

} // namespace quorvel::platform::detail
