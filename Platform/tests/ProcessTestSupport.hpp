#pragma once

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "TestSupport/ChildProcesses.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace quorvel::platform::testing {

// A folder of the test's own, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (paths::temporaryDirectory() / "process-test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// A program the test needs from PATH.
inline std::filesystem::path requireTool(const char* name) {
    const auto found = findExecutable(name);
    if (!found) {
        throw std::runtime_error(std::string("missing tool ") + name);
    }
    return *found;
}

// A program that stays until the test lets it go: the child reads its
// standard input, so closing it (or killing it) ends the program.
inline std::unique_ptr<Process> startWaiting(ProcessLaunch launch) {
    launch.standardInput = StandardStream::pipe;
    std::error_code error;
    auto process = Process::launch(launch, error);
    if (!process) {
        throw std::runtime_error("cannot start " + launch.executable.string() + ": " + error.message());
    }
    quorvel::testing::waitForArguments(process->processIdentifier());
    return process;
}

// Ends a started program and waits for it.
inline void finish(Process& process) {
    process.kill();
    (void)process.waitUntilExit(std::chrono::seconds(10));
}

} // namespace quorvel::platform::testing
