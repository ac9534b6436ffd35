#include "Platform/XPC/detail/XPCSocket.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

int makeStreamSocket(std::error_code& error) noexcept {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = lastError();
    }
    return fd;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold ")" and spaces; the
    // fields after the last ")" start with field 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::size_t position = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (position < line.size() && line[position] == ' ') {
            ++position;
        }
        const auto end = line.find(' ', position);
        const std::string_view value = std::string_view(line).substr(
            position, end == std::string::npos ? std::string::npos : end - position);
        if (value.empty()) {
            return std::nullopt;
        }
        if (field == 22) {
            std::uint64_t ticks = 0;
            const auto [rest, status] = std::from_chars(value.data(), value.data() + value.size(), ticks);
            if (status != std::errc() || rest != value.data() + value.size()) {
                return std::nullopt;
            }
            return ticks;
        }
        position = end == std::string::npos ? line.size() : end;
    }
    return std::nullopt;
}

std::optional<XPCPeer> peerOfSocket(int fd, std::error_code& error) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        error = lastError();
        return std::nullopt;
    }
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
        return ready < 0 || (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

} // namespace quorvel::platform::detail
