#pragma once

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct TerminalPairingCompletionResult {
    enum class Case { paired, retryRemaining, invalid };

    Case kind = Case::invalid;
    // Only for paired.
    std::optional<TerminalPairing> pairing;

    static TerminalPairingCompletionResult paired(TerminalPairing pairing) {
        return {Case::paired, std::move(pairing)};
    }
    static TerminalPairingCompletionResult retryRemaining() { return {Case::retryRemaining, std::nullopt}; }
    static TerminalPairingCompletionResult invalid() { return {Case::invalid, std::nullopt}; }

    friend bool operator==(const TerminalPairingCompletionResult&,
                           const TerminalPairingCompletionResult&) = default;
};

// The one pairing ceremony in progress: a request shown with its code,
// confirmed by the person on this machine, then completed by the code typed
// into the same terminal from inside the same shell. One wrong code is
// forgiven; the second ends the ceremony. A new ceremony replaces the old.
//
// Kept in memory only; not thread-safe: its owner calls it from one thread.
class TerminalPairingCoordinator {
public:
    // Digits 2 to 9 and the capitals without I and O, so no character can
    // be read as another.
    static constexpr std::string_view codeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    static constexpr std::size_t codeLength = 4;
    static constexpr std::chrono::seconds requestLifetime{60};

    using CodeProvider = std::function<std::string()>;
    // A process's start time in whole seconds; none when it has exited.
    using StartTimeProbe = std::function<std::optional<std::uint64_t>(std::int32_t)>;

    struct Pending {
        TerminalPairingApprovalRequest approvalRequest;
        std::uint64_t anchorShellStartTime = 0;
        std::int64_t wrongAttempts = 0;
        bool locallyApproved = false;
    };

    struct Begun {
        TerminalPairingApprovalRequest request;
        std::optional<platform::Uuid> replacedRequestID;
    };

    TerminalPairingCoordinator(CodeProvider codeProvider, StartTimeProbe processStartTime);

    // Each character drawn uniformly from the alphabet.
    static std::string generateCode(platform::crypto::RandomSource& random);

    Begun beginPairing(std::string workspaceRoot, std::string controllingTerminal,
                       std::int32_t anchorShellPID, std::uint64_t anchorShellStartTime,
                       std::string fullCommand, platform::Date now);
    bool markLocallyApproved(const platform::Uuid& requestID);
    void cancelPending(const platform::Uuid& requestID);
    std::optional<TerminalPairingApprovalRequest> pendingRequest(const platform::Uuid& requestID) const;
    TerminalPairingCompletionResult completePairing(const TerminalPairingCompletionRequest& completion,
                                                    const std::optional<CallerIdentity>& caller,
                                                    platform::Date now, std::int64_t lifetimeSeconds);

private:
    bool isCallerOfPending(const std::optional<CallerIdentity>& caller) const;

    std::optional<Pending> pending_;
    CodeProvider codeProvider_;
    StartTimeProbe processStartTime_;
};

} // namespace quorvel
