#pragma once

#include "KeysteadBridge/Audit/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include <optional>

namespace quorvel {

// One request as the bridge's pipeline hands it to the handler of its
// method: decoded once, its body within its type's limit, judged by the
// request policy where its method asks for that, and its caller identified
// on the connection's thread, where the connection still names the process
// that called.
struct BridgeCall {
    BridgeRequest request;
    std::optional<CallerIdentity> caller;
};

} // namespace quorvel
