/*
 * Takes one pairing ceremony at a time from beginPairing through markLocallyApproved to
 * completePairing, all working on the single `pending_` slot. The later steps name the request by
 * its identifier, so a call meant for a replaced ceremony finds no match and leaves the current
 * one alone. Completion needs an unexpired request, the local approval, a caller inside the anchor
 * shell and the right code. Success, a failed condition or a second wrong code empties the slot.
 */
#include "QuorvelBridgeHost/PairingCeremony/TerminalPairingCoordinator.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

TerminalPairingCoordinator::TerminalPairingCoordinator(CodeProvider codeProvider,
                                                       StartTimeProbe processStartTime)
    : codeProvider_(std::move(codeProvider)), processStartTime_(std::move(processStartTime)) {}

// Each index is drawn below the alphabet's size; 32 characters in 4 places give 1,048,576 possible
// codes.
std::string TerminalPairingCoordinator::generateCode(platform::crypto::RandomSource& random) {
    std::string code;
    for (std::size_t index = 0; index < codeLength; ++index) {
        code.push_back(codeAlphabet[random.uniform(codeAlphabet.size())]);
    }
    return code;
}

TerminalPairingCoordinator::Begun
TerminalPairingCoordinator::beginPairing(std::string workspaceRoot, std::string controllingTerminal,
                                         std::int32_t anchorShellPID, std::uint64_t anchorShellStartTime,
                                         std::string fullCommand, platform::Date now) {
    std::optional<platform::Uuid> replaced;
    if (pending_) {
        replaced = pending_->approvalRequest.id;
    }
    // Begun at 12:00:00, a request expires at 12:01:00, and a completion at exactly that moment is
    // already too late.
    TerminalPairingApprovalRequest request{
        platform::Uuid::random(), std::move(workspaceRoot), std::move(controllingTerminal), anchorShellPID,
        std::move(fullCommand),   codeProvider_(),          now + requestLifetime};
    // Stored as a copy first, because the next line moves `request` out to the caller.
    pending_ = Pending{request, anchorShellStartTime, 0, false};
    return {std::move(request), replaced};
}

bool TerminalPairingCoordinator::markLocallyApproved(const platform::Uuid& requestID) {
    if (!pending_ || pending_->approvalRequest.id != requestID) {
        return false;
    }
    pending_->locallyApproved = true;
    return true;
}

void TerminalPairingCoordinator::cancelPending(const platform::Uuid& requestID) {
    if (pending_ && pending_->approvalRequest.id == requestID) {
        pending_.reset();
    }
}

std::optional<TerminalPairingApprovalRequest>
TerminalPairingCoordinator::pendingRequest(const platform::Uuid& requestID) const {
    if (pending_ && pending_->approvalRequest.id == requestID) {
        return pending_->approvalRequest;
    }
    return std::nullopt;
}

// Needs `pending_` to be set, which completePairing checks first. The anchor may sit anywhere in
// the caller's shell ancestry, so a shell nested inside it still qualifies. Identifier and start
// time must both match, since identifiers are reused.
bool TerminalPairingCoordinator::isCallerOfPending(const std::optional<CallerIdentity>& caller) const {
    const auto& request = pending_->approvalRequest;
    if (!caller || caller->controllingTerminal != request.controllingTerminal ||
        !caller->shellAncestryPrefix || caller->shellAncestryPrefix->empty()) {
        return false;
    }
    const auto& shells = *caller->shellAncestryPrefix;
    const auto anchor = std::find_if(shells.begin(), shells.end(), [&](const ParentProcessInfo& shell) {
        return shell.pid == request.anchorShellPID &&
               shell.startTimeSeconds == pending_->anchorShellStartTime;
    });
    if (anchor == shells.end()) {
        return false;
    }
    // The shell may have exited since the caller was identified, and its
    // identifier been given to another process.
    return processStartTime_(anchor->pid) == pending_->anchorShellStartTime;
}

TerminalPairingCompletionResult
TerminalPairingCoordinator::completePairing(const TerminalPairingCompletionRequest& completion,
                                            const std::optional<CallerIdentity>& caller, platform::Date now,
                                            std::int64_t lifetimeSeconds) {
    if (!pending_ || pending_->approvalRequest.id != completion.pairingRequestID) {
        return TerminalPairingCompletionResult::invalid();
    }
    const auto end = [this] {
        pending_.reset();
        return TerminalPairingCompletionResult::invalid();
    };
    // Refers into `pending_`, so it dangles once the slot is reset; the pairing below is therefore
    // built before the reset.
    const auto& request = pending_->approvalRequest;
    // Here there is no second try: even the right code ends the ceremony when it comes before the
    // local approval or from another shell.
    if (!(request.expiresAt > now) || !pending_->locallyApproved || !isCallerOfPending(caller)) {
        return end();
    }
    // Typing " k7qp " thus matches a code shown as K7QP.
    const std::string typed = platform::text::uppercased(platform::text::trimWhitespace(completion.code));
    // A wrong guess must not learn, through timing, how much of it was right.
    if (platform::crypto::constantTimeEquals(platform::crypto::bytesOf(typed),
                                             platform::crypto::bytesOf(request.code))) {
        TerminalPairing pairing{platform::Uuid::random(),
                                request.controllingTerminal,
                                request.anchorShellPID,
                                pending_->anchorShellStartTime,
                                request.workspaceRoot,
                                now,
                                now + std::chrono::seconds(lifetimeSeconds)};
        pending_.reset();
        return TerminalPairingCompletionResult::paired(std::move(pairing));
    }
    // The first wrong code raises the count to 1 and leaves a retry; the second raises it to 2 and
    // ends the ceremony.
    if (++pending_->wrongAttempts > 1) {
        return end();
    }
    return TerminalPairingCompletionResult::retryRemaining();
}

} // namespace quorvel
