#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// What one run of the user's systemctl answered.
struct SystemctlResult {
    int exitStatus = 0;
    // Standard output, then standard error.
    std::string output;

    bool succeeded() const noexcept { return exitStatus == 0; }
};

// Runs `systemctl --user` with arguments. Behind an interface so that tests
// can drive registration where no user service manager runs.
class SystemctlRunning {
public:
    virtual ~SystemctlRunning() = default;
    // None when systemctl cannot be started at all.
    virtual std::optional<SystemctlResult> run(const std::vector<std::string>& arguments) = 0;
};

// The real systemctl, found on PATH, started by argument vector with no
// input. A run past `timeout` is killed and answers as a failure.
class UserSystemctl final : public SystemctlRunning {
public:
    explicit UserSystemctl(std::chrono::milliseconds timeout = std::chrono::seconds(30))
        : timeout_(timeout) {}
    std::optional<SystemctlResult> run(const std::vector<std::string>& arguments) override;

private:
    std::chrono::milliseconds timeout_;
};

} // namespace quorvel::platform
