#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::testing {

// This build installed into a temporary prefix, the way `cmake --install`
// lays out a real install. Run as root, the install draws the protection
// boundary too: with a group, a protected folder and a socket folder made
// for this install alone (the folders inside `root`, the group removed with
// the object), never the system's.
// Every test that installs goes through this, so none touches those.
class TemporaryInstall {
public:
    // Without a socket folder, the install's tool seeks the bridge where a
    // development build's bridge serves: for a bridge that is not one of
    // the install's set-group-ID programs.
    enum class Sockets { inSocketFolder, inRuntimeFolder };

    explicit TemporaryInstall(const std::filesystem::path& root, Sockets sockets = Sockets::inSocketFolder)
        : prefix_(root / "prefix"), protectedFolder_(root / "protected"),
          socketFolder_(sockets == Sockets::inSocketFolder ? root / "sockets" : std::filesystem::path()),
          group_(uniqueGroupName()) {}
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
                !entry.starts_with("QUORVEL_PROTECTED_FOLDER=") &&
                !entry.starts_with("QUORVEL_SOCKET_FOLDER=")) {
                environment.emplace_back(entry);
            }
        }
        environment.push_back("QUORVEL_BOUNDARY_GROUP=" + group_);
        environment.push_back("QUORVEL_PROTECTED_FOLDER=" + protectedFolder_.string());
        environment.push_back("QUORVEL_SOCKET_FOLDER=" + socketFolder_.string());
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

    // The install a user makes without root (`make run` as a normal user):
    // every file the user's own, nothing set-group-ID and the manifest
    // trusted by nobody, so the programs run in development mode. Installed,
    // then handed to `user`: the build's folder, where an install records
    // what it wrote, is not the user's to write.
    void installAsUsersOwn(uid_t user, gid_t group) {
        ASSERT_NO_FATAL_FAILURE(install());
        std::error_code error;
        const auto handOver = [&](const std::filesystem::path& path) {
            ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
            struct ::stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
            if (S_ISREG(status.st_mode)) {
                ASSERT_EQ(::chmod(path.c_str(), status.st_mode & 0777), 0) << path;
            }
        };
        ASSERT_NO_FATAL_FAILURE(handOver(prefix_));
        for (auto entry = std::filesystem::recursive_directory_iterator(prefix_, error);
             !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
            ASSERT_NO_FATAL_FAILURE(handOver(entry->path()));
        }
        ASSERT_FALSE(error) << error.message();
    }

    const std::filesystem::path& prefix() const noexcept { return prefix_; }
    const std::filesystem::path& protectedFolder() const noexcept { return protectedFolder_; }
    // Empty for an install without one.
    const std::filesystem::path& socketFolder() const noexcept { return socketFolder_; }
    const std::string& group() const noexcept { return group_; }
    std::filesystem::path manifest() const { return prefix_ / "share/quorvel/code-identity.json"; }
    // What the install printed.
    const std::string& output() const noexcept { return output_; }

    std::optional<gid_t> groupID() const {
        const ::group* entry = ::getgrnam(group_.c_str());
        return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
    }

private:
    // Unique among the runs on this machine at one time, and unlike any a
    // run that crashed may have left behind with the same process id.
    static std::string uniqueGroupName() {
        static std::atomic<int> counter{0};
        static const std::string run = [] {
            char text[8];
            std::snprintf(text, sizeof text, "%05x", std::random_device{}() & 0xfffffu);
            return std::string(text);
        }();
        return "quorvel-test-" + std::to_string(::getpid()) + "-" + run + "-" + std::to_string(counter++);
    }

    std::filesystem::path prefix_;
    std::filesystem::path protectedFolder_;
    std::filesystem::path socketFolder_;
    std::string group_;
    std::string output_;
};

} // namespace quorvel::testing
