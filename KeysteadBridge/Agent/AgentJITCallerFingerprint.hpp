#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What an agent just-in-time grant binds to: the caller's program and its
// relatives, the session scope the caller is pinned to and the workspace it
// works in. The bridge builds it from the calling process; nothing here
// cleans or cuts the values.
struct AgentJITCallerFingerprint {
    std::string processName;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingTeamId;
    std::optional<std::string> signingIdentity;
    std::optional<std::string> parentProcessName;
    std::optional<std::string> parentBundleIdentifier;
    std::optional<std::string> hostProcessName;
    std::optional<std::string> hostBundleIdentifier;
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;

    // Whether `caller` is the caller this grant fingerprint was made for: the
    // same process name, every detail the grant knows, the same session
    // scope, and a working directory that is the grant's, lies inside it, or
    // is another worktree of the same git repository. Reads the file system
    // for the last rule only.
    bool matches(const AgentJITCallerFingerprint& caller) const;
    // The looser comparison made after an approval, when a caller seen again
    // may lack details: a detail only one side has is not compared. Session
    // scope and working directory must still be equal.
    static bool isConsistent(const AgentJITCallerFingerprint& a, const AgentJITCallerFingerprint& b);

    // The agent (the parent when known), followed by " via " and the host
    // when the host reads differently.
    std::string displayName() const;

    // Absent fields are left out.
    Json toJson() const;
    static AgentJITCallerFingerprint fromJson(const Json& value);

    friend bool operator==(const AgentJITCallerFingerprint&, const AgentJITCallerFingerprint&) = default;
};

// The name a person reads for a process: a known application by its bundle
// identifier or, on Linux, by its executable; a known agent by its name;
// anything else title-cased ("my_agent-tool" reads "My Agent Tool").
std::string agentJITDisplayName(std::string_view processName,
                                const std::optional<std::string>& bundleIdentifier);

} // namespace quorvel
