#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::testing {

namespace own_loopback_detail {

inline bool writeWhole(const char* path, const std::string& text) {
    const int descriptor = ::open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    return written;
}

inline std::string failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace own_loopback_detail

// Moves the calling thread, and every thread and process it starts from
// here on, into a network of its own whose loopback is up: the fixed ports
// of the MCP portal and proxy are then this test's whatever else on the
// machine holds them (a person's own MCP manager). Root makes the network
// alone; another user makes it in a user namespace that maps the user onto
// itself, which needs a process of one thread. Unix sockets bound to files
// reach across as before. Answers why when it could not.
inline std::optional<std::string> useOwnLoopback() {
    using namespace own_loopback_detail;
    if (::unshare(CLONE_NEWNET) != 0) {
        if (errno != EPERM) {
            return failure("a network namespace cannot be made");
        }
        std::error_code error;
        const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", error),
                                           std::filesystem::directory_iterator());
        if (threads != 1) {
            return "a network namespace needs root, or a user namespace, which a process of " +
                   std::to_string(threads) + " threads cannot enter";
        }
        const uid_t user = ::getuid();
        const gid_t group = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return failure("a network namespace needs root or a user namespace");
        }
        if (!writeWhole("/proc/self/setgroups", "deny") ||
            !writeWhole("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
            !writeWhole("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1")) {
            return failure("the user namespace cannot map the user");
        }
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        return failure("no socket to bring the loopback up");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up =
        ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
        (request.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
    const std::optional<std::string> refused =
        up ? std::nullopt : std::optional(failure("the loopback does not come up"));
    ::close(control);
    return refused;
}

} // namespace quorvel::testing
