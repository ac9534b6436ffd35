#pragma once

#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::bench {

// One run of an OpenSSH tool, given a minute; none when it could not start.
inline std::optional<platform::ProcessResult>
run(const std::filesystem::path& program, std::vector<std::string> arguments,
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    std::error_code error;
    return platform::runProcess(
        {.executable = program, .arguments = std::move(arguments), .environment = std::move(environment)},
        {.timeout = std::chrono::seconds(60)}, error);
}

// A file's text; empty when it cannot be read.
inline std::string text(const std::filesystem::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

inline std::span<const std::uint8_t> bytes(const std::string& value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

// The policy's answer, as an autoApprove key gets it.
class KeyPolicyApprovals final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest&) override {
        return {SSHAgentApprovalDecision::ApprovedByKeyPolicy{}};
    }
    bool validateDecisionRelease(const SSHAgentApprovalDecision&) override { return true; }
    void reportCompletion(const SSHAgentApprovalResolution&) override {}
    void clearApprovalSessions() override {}
};

} // namespace quorvel::bench
