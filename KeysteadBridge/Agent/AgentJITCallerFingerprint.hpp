#pragma once

#include <optional>
#include <string>

namespace quorvel {

// What an agent just-in-time grant binds to: the caller's program and its
// relatives, the session scope the caller is pinned to and the workspace it
// works in.
struct AgentJITCallerFingerprint {
    std::optional<std::string> processName;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingTeamId;
    std::optional<std::string> signingIdentity;
    std::optional<std::string> parentProcessName;
    std::optional<std::string> parentBundleIdentifier;
    std::optional<std::string> hostProcessName;
    std::optional<std::string> hostBundleIdentifier;
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;

    friend bool operator==(const AgentJITCallerFingerprint&, const AgentJITCallerFingerprint&) = default;
};

} // namespace quorvel
