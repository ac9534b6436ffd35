#pragma once

#include "Platform/Process/Process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// For the tests of the protection boundary: they install as root and run
// the installed programs, and the user's other programs, as a plain user.
namespace quorvel::testing {

// The plain user: no privileges, no group of ours.
inline constexpr uid_t plainUser = 65534;
inline constexpr gid_t plainUserGroup = 65534;

// Why set-group-ID programs cannot be shown at work here (not root, a tool
// missing, no_new_privs set); none when they can.
inline std::optional<std::string> whyNoSetGroupIDRuns(std::initializer_list<const char*> tools) {
    if (::geteuid() != 0) {
        return "needs root: only root installs set-group-ID programs and creates groups";
    }
    for (const char* tool : tools) {
        if (!platform::findExecutable(tool)) {
            return std::string("needs ") + tool;
        }
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("NoNewPrivs:") && line.find('1') != std::string::npos) {
            return "no_new_privs is set, so no program would get its set-group-ID group";
        }
    }
    return std::nullopt;
}

// Where folders go that every user may enter: the test run's folder on
// disk under CTest (TestRun.Setup makes it), /tmp otherwise.
inline std::filesystem::path sharedTemporaryFolder() {
    const char* run = std::getenv("QUORVEL_TEST_RUN");
    std::error_code error;
    if (run != nullptr && *run != '\0' && std::filesystem::is_directory(run, error)) {
        return run;
    }
    return "/tmp";
}

// A folder of this run alone under `parent` (the shared temporary folder
// unless a test names another folder that everyone may enter) that a user
// (the plain user unless another is named) can reach (the tests' own homes
// are root's alone), with a home of that user's (0700) in it; removed with
// the object.
class PlainUserRoot {
public:
    // For `user` of `group`: the plain user unless another is named.
    explicit PlainUserRoot(const std::string& name,
                           const std::filesystem::path& parent = sharedTemporaryFolder(),
                           uid_t user = plainUser, gid_t group = plainUserGroup)
        : user_(user), group_(group) {
        std::string pattern = (parent / (name + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        struct ::statvfs filesystem {};
        nosuid_ = ::statvfs(root_.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_NOSUID) != 0;
        std::error_code error;
        if (std::filesystem::create_directory(root_ / "home", error) &&
            ::chown((root_ / "home").c_str(), user_, group_) == 0) {
            ::chmod((root_ / "home").c_str(), 0700);
        }
    }
    ~PlainUserRoot() {
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    PlainUserRoot(const PlainUserRoot&) = delete;
    PlainUserRoot& operator=(const PlainUserRoot&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const noexcept { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    // Set-group-ID programs run without their group there.
    bool isNosuid() const noexcept { return nosuid_; }

    // `program` run by the user, the way a login gives it its own
    // group (setpriv), from that user's home here and without a runtime
    // folder.
    platform::ProcessLaunch asUser(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> all = {"--reuid=" + std::to_string(user_),
                                        "--regid=" + std::to_string(group_),
                                        "--groups=" + std::to_string(group_),
                                        "--inh-caps=-all",
                                        "--",
                                        program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                                              "LANG=C.UTF-8"};
        variables.insert(variables.end(), environment.begin(), environment.end());
        return {.executable = platform::findExecutable("setpriv").value_or("/usr/bin/setpriv"),
                .arguments = std::move(all),
                .environment = std::move(variables)};
    }

    uid_t user() const noexcept { return user_; }
    gid_t group() const noexcept { return group_; }

private:
    uid_t user_;
    gid_t group_;
    std::filesystem::path root_;
    bool nosuid_ = false;
};

// For a fixture's set-up: makes `root` (see PlainUserRoot) when
// set-group-ID programs can run here; why they cannot otherwise.
inline std::optional<std::string> preparePlainUserRun(std::optional<PlainUserRoot>& root,
                                                      const std::string& name,
                                                      std::initializer_list<const char*> tools,
                                                      uid_t user = plainUser, gid_t group = plainUserGroup) {
    if (auto why = whyNoSetGroupIDRuns(tools)) {
        return why;
    }
    root.emplace(name, sharedTemporaryFolder(), user, group);
    if (root->isNosuid()) {
        return root->path().parent_path().string() + " is mounted nosuid";
    }
    return std::nullopt;
}

} // namespace quorvel::testing
