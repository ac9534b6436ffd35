#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <string>

namespace quorvel {

using platform::json::Json;

// A terminal window allowed to use the command-line tool without approving
// every call: bound to its controlling terminal and to one shell in it, the
// anchor, named by process identifier and start time so that a reused
// identifier never matches.
struct TerminalPairing {
    platform::Uuid id;
    std::string controllingTerminal;
    std::int32_t anchorShellPID = 0;
    // Whole seconds since 1970.
    std::uint64_t anchorShellStartTime = 0;
    std::string workspaceRoot;
    platform::Date createdAt{};
    platform::Date expiresAt{};

    TerminalPairing withExpiry(platform::Date newExpiry) const {
        TerminalPairing copy = *this;
        copy.expiresAt = newExpiry;
        return copy;
    }

    // Dates as ISO-8601 texts to the whole second.
    Json toJson() const;
    static TerminalPairing fromJson(const Json& value);

    friend bool operator==(const TerminalPairing&, const TerminalPairing&) = default;
};

// A pairing the user is asked to confirm, shown with its code; in memory
// only.
struct TerminalPairingApprovalRequest {
    platform::Uuid id;
    std::string workspaceRoot;
    std::string controllingTerminal;
    std::int32_t anchorShellPID = 0;
    std::string fullCommand;
    std::string code;
    platform::Date expiresAt{};

    friend bool operator==(const TerminalPairingApprovalRequest&,
                           const TerminalPairingApprovalRequest&) = default;
};

// What the command-line tool sends back to complete a pairing.
struct TerminalPairingCompletionRequest {
    platform::Uuid pairingRequestID;
    std::string code;

    Json toJson() const;
    static TerminalPairingCompletionRequest fromJson(const Json& value);

    friend bool operator==(const TerminalPairingCompletionRequest&,
                           const TerminalPairingCompletionRequest&) = default;
};

// The reply to a completed pairing: the pairing and the CLI session opened
// with it.
struct TerminalPairingSessionPayload {
    platform::Uuid pairingID;
    platform::Date expiresAt{};
    std::int64_t ttlSeconds = 0;
    platform::SecretBytes sessionToken;

    Json toJson() const;
    static TerminalPairingSessionPayload fromJson(const Json& value);

    friend bool operator==(const TerminalPairingSessionPayload&,
                           const TerminalPairingSessionPayload&) = default;
};

} // namespace quorvel
