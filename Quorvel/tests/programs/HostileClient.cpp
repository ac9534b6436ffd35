// quorvel-test-hostile-client SOCKET MODE [COUNT] [BYTES]
//
// Stands in for the command-line tool where a test puts it in the tool's
// place, and does to the bridge what a hostile program would, over raw
// frames:
//   idle COUNT          COUNT connections that greet and then say nothing
//   announce COUNT BYTES COUNT connections that greet and then send only the
//                       header of a call announcing BYTES
//   header              one connection that sends the header of a greeting
//                       and nothing else
// The first two write "ready: A answered, C closed" once every connection
// has been greeted back (answered) or closed by the bridge, then hold their
// connections until standard input ends. "header" writes "closed after N
// ms", or "open after N ms" when the bridge has not closed it within a
// minute. Built only with the tests and never installed.

#include "Platform/XPC/XPCWire.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::platform::XPCWire::encodeFrame;
using quorvel::platform::XPCWire::frameHeaderSize;
using quorvel::platform::XPCWire::Hello;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::cerr << "cannot connect: " << std::strerror(errno) << "\n";
        std::exit(1);
    }
    return fd;
}

void sendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    (void)::send(fd, bytes, size, MSG_NOSIGNAL);
}

std::vector<std::uint8_t> header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Whether the bridge greets back (it accepted the connection) rather than
// closing it; waits up to `seconds`.
bool greetedBack(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::uint8_t first[frameHeaderSize];
    return ::recv(fd, first, sizeof first, MSG_WAITALL) == static_cast<ssize_t>(sizeof first);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: quorvel-test-hostile-client SOCKET idle|announce|header [COUNT] [BYTES]\n";
        return 2;
    }
    const std::string socket = argv[1];
    const std::string mode = argv[2];
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto hello = encodeFrame(Hello{});

    if (mode == "header") {
        const int fd = connectTo(socket);
        const auto start = std::chrono::steady_clock::now();
        const auto announced = header(static_cast<std::uint32_t>(hello.size() - frameHeaderSize));
        sendAll(fd, announced.data(), announced.size());
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::uint8_t buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        const bool closed = got == 0 || errno == ECONNRESET;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << (closed ? "closed" : "open") << " after " << waited.count() << " ms" << std::endl;
        return 0;
    }

    const int count = argc > 3 ? std::atoi(argv[3]) : 0;
    const auto announced =
        header(argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 0);
    std::vector<int> connections;
    int answered = 0;
    int closed = 0;
    for (int index = 0; index < count; ++index) {
        const int fd = connectTo(socket);
        sendAll(fd, hello.data(), hello.size());
        if (!greetedBack(fd, 30)) {
            ++closed;
            ::close(fd);
            continue;
        }
        ++answered;
        if (mode == "announce") {
            sendAll(fd, announced.data(), announced.size());
        }
        connections.push_back(fd);
    }
    std::cout << "ready: " << answered << " answered, " << closed << " closed" << std::endl;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    for (const int fd : connections) {
        ::close(fd);
    }
    return 0;
}
