#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for a
// test's own server. The descriptor is -1 and the port 0 when none could be
// made; the caller closes the descriptor.
struct LoopbackListener {
    int descriptor = -1;
    int port = 0;
};

inline LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener listener{.descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener.descriptor < 0 ||
        ::bind(listener.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.descriptor, backlog) != 0 ||
        ::getsockname(listener.descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {.descriptor = listener.descriptor};
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

} // namespace quorvel::testing
