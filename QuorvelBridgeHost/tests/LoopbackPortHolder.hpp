#pragma once

#include "Platform/Process/Process.hpp"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::testing {

// Starts a helper program that prints the port it listens on as its first
// line and keeps serving until its standard input closes. None when it
// cannot start; the port is 0 when the line is not a port.
inline std::unique_ptr<platform::Process> launchReportingPort(platform::ProcessLaunch launch,
                                                              std::uint16_t& port) {
    port = 0;
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardOutput = platform::StandardStream::pipe;
    std::error_code error;
    auto process = platform::Process::launch(launch, error);
    if (error || !process) {
        return nullptr;
    }
    std::string line;
    char c = 0;
    while (::read(process->standardOutput(), &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    if (!line.empty() && line.size() <= 5 && line.find_first_not_of("0123456789") == std::string::npos) {
        port = static_cast<std::uint16_t>(std::stoi(line));
    }
    return process;
}

// A loopback port that another process listens on, for servers that must
// fail to bind it. Port 0 takes any free port. The holder reuses the
// address, as the servers do, so that connections of earlier tests waiting
// out their close on that port do not keep it from binding; a listener
// still refuses every later bind.
class PortHolder {
public:
    // Held by this process's user, or by the user `as` (uid and gid),
    // which needs root.
    explicit PortHolder(std::uint16_t port, std::optional<std::pair<uid_t, gid_t>> as = std::nullopt) {
        // Another user runs the system's own: one on root's PATH may lie
        // in a folder only root can enter.
        const auto python = as && ::access("/usr/bin/python3", X_OK) == 0
                                ? std::optional<std::filesystem::path>("/usr/bin/python3")
                                : platform::findExecutable("python3");
        const auto setpriv = platform::findExecutable("setpriv");
        if (!python || (as && !setpriv)) {
            return;
        }
        platform::ProcessLaunch launch;
        launch.executable = *python;
        if (as) {
            launch.executable = *setpriv;
            launch.arguments = {"--reuid=" + std::to_string(as->first),
                                "--regid=" + std::to_string(as->second), "--clear-groups", "--",
                                python->string()};
        }
        launch.arguments.insert(launch.arguments.end(),
                                {"-c", "import socket, sys\n"
                                       "s = socket.socket()\n"
                                       "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                       "s.bind(('127.0.0.1', " +
                                           std::to_string(port) +
                                           "))\n"
                                           "s.listen(1)\n"
                                           "print(s.getsockname()[1], flush=True)\n"
                                           "sys.stdin.read()\n"});
        process_ = launchReportingPort(std::move(launch), port_);
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // False when python3 is missing or could not bind the port.
    bool holding() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // The holding process.
    std::int32_t processID() const { return process_ ? process_->processIdentifier() : 0; }
    void release() {
        if (process_) {
            process_->closeStandardInput();
            process_->waitUntilExit();
            process_.reset();
        }
        port_ = 0;
    }

private:
    std::unique_ptr<platform::Process> process_;
    std::uint16_t port_ = 0;
};

} // namespace quorvel::testing
