#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A process related to a bridge caller: its parent, its host application or
// one of its ancestors.
struct ParentProcessInfo {
    std::int32_t pid = 0;
    std::string processName;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingTeamId;
    std::optional<std::string> signingIdentity;
    // Whether the executable is a program of the operating system.
    std::optional<bool> isPlatformBinary;
    std::optional<std::string> executablePath;
    std::optional<std::vector<std::string>> arguments;
    // Whole seconds since 1970.
    std::optional<std::uint64_t> startTimeSeconds;

    Json toJson() const;
    static ParentProcessInfo fromJson(const Json& value);

    friend bool operator==(const ParentProcessInfo&, const ParentProcessInfo&) = default;
};

// The calling process of a bridge request as the bridge identified it.
struct CallerIdentity {
    std::int32_t pid = 0;
    std::string processName;
    // The code-signing identifier.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingTeamId;
    std::optional<std::string> signingIdentity;
    std::optional<ParentProcessInfo> parentProcess;
    std::optional<ParentProcessInfo> hostProcess;
    // The terminal's name relative to /dev, such as "pts/3".
    std::optional<std::string> controllingTerminal;
    // Kept in memory only: the session the caller runs in (its leader's
    // process identifier), which a caller has with or without a terminal.
    std::optional<std::int32_t> sessionID;
    // Kept in memory only: never written, absent when read, but part of
    // equality. The shells directly above the caller, nearest first.
    std::optional<std::vector<ParentProcessInfo>> shellAncestryPrefix;
    // Kept in memory only: the caller's own command line, shell-quoted.
    std::optional<std::string> hostCommand;
    // Kept in memory only: when the caller was started through programs of
    // the system that only run the command they are given (env, time, a
    // system interpreter) by shells of a terminal application, that
    // terminal application.
    std::optional<ParentProcessInfo> wrappedTerminal;

    Json toJson() const;
    static CallerIdentity fromJson(const Json& value);

    friend bool operator==(const CallerIdentity&, const CallerIdentity&) = default;
};

} // namespace quorvel
