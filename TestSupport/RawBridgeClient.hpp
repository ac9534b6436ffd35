#pragma once

#include "Platform/XPC/XPCWire.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace quorvel::testing {

// A client that speaks the frame format by hand, as socat would: it
// connects to `socket`, writes a greeting and a ping, and passes when the
// other end closes without sending a byte. Closed with the request unread,
// the socket may also be reset.
inline ::testing::AssertionResult closesRawClientWithoutAByte(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const auto failure = ::testing::AssertionFailure() << "cannot connect: " << std::strerror(errno);
        ::close(fd);
        return failure;
    }
    const auto hello = platform::XPCWire::encodeFrame(platform::XPCWire::Hello{});
    const auto ping = platform::XPCWire::encodeFrame(platform::XPCWire::Call{1, "ping:", std::nullopt});
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    (void)::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    const int error = errno;
    ::close(fd);
    if (got == 0 || (got < 0 && error == ECONNRESET)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << got << " (" << std::strerror(error) << ")";
}

} // namespace quorvel::testing
