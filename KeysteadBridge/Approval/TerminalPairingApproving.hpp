#pragma once

#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Uuid.hpp"

namespace quorvel {

// The approver's part in pairing a terminal: the person confirms, on this
// machine, a pairing request shown with its code.
class TerminalPairingApproving {
public:
    virtual ~TerminalPairingApproving() = default;

    // Blocks until the person confirms or declines; true when confirmed.
    virtual bool approveTerminalPairing(const TerminalPairingApprovalRequest& request) = 0;
    // Closes the request's display; nothing happens for an unknown one.
    virtual void cancelTerminalPairing(const platform::Uuid& requestID) = 0;
};

} // namespace quorvel
