#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::testing {

// This build installed into a temporary prefix, the way `cmake --install`
// lays out a real install. Run as root, the install draws the protection
// boundary too: with a group and a protected folder made for this install
// alone (both inside `root` or removed with the object), never the system's.
// Every test that installs goes through this, so none touches those.
class TemporaryInstall {
public:
    explicit TemporaryInstall(const std::filesystem::path& root)
        : prefix_(root / "prefix"), protectedFolder_(root / "protected"), group_(uniqueGroupName()) {}
    ~TemporaryInstall() {
        const auto groupdel = platform::findExecutable("groupdel");
        if (::geteuid() == 0 && groupdel && groupID()) {
            std::error_code ignored;
            (void)platform::runProcess({.executable = *groupdel, .arguments = {group_}}, {}, ignored);
        }
    }
    TemporaryInstall(const TemporaryInstall&) = delete;
    TemporaryInstall& operator=(const TemporaryInstall&) = delete;

    // Runs the install; fails the test when it fails.
    void install() {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry = *variable;
            if (!entry.starts_with("QUORVEL_BOUNDARY_GROUP=") &&
                !entry.starts_with("QUORVEL_PROTECTED_FOLDER=")) {
                environment.emplace_back(entry);
            }
        }
        environment.push_back("QUORVEL_BOUNDARY_GROUP=" + group_);
        environment.push_back("QUORVEL_PROTECTED_FOLDER=" + protectedFolder_.string());
        const auto cmake = platform::findExecutable("cmake");
        ASSERT_TRUE(cmake) << "needs cmake to install";
        std::error_code error;
        const auto installed = platform::runProcess(
            {.executable = std::filesystem::canonical(*cmake),
             .arguments = {"--install", QUORVEL_BINARY_DIR, "--prefix", prefix_.string()},
             .environment = std::move(environment)},
            {.timeout = std::chrono::minutes(5)}, error);
        ASSERT_TRUE(installed) << error.message();
        ASSERT_TRUE(installed->termination.succeeded()) << installed->standardError;
        output_ = installed->standardOutput;
    }

    const std::filesystem::path& prefix() const noexcept { return prefix_; }
    const std::filesystem::path& protectedFolder() const noexcept { return protectedFolder_; }
    const std::string& group() const noexcept { return group_; }
    std::filesystem::path manifest() const { return prefix_ / "share/quorvel/code-identity.json"; }
    // What the install printed.
    const std::string& output() const noexcept { return output_; }

    std::optional<gid_t> groupID() const {
        const ::group* entry = ::getgrnam(group_.c_str());
        return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
    }

private:
    static std::string uniqueGroupName() {
        static std::atomic<int> counter{0};
        return "quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }

    std::filesystem::path prefix_;
    std::filesystem::path protectedFolder_;
    std::string group_;
    std::string output_;
};

} // namespace quorvel::testing
