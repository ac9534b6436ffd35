#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A user account with a login password, made for one test run and removed
// with the object, and a PAM service of the run's own that includes the
// system's common stacks (as the install's "quorvel" service does). Both
// names are unique to the run, so concurrent runs never share them.
namespace quorvel::testing {

class PasswordUser {
public:
    // Why no such user can be made here; none when one can.
    static std::optional<std::string> whyUnavailable() {
        if (::geteuid() != 0) {
            return "needs root: only root creates users and PAM services";
        }
        for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/chpasswd"}) {
            if (::access(tool, X_OK) != 0) {
                return std::string("needs ") + tool;
            }
        }
        if (!std::filesystem::exists("/etc/pam.d/common-auth")) {
            return "needs the system's /etc/pam.d/common-auth";
        }
        return std::nullopt;
    }

    PasswordUser() {
        std::random_device random;
        const auto tag = std::to_string(::getpid()) + "x" + std::to_string(random() % 100000);
        name_ = "qvt" + tag;
        service_ = "quorvel-test-" + tag;
        password_ = "Pw-" + std::to_string(random()) + "-" + tag;
        // 1 and 10: another program holds the lock of the password or
        // group file, as concurrent tests and installs do on a busy
        // machine; useradd gives up after its own 15 s.
        int added = 1;
        for (int attempt = 0; attempt < 8 && (added == 1 || added == 10); ++attempt) {
            if (attempt > 0) {
                ::sleep(1);
            }
            added = run("/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + name_);
        }
        if (added != 0) {
            name_.clear();
            return;
        }
        if (run("printf '%s:%s\\n' " + name_ + " '" + password_ + "' | /usr/sbin/chpasswd") != 0) {
            return;
        }
        std::ofstream(servicePath()) << "@include common-auth\n@include common-account\n";
        ready_ = true;
    }
    ~PasswordUser() {
        if (!name_.empty()) {
            run("/usr/sbin/userdel " + name_ + " >/dev/null 2>&1");
        }
        std::error_code ignored;
        std::filesystem::remove(servicePath(), ignored);
    }
    PasswordUser(const PasswordUser&) = delete;
    PasswordUser& operator=(const PasswordUser&) = delete;

    bool ready() const noexcept { return ready_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& password() const noexcept { return password_; }
    const std::string& service() const noexcept { return service_; }
    // The account's user and group identifiers.
    uid_t uid() const {
        const ::passwd* entry = ::getpwnam(name_.c_str());
        return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
    }
    gid_t gid() const {
        const ::passwd* entry = ::getpwnam(name_.c_str());
        return entry != nullptr ? entry->pw_gid : static_cast<gid_t>(-1);
    }

private:
    std::filesystem::path servicePath() const { return std::filesystem::path("/etc/pam.d") / service_; }
    static int run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string name_;
    std::string service_;
    std::string password_;
    bool ready_ = false;
};

} // namespace quorvel::testing
