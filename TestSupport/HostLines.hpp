#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

// The line protocol of the build tree's screen hosts: a question goes in on
// the host's standard input, its answer comes back as a line that starts
// with the question's first word, then ": " and the answer.
namespace quorvel::testing {

class HostLines {
public:
    HostLines() = default;
    HostLines(const HostLines&) = delete;
    HostLines& operator=(const HostLines&) = delete;
    ~HostLines() { join(); }

    // Reads `host`'s standard output until it ends; `host` outlives the
    // reading (call join after it exits).
    void start(platform::Process& host) {
        host_ = &host;
        reader_ = std::thread([this] { read(); });
    }

    void join() {
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::seconds patience = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            while (!lines_.empty()) {
                auto line = lines_.front();
                lines_.pop_front();
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) {
                return std::nullopt;
            }
        }
    }

    std::string ask(const std::string& question) {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        EXPECT_FALSE(host_->writeToStandardInput(question + "\n"));
        const auto answer = waitForLine(question.substr(0, question.find(' ')));
        return answer ? answer->substr(answer->find(':') + 2) : std::string();
    }

private:
    void read() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto count = ::read(host_->standardOutput(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                arrived_.notify_all();
            }
        }
    }

    platform::Process* host_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
};

} // namespace quorvel::testing
