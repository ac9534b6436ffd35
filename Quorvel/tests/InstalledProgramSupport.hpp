#pragma once

#include "Platform/Process/Process.hpp"
#include "QuorvelCLI/ClientContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// Running the installed programs and the test build's own programs, and
// reading what they say.
namespace quorvel::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr auto patience = 60s;

inline fs::path home() {
    return std::getenv("HOME");
}

inline fs::path built(const char* relative) {
    return fs::path(QUORVEL_BINARY_DIR) / relative;
}

// This process's environment with some variables set and others removed.
// The programs play a person's run, so the variables that mark a CI job (the
// tests' own, on a CI machine) are always removed.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& removed = {}) {
    const auto ciVariables = quorvel::cli::continuousIntegrationVariables();
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        bool replaced = std::find(removed.begin(), removed.end(), name) != removed.end() ||
                        std::find(ciVariables.begin(), ciVariables.end(), name) != ciVariables.end();
        for (const auto& assignment : set) {
            replaced = replaced || assignment.substr(0, assignment.find('=')) == name;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

// Whether `holds` comes true within the patience: the bridge writes the
// activity journals after it has answered the runner.
template <class Condition>
bool holdsSoon(Condition&& holds) {
    for (const auto deadline = std::chrono::steady_clock::now() + patience;;) {
        if (holds()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The value of the table row `label`: the rest of its line, blanks trimmed.
inline std::string rowValue(const std::string& table, const std::string& label) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(label + "  ")) {
            return line.substr(line.find_first_not_of(' ', label.size()));
        }
    }
    return "<no row " + label + ">";
}

inline platform::ProcessResult run(platform::ProcessLaunch launch) {
    std::error_code error;
    auto result = platform::runProcess(std::move(launch), {.timeout = patience}, error);
    if (!result) {
        ADD_FAILURE() << "cannot run: " << error.message();
        return {};
    }
    return std::move(*result);
}

// A started program whose standard error the test reads as it comes (and
// whose standard input is a pipe from the test when it answers the program
// there); or, for a program the test talks to, its standard output, with
// its standard input a pipe from the test.
class Watched {
public:
    enum class Reading { standardError, standardErrorAnswered, dialogue };

    explicit Watched(platform::ProcessLaunch launch, Reading reading = Reading::standardError) {
        if (reading == Reading::dialogue) {
            launch.standardOutput = platform::StandardStream::pipe;
            launch.standardInput = platform::StandardStream::pipe;
        } else {
            launch.standardError = platform::StandardStream::pipe;
            launch.standardInput = reading == Reading::standardErrorAnswered ? platform::StandardStream::pipe
                                                                             : platform::StandardStream::null;
        }
        std::error_code error;
        process_ = platform::Process::launch(launch, error);
        if (!process_) {
            ADD_FAILURE() << "cannot start " << launch.executable << ": " << error.message();
            return;
        }
        const int fd = reading == Reading::dialogue ? process_->standardOutput() : process_->standardError();
        reader_ = std::thread([this, fd] {
            char buffer[4096];
            while (true) {
                const ssize_t count = ::read(fd, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                const std::lock_guard lock(mutex_);
                if (count <= 0) {
                    ended_ = true;
                    changed_.notify_all();
                    return;
                }
                text_.append(buffer, static_cast<std::size_t>(count));
                changed_.notify_all();
            }
        });
    }

    ~Watched() {
        if (process_) {
            process_->kill();
            (void)process_->waitUntilExit(10s);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // Waits until the output holds `text`; false when it ends first.
    bool waitFor(const std::string& text, std::chrono::milliseconds within = patience) {
        return waitUntil([&](const std::string& output) { return output.find(text) != std::string::npos; },
                         within);
    }

    // Waits until `done` holds for the output so far; false when the output
    // ends first.
    template <class Done>
    bool waitUntil(Done&& done, std::chrono::milliseconds within = patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return done(text_) || ended_; }) && done(text_);
    }

    std::string output() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

    platform::Process& process() { return *process_; }

private:
    std::unique_ptr<platform::Process> process_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
};

} // namespace quorvel::testing
