#include "KeysteadCore/Workspace/AgentGoalSecretGuard.hpp"

#include "Platform/Text/Regex.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <array>
#include <memory>

namespace quorvel::AgentGoalSecretGuard {

namespace {

// In the order they are tried.
constexpr std::array<std::string_view, 11> patterns{
    R"(\bsk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{24,}\b)",
    R"(\bsk-ant-[A-Za-z0-9_-]{20,}\b)",
    R"(sk_live_[A-Za-z0-9]{16,})",
    R"(\bgh[oprsu]_[A-Za-z0-9]{20,}\b)",
    R"(github_pat_[A-Za-z0-9_]{22,})",
    R"(\bglpat-[A-Za-z0-9_-]{20,}\b)",
    R"(\bAIza[0-9A-Za-z_-]{30,}\b)",
    R"(\bhf_[A-Za-z0-9]{24,}\b)",
    R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)",
    R"(xox[baprs]-[A-Za-z0-9-]{20,})",
    R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)",
};

const std::array<std::unique_ptr<platform::text::Regex>, patterns.size()>& compiled() {
    static const auto regexes = [] {
        std::array<std::unique_ptr<platform::text::Regex>, patterns.size()> out;
        for (std::size_t index = 0; index < patterns.size(); ++index) {
            out[index] = std::make_unique<platform::text::Regex>(patterns[index]);
        }
        return out;
    }();
    return regexes;
}

} // namespace

bool containsLikelySecret(std::string_view text) {
    for (const auto& regex : compiled()) {
        const auto found = regex->containsWithin(text, matchTimeLimit);
        if (!found || *found) {
            return true;
        }
    }
    return false;
}

std::optional<AgentWorkspaceGoalValidationFailure> validate(std::string_view goal) {
    const auto trimmed = platform::text::trimWhitespace(goal);
    if (trimmed.empty()) {
        return AgentWorkspaceGoalValidationFailure::empty;
    }
    if (containsLikelySecret(trimmed)) {
        return AgentWorkspaceGoalValidationFailure::likelySecret;
    }
    return std::nullopt;
}

} // namespace quorvel::AgentGoalSecretGuard
