/*
 * Finds a free loopback port, starts an sshd child process and blocks until a given port answers.
 * startSSHServer launches the process and then polls acceptsOnLoopback; both socket helpers take
 * their address from loopbackAddress. sshd learns its port from the configuration file alone, so
 * that file has to name the same port as the one passed in.
 */
#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Debian's sshd started by a test on 127.0.0.1, for real logins through an
// agent.
namespace quorvel::testing {

inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    // Port 0 lets the kernel choose, and getsockname then writes the chosen port back into the
    // address. Closing the socket frees the port for the server that is to bind it.
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool acceptsOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// `sshd` with the configuration file given, which listens at `port`, kept
// in `server` once it accepts connections there.
inline void startSSHServer(const std::filesystem::path& sshd, const std::filesystem::path& configuration,
                           int port, std::unique_ptr<platform::Process>& server) {
    std::error_code error;
    // With -D sshd stays in the foreground, so the launched process is the server itself and not a
    // parent that forks and exits.
    server = platform::Process::launch({.executable = sshd,
                                        .arguments = {"-D", "-e", "-f", configuration.string()},
                                        .standardInput = platform::StandardStream::null,
                                        .standardOutput = platform::StandardStream::null,
                                        .standardError = platform::StandardStream::null},
                                       error);
    ASSERT_TRUE(server) << error.message();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Launching returns before sshd listens, so early connections are refused. A try every 20 ms
    // for 10 s gives at most about 500 of them.
    while (!acceptsOnLoopback(port) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A wait that ran out fails here. ASSERT_TRUE returns from this function only, so the calling
    // test goes on unless it checks for a fatal failure.
    ASSERT_TRUE(acceptsOnLoopback(port));
}

} // namespace quorvel::testing
