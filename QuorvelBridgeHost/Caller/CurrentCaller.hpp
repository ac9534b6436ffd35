#pragma once

#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include <optional>

namespace quorvel {

// The identity of the process whose call the current XPC connection is
// handling; none outside a call, and none once that process is gone, since
// its pid may name another process by then.
std::optional<CallerIdentity> currentCallerIdentity(const CallerIdentityExtractor& extractor);

} // namespace quorvel
