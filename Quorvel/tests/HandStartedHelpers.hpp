#pragma once

#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "TestSupport/PlainUser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// The installed background helper in its roles, each started by hand by
// the plain user as the README says, with the output of each.
class HandStartedHelpers {
public:
    HandStartedHelpers(const PlainUserRoot& user, std::filesystem::path prefix)
        : user_(user), prefix_(std::move(prefix)) {}
    // Asked to stop, a watcher stops its helper too; killed, it would leave
    // the helper running with the output still open.
    ~HandStartedHelpers() {
        for (auto& helper : helpers_) {
            helper->process().terminate();
            (void)helper->process().waitUntilExit(
                std::chrono::duration_cast<std::chrono::milliseconds>(patience));
        }
    }
    HandStartedHelpers(const HandStartedHelpers&) = delete;
    HandStartedHelpers& operator=(const HandStartedHelpers&) = delete;

    // The helper in `role`, serving once its output holds `serving`; false
    // when something other than the service manager adopted it. `wrapper`
    // (a program and its arguments) starts the runner, as prlimit would;
    // `environment` adds to the login's variables (the screen's DISPLAY).
    bool start(const std::string& role, const std::string& serving,
               const std::vector<std::string>& wrapper = {},
               const std::vector<std::string>& environment = {}) {
        std::vector<std::string> command = wrapper;
        command.push_back((prefix_ / "libexec/quorvel/quorvel-foreground").string());
        command.push_back((prefix_ / "libexec/quorvel/quorvel-headless").string());
        const std::filesystem::path program = command.front();
        command.erase(command.begin());
        std::vector<std::string> variables = {"QUORVEL_ROLE=" + role};
        variables.insert(variables.end(), environment.begin(), environment.end());
        auto& helper =
            helpers_.emplace_back(std::make_unique<Watched>(user_.asUser(program, command, variables)));
        EXPECT_TRUE(helper->waitFor("whose parent is process")) << helper->output();
        if (!helper->waitFor(serving)) {
            if (helper->output().find("whose parent is process 1;") == std::string::npos) {
                return false;
            }
            std::string display;
            for (const auto& each : command) {
                if (each.starts_with("DISPLAY=")) {
                    display = each.substr(8);
                }
            }
            for (const auto& each : variables) {
                if (each.starts_with("DISPLAY=")) {
                    display = each.substr(8);
                }
            }
            ADD_FAILURE() << helper->output() << displayFacts(display);
        }
        return true;
    }

    // Stops every helper; each ends with 0.
    void stop() {
        for (auto& helper : helpers_) {
            helper->process().terminate();
            const auto ended = helper->process().waitUntilExit(
                std::chrono::duration_cast<std::chrono::milliseconds>(patience));
            ASSERT_TRUE(ended);
            EXPECT_TRUE(ended->succeeded()) << helper->output();
        }
        helpers_.clear();
    }

    // What the helpers said, in the order they started.
    std::string output() const {
        std::string all;
        for (const auto& helper : helpers_) {
            all += helper->output();
        }
        return all;
    }

    // Waits until what the helpers said holds `text`: what a helper logs of
    // a client it served can come a moment after the client has ended.
    bool waitFor(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    const PlainUserRoot& user_;
    std::filesystem::path prefix_;
    std::vector<std::unique_ptr<Watched>> helpers_;
};

} // namespace quorvel::testing
