#pragma once

#include "Platform/Process/Process.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Debian's sshd started for a test or a benchmark on 127.0.0.1, for real
// logins through an agent. Free of GoogleTest, so benchmarks share it.
namespace quorvel::testing {

inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A port nobody listened on a moment ago. Another program may take it before
// sshd binds it, which startSSHServer notices in sshd's log.
inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

inline bool acceptsOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

inline constexpr const char* privilegeSeparationFolder = "/run/sshd";

// sshd run by root confines its unprivileged child to /run/sshd, which the
// system's ssh service makes at boot. /run is emptied at every boot, and a
// machine whose services never started (a container, CI, a fresh install
// with services held back) has none, so the fixture makes it. The error, if
// any, says why it could not.
inline std::optional<std::string> preparePrivilegeSeparation() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::lstat(privilegeSeparationFolder, &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            return std::string(privilegeSeparationFolder) +
                   " exists but is not a folder; sshd needs it as one";
        }
        return std::nullopt;
    }
    if (::mkdir(privilegeSeparationFolder, 0755) != 0 && errno != EEXIST) {
        return std::string("sshd needs ") + privilegeSeparationFolder +
               " (its privilege separation folder), which could not be made: " + std::strerror(errno);
    }
    // sshd refuses the folder when its group or others can write it, whatever
    // the umask made of it.
    ::chmod(privilegeSeparationFolder, 0755);
    return std::nullopt;
}

struct SSHServerStart {
    std::unique_ptr<platform::Process> server;
    int port = 0;
    // Why the server did not come up, with what sshd wrote to its log and
    // its standard error.
    std::string failure;
};

// Empty when `path` is no regular file (a folder in the log's place).
inline std::string logText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Starts sshd in the foreground with `settings` (its configuration without
// Port and ListenAddress) on a free port of 127.0.0.1, writing
// `folder`/sshd_config and keeping sshd's log in `folder`/sshd.log and its
// standard error (where it says what it refuses before it logs) in
// `folder`/sshd.stderr. The server counts as up once sshd itself logs that
// it listens on that port; a port another program took in the meantime is
// given up for another. (sshd refuses port 0, so it cannot be left to pick
// one and name it.)
inline SSHServerStart startSSHServer(const std::filesystem::path& sshd, const std::filesystem::path& folder,
                                     const std::string& settings,
                                     std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    SSHServerStart start;
    if (const auto why = preparePrivilegeSeparation()) {
        start.failure = *why;
        return start;
    }
    const auto configuration = folder / "sshd_config";
    const auto log = folder / "sshd.log";
    const auto errors = folder / "sshd.stderr";
    for (int attempt = 0; attempt < 8; ++attempt) {
        start.port = freeLoopbackPort();
        // sshd takes the first value it reads of a keyword: these come first
        // so that a caller's settings cannot silence the line awaited below.
        std::ofstream(configuration) << "Port " << start.port << "\nListenAddress 127.0.0.1\nLogLevel INFO\n"
                                     << settings;
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
        std::error_code error;
        start.server =
            platform::Process::launch({.executable = sshd,
                                       .arguments = {"-D", "-E", log.string(), "-f", configuration.string()},
                                       .standardInput = platform::StandardStream::null,
                                       .standardOutput = platform::StandardStream::null,
                                       .standardErrorFile = errors},
                                      error);
        if (!start.server) {
            start.failure = sshd.string() + " could not be started: " + error.message();
            return start;
        }
        const std::string listening =
            "Server listening on 127.0.0.1 port " + std::to_string(start.port) + ".";
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = logText(log);
            if (text.find(listening) != std::string::npos && acceptsOnLoopback(start.port)) {
                start.failure.clear();
                return start;
            }
            if (!start.server->isRunning()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        start.server->kill();
        (void)start.server->waitUntilExit(std::chrono::seconds(5));
        text = logText(log);
        start.server.reset();
        std::ostringstream failure;
        const auto said = logText(errors);
        failure << "sshd did not come up on 127.0.0.1 port " << start.port << "; its log:\n"
                << (text.empty() ? std::string("(empty)") : text) << "\nits standard error:\n"
                << (said.empty() ? std::string("(empty)") : said);
        start.failure = failure.str();
        if (text.find("Address already in use") == std::string::npos &&
            said.find("Address already in use") == std::string::npos) {
            return start;
        }
    }
    return start;
}

} // namespace quorvel::testing
