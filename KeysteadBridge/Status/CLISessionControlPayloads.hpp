#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bodies and reply through which the app ends the bridge's direct
// command-line sessions. They ride on the agent JIT revoke and revoke-all
// requests, told apart from those by the "cli-session" grant type.
namespace quorvel {

inline constexpr std::string_view cliSessionGrantType = "cli-session";

// Ends one session: `sessionID` is the listed session's id (its scope, or
// the unscoped key).
struct CLISessionEndPayload {
    std::string sessionID;

    Json toJson() const;
    static CLISessionEndPayload fromJson(const Json& value);

    friend bool operator==(const CLISessionEndPayload&, const CLISessionEndPayload&) = default;
};

// Ends every session of the bridge.
struct CLISessionEndAllPayload {
    Json toJson() const;
    static CLISessionEndAllPayload fromJson(const Json& value);

    friend bool operator==(const CLISessionEndAllPayload&, const CLISessionEndAllPayload&) = default;
};

// The ids of the sessions a control ended.
struct CLISessionMutationPayload {
    std::vector<std::string> endedSessionIDs;

    Json toJson() const;
    static CLISessionMutationPayload fromJson(const Json& value);

    friend bool operator==(const CLISessionMutationPayload&, const CLISessionMutationPayload&) = default;
};

// A revoke body naming one session; none for any other body.
std::optional<CLISessionEndPayload> cliSessionEndControl(const Json& document);
// Whether a revoke-all body names the sessions.
bool namesCLISessions(std::span<const std::uint8_t> body);

} // namespace quorvel
