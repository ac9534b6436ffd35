#pragma once

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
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
//
// Where the test run installed the build once (scripts/test-install.py,
// in the folder "install" of the run's folder QUORVEL_TEST_RUN), the
// prefix is a view of that install instead of a copy: its programs are
// hard links to the installed ones (with their owner, mode and
// set-group-ID group, the run's one), its manifest its own and its
// protected and socket folders its own, so a walk keeps its data apart
// while the run holds one copy of the build. A view's program is replaced,
// never written through (the run's cleanup fails naming any installed file
// that changed). Links reach only within one file system: a view of a
// `root` on another one lies in the run's install folder.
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
        std::error_code ignored;
        if (!viewFolder_.empty()) {
            std::filesystem::remove_all(viewFolder_, ignored);
        }
        const auto groupdel = platform::findExecutable("groupdel");
        if (!isView_ && ::geteuid() == 0 && groupdel && groupID()) {
            (void)platform::runProcess({.executable = *groupdel, .arguments = {group_}}, {}, ignored);
        }
    }
    TemporaryInstall(const TemporaryInstall&) = delete;
    TemporaryInstall& operator=(const TemporaryInstall&) = delete;

    // Runs the install, or makes the view of the run's; fails the test when
    // it fails.
    void install() { ASSERT_NO_FATAL_FAILURE(install(false)); }

    // The run's install that this one is a view of, when it is one.
    static std::optional<std::filesystem::path> sharedInstall() {
        const char* run = std::getenv("QUORVEL_TEST_RUN");
        if (run == nullptr || *run == '\0') {
            return std::nullopt;
        }
        const auto folder = std::filesystem::path(run) / "install";
        std::error_code error;
        if (!std::filesystem::exists(folder / "ready", error)) {
            return std::nullopt;
        }
        return folder;
    }

    // The install a user makes without root (`make run` as a normal user):
    // every file the user's own, nothing set-group-ID and the manifest
    // trusted by nobody, so the programs run in development mode. Installed,
    // then handed to `user`: the build's folder, where an install records
    // what it wrote, is not the user's to write. A view of the run's
    // install copies the programs, which are then the user's alone.
    void installAsUsersOwn(uid_t user, gid_t group) {
        ASSERT_NO_FATAL_FAILURE(install(true));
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
    // What the install printed (a view's: what the run's install printed).
    const std::string& output() const noexcept { return output_; }

    std::optional<gid_t> groupID() const {
        const ::group* entry = ::getgrnam(group_.c_str());
        return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
    }

private:
    void install(bool copyPrograms) {
        if (const auto shared = sharedInstall()) {
            ASSERT_NO_FATAL_FAILURE(makeView(*shared, copyPrograms));
            return;
        }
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
        if (::geteuid() == 0) {
            ASSERT_NO_FATAL_FAILURE(writeTestHooks());
        }
    }

    // As scripts/test-install.py writes them into the run's install: the
    // walks' headless browser, which the app's opener starts, is asked
    // about rather than refused (Test hook: the marker counts only in a
    // root-protected install, so handing the install to a user voids it).
    void writeTestHooks() {
        const auto marker = prefix_ / "share/quorvel/test-hooks/portal-trusts-browsers-it-opens";
        std::error_code error;
        std::filesystem::create_directories(marker.parent_path(), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(::chmod(marker.parent_path().c_str(), 0755), 0) << marker;
        std::ofstream(marker) << "Test hook of the test suite's own install.\n";
        ASSERT_EQ(::chmod(marker.c_str(), 0644), 0) << marker;
    }

    static std::string textOf(const std::filesystem::path& file) {
        std::ifstream stream(file);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }

    void makeView(const std::filesystem::path& shared, bool copyPrograms) {
        // Hard links reach only within one file system.
        struct ::stat here {
        }, there{};
        ASSERT_EQ(::stat(prefix_.parent_path().c_str(), &here), 0) << prefix_.parent_path();
        ASSERT_EQ(::stat(shared.c_str(), &there), 0) << shared;
        if (here.st_dev != there.st_dev) {
            std::string pattern = (shared / "views/view.XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
            viewFolder_ = pattern;
            ::chmod(viewFolder_.c_str(), 0755);
            prefix_ = viewFolder_ / "prefix";
        }
        group_ = textOf(shared / "group");
        while (!group_.empty() && group_.back() == '\n') {
            group_.pop_back();
        }
        isView_ = true;
        const auto python = platform::findExecutable("python3");
        ASSERT_TRUE(python) << "needs python3 to make a view of the run's install";
        std::vector<std::string> arguments = {(shared / "test-install.py").string(),
                                              "view",
                                              shared.string(),
                                              prefix_.string(),
                                              protectedFolder_.string(),
                                              socketFolder_.empty() ? "-" : socketFolder_.string()};
        if (copyPrograms) {
            arguments.emplace_back("--copy");
        }
        std::error_code error;
        const auto made = platform::runProcess({.executable = *python, .arguments = std::move(arguments)},
                                               {.timeout = std::chrono::minutes(5)}, error);
        ASSERT_TRUE(made) << error.message();
        ASSERT_TRUE(made->termination.succeeded()) << made->standardError;
        output_ = textOf(shared / "install.log");
    }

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
    bool isView_ = false;
    // Where a view lies that is not beside `root`; removed with the object.
    std::filesystem::path viewFolder_;
};

} // namespace quorvel::testing
