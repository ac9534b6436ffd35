#pragma once

#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include <functional>

namespace quorvel {

// Takes the answer of one request; called once.
using BridgeRespond = std::function<void(BridgeRequestOutcome)>;
// Answers one request through `respond`, once, on any thread.
using BridgeServe = std::function<void(const BridgeCall& call, BridgeRespond respond)>;
// Tried on the thread a request arrived on, once it has passed its checks:
// true when it answered the request there; false, answering nothing, leaves
// it to the handler.
using BridgeAnswerHere = std::function<bool(const BridgeCall& call, const BridgeRespond& respond)>;

// Checks that the requests of several families share before the handler of
// each (those every request of addItem passes, whichever family serves it).
// Run on the connection's thread, they refuse a request through `respond`,
// or try `here` when there is one, then hand the request on to `serve` on
// the thread they choose; either way it is answered once.
using BridgeRequestChecks = std::function<void(const BridgeCall& call, const BridgeRespond& respond,
                                               const BridgeAnswerHere& here, const BridgeServe& serve)>;

} // namespace quorvel
