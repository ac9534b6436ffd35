#pragma once

#include "Platform/Process/Process.hpp"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::testing {

// A loopback port that another process listens on, for servers that must
// fail to bind it. Port 0 takes any free port.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) {
        const auto python = platform::findExecutable("python3");
        if (!python) {
            return;
        }
        platform::ProcessLaunch launch;
        launch.executable = *python;
        launch.arguments = {"-c", "import socket, sys\n"
                                  "s = socket.socket()\n"
                                  "s.bind(('127.0.0.1', " +
                                      std::to_string(port) +
                                      "))\n"
                                      "s.listen(1)\n"
                                      "print(s.getsockname()[1], flush=True)\n"
                                      "sys.stdin.read()\n"};
        launch.standardInput = platform::StandardStream::pipe;
        launch.standardOutput = platform::StandardStream::pipe;
        std::error_code error;
        process_ = platform::Process::launch(launch, error);
        if (error || !process_) {
            process_.reset();
            return;
        }
        std::string line;
        char c = 0;
        while (::read(process_->standardOutput(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(line));
        }
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // False when python3 is missing or could not bind the port.
    bool holding() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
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
