/*
 * Gives both ends of the XPC layer their Unix socket helpers and works out who is on the other
 * side. peerOfSocket asks the kernel for the peer's credentials, then processStartTime for its
 * start ticks, so a pid that is reused later can be told from its first holder. XPCAcceptedSocket
 * owns its descriptor until take() hands it out.
 */
#include "Platform/XPC/detail/XPCSocket.hpp"

#include "Platform/ServiceManagement/ListeningSocket.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace quorvel::platform::detail {

XPCAcceptedSocket::XPCAcceptedSocket(XPCAcceptedSocket&& other) noexcept
    : fd(other.take()), peer(other.peer) {}

XPCAcceptedSocket::~XPCAcceptedSocket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// After this the caller must close the descriptor; the -1 left behind makes the destructor skip
// it.
int XPCAcceptedSocket::take() noexcept {
    return std::exchange(fd, -1);
}

const Log& xpcLog() {
    static const Log instance("XPC");
    return instance;
}

std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) noexcept {
    return ListeningSocket::socketAddress(path);
}

int makeStreamSocket(std::error_code& error) noexcept {
    return ListeningSocket::makeStreamSocket(error);
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    static const ProcessInfo processes;
    const auto stat = processes.stat(pid);
    if (!stat) {
        return std::nullopt;
    }
    return stat->startTicks;
}

std::optional<XPCPeer> peerOfSocket(int fd, std::error_code& error) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        error = lastError();
        return std::nullopt;
    }
    // Linux reports pid 0 for a peer outside the caller's pid namespace, which could not be looked
    // up.
    if (length != sizeof(credentials) || credentials.pid <= 0) {
        error = std::make_error_code(std::errc::protocol_error);
        return std::nullopt;
    }
    const auto startTime = processStartTime(credentials.pid);
    if (!startTime) {
        error = std::make_error_code(std::errc::no_such_process);
        return std::nullopt;
    }
    return XPCPeer{credentials.pid, credentials.uid, credentials.gid, *startTime};
}

bool peerHasHungUp(int fd) noexcept {
    pollfd descriptor{fd, POLLRDHUP, 0};
    while (true) {
        const int ready = ::poll(&descriptor, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll that fails counts as hung up; unread data may still be waiting when POLLRDHUP is
        // set.
        return ready < 0 || (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

} // namespace quorvel::platform::detail
