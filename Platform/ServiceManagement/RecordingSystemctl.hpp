#pragma once

#include "Platform/ServiceManagement/Systemctl.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform {

// A stand-in for the user's systemctl where no user service manager runs:
// it records every call and answers as a user manager would that reads its
// units from `unitFolder` (enable needs the file, is-enabled reports
// enabled, disabled, masked or a missing unit). Without a manager every
// call fails as systemctl does when it cannot reach one. An answer can be
// forced per verb.
class RecordingSystemctl final : public SystemctlRunning {
public:
    explicit RecordingSystemctl(std::filesystem::path unitFolder) : unitFolder_(std::move(unitFolder)) {}

    std::optional<SystemctlResult> run(const std::vector<std::string>& arguments) override;

    // Test hook: a test takes the user manager away.
    void setManagerAvailable(bool available) { available_ = available; }
    // The answer every later call of `verb` ("enable", "is-enabled", …) gets.
    // Test hook: a test forces a verb's answer.
    void forceAnswer(const std::string& verb, SystemctlResult result) { forced_[verb] = std::move(result); }
    // Test hook: as forceAnswer.
    void clearForcedAnswers() { forced_.clear(); }
    void mask(const std::string& unit) { masked_.insert(unit); }

    const std::vector<std::vector<std::string>>& calls() const noexcept { return calls_; }
    // The calls of one verb, in order.
    std::vector<std::vector<std::string>> calls(const std::string& verb) const;
    // Test hook: a test looks at the calls of one step only.
    void clearCalls() { calls_.clear(); }
    bool isEnabled(const std::string& unit) const { return enabled_.count(unit) != 0; }
    // Test hook: a test sees which units were started.
    bool isStarted(const std::string& unit) const { return started_.count(unit) != 0; }

private:
    bool hasUnit(const std::string& unit) const;

    std::filesystem::path unitFolder_;
    bool available_ = true;
    std::map<std::string, SystemctlResult> forced_;
    std::set<std::string> masked_;
    std::set<std::string> enabled_;
    std::set<std::string> started_;
    std::set<std::string> linked_;
    std::vector<std::vector<std::string>> calls_;
};

} // namespace quorvel::platform
