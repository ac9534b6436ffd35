/*
 * Finds a listening Unix stream socket among the descriptors the environment announces, or creates
 * one at a path. adoptPassed remembers, for the whole process and behind a mutex, the descriptor
 * numbers it has handled; bind keeps nothing between calls. When bind finds its address taken, it
 * connects to the file through probe and lets the outcome decide between leaving the file, trying
 * again and giving up. isServed asks the same question without changing the file system.
 */
#include "Platform/ServiceManagement/ListeningSocket.hpp"

#include "Platform/Files/FileIO.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quorvel::platform::ListeningSocket {

namespace fs = std::filesystem;

namespace {

// The first descriptor the service manager passes.
constexpr int firstPassedDescriptor = 3;
constexpr int maximumPassedDescriptors = 1024;

// Reads the whole text as a decimal number or returns none: "12" gives 12, while "12x" ends too
// early and is refused, as are an empty text and a number that does not fit an int. "-1" is
// accepted, so callers check the range.
std::optional<int> parseInteger(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view value(text);
    int number = 0;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (status != std::errc() || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return number;
}

// Empty entries are kept, because the position of a name tells its descriptor: in "api::web" the
// name "web" has index 2 and belongs to descriptor 3 + 2 = 5.
std::vector<std::string> passedDescriptorNames() {
    std::vector<std::string> names;
    const char* text = std::getenv("LISTEN_FDNAMES");
    if (text == nullptr) {
        return names;
    }
    std::string_view rest(text);
    while (true) {
        const auto colon = rest.find(':');
        names.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            return names;
        }
        rest.remove_prefix(colon + 1);
    }
}

// False also when getsockopt fails, as it does for a closed descriptor or one that is no socket.
bool socketOption(int fd, int option, int expected) {
    int value = 0;
    socklen_t length = sizeof(value);
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 && value == expected;
}

std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

// A file nobody listens at is stale, one that has vanished is gone. failed means the question
// stayed open, and only then does probe set its error.
enum class Probe { served, stale, gone, failed };

// Who answers at a socket file that is in the way of a bind.
Probe probe(const sockaddr_un& address, std::error_code& error) {
    const int fd = makeStreamSocket(error);
    if (fd < 0) {
        return Probe::failed;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Kept before close, which may change errno. After a successful connect the value means
    // nothing, so the result is tested first below.
    const int connectError = errno;
    ::close(fd);
    if (result == 0 || connectError == EAGAIN) {
        // EAGAIN: a full backlog, which only a live listener has.
        return Probe::served;
    }
    if (connectError == ECONNREFUSED) {
        return Probe::stale;
    }
    if (connectError == ENOENT) {
        return Probe::gone;
    }
    error = {connectError, std::generic_category()};
    return Probe::failed;
}

} // namespace

std::optional<int> adoptPassed(std::string_view name, std::string_view serviceName, const Log& log) {
    static std::mutex mutex;
    static std::set<int> adopted;
    const auto pid = parseInteger(std::getenv("LISTEN_PID"));
    const auto count = parseInteger(std::getenv("LISTEN_FDS"));
    // Variables inherited from a parent carry the parent's pid and say nothing about the
    // descriptors of this process. The limit on the count also keeps 3 + index far from overflow.
    if (!pid || *pid != ::getpid() || !count || *count <= 0 || *count > maximumPassedDescriptors) {
        return std::nullopt;
    }
    const auto names = passedDescriptorNames();
    // Names and descriptors are matched by index, so a descriptor without a name is passed over.
    // The first entry with the wanted name decides the result.
    for (int index = 0; index < *count && index < static_cast<int>(names.size()); ++index) {
        if (names[static_cast<std::size_t>(index)] != name) {
            continue;
        }
        const int fd = firstPassedDescriptor + index;
        const std::lock_guard lock(mutex);
        // Entered before the checks, so a descriptor that fails them is not tried again. The lock
        // lasts until the return, so two threads cannot both adopt one number.
        if (!adopted.insert(fd).second) {
            return std::nullopt;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (!socketOption(fd, SO_DOMAIN, AF_UNIX) || !socketOption(fd, SO_TYPE, SOCK_STREAM) ||
            !socketOption(fd, SO_ACCEPTCONN, 1) || flags < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            log.error("The socket passed as " + std::string(name) + " for " + std::string(serviceName) +
                      " is not a listening Unix stream socket; binding instead");
            return std::nullopt;
        }
        return fd;
    }
    return std::nullopt;
}

BindOutcome bind(const fs::path& path, int& boundFD, std::error_code& error, const Log& log) {
    const auto address = socketAddress(path);
    if (!address) {
        error = std::make_error_code(std::errc::filename_too_long);
        return BindOutcome::failed;
    }
    // Twice at most: once more after removing a stale socket.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = makeStreamSocket(error);
        if (fd < 0) {
            return BindOutcome::failed;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
            // All of this comes before listen: until then a connect is refused, so no client gets
            // in under the mode the umask left.
            files::restoreUserGroup(path);
            // bind applies the umask; the socket is the user's alone.
            if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
                // Read before unlink and close, which may overwrite errno.
                error = lastError();
                ::unlink(path.c_str());
                ::close(fd);
                return BindOutcome::failed;
            }
            boundFD = fd;
            return BindOutcome::bound;
        }
        const int bindError = errno;
        ::close(fd);
        if (bindError != EADDRINUSE) {
            error = {bindError, std::generic_category()};
            return BindOutcome::failed;
        }
        // The continue statements below belong to the for loop and start the second attempt with a
        // new socket. servedElsewhere returns with `error` untouched.
        switch (probe(*address, error)) {
        case Probe::served:
            return BindOutcome::servedElsewhere;
        case Probe::gone:
            continue;
        case Probe::stale: {
            // A refused connection does not prove that the file is a socket, since Linux refuses
            // one to a regular file as well. lstat looks at the entry itself, so a symbolic link
            // to a socket is not removed.
            struct stat info {};
            // Only a socket is ours to replace; any other file stays.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
                error = std::make_error_code(std::errc::address_in_use);
                return BindOutcome::failed;
            }
            log.notice("Replacing the stale socket " + path.string());
            ::unlink(path.c_str());
            continue;
        }
        case Probe::failed:
            return BindOutcome::failed;
        }
    }
    // Reached when the address was taken in both attempts and the file was stale or gone each
    // time.
    error = std::make_error_code(std::errc::address_in_use);
    return BindOutcome::failed;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) noexcept {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating NUL needs a place too: with the 108 bytes Linux gives sun_path, a path of
    // 107 bytes fits and one of 108 does not.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Makes a real connection, so the listener sees a client that leaves at once. A probe that fails
// counts as not served.
bool isServed(const std::filesystem::path& path) noexcept {
    const auto address = socketAddress(path);
    if (!address) {
        return false;
    }
    std::error_code error;
    return probe(*address, error) == Probe::served;
}

int makeStreamSocket(std::error_code& error) noexcept {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = lastError();
    }
    return fd;
}

} // namespace quorvel::platform::ListeningSocket
