#pragma once

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace quorvel {

// What one call of a bridge method came back with.
struct BridgeCallOutcome {
    platform::XPCResult result;
    // No reply came within the time allowed.
    bool timedOut = false;
    // The bridge had greeted the connection: it runs, and the call was its
    // to answer. Only callers that wait for the greeting set it.
    bool bridgeTookConnection = false;
};

// A client's connection to the bridge, as the typed calls use it: one method
// call at a time, waited for. Each client (the command-line tool, the native
// host, the MCP proxy) finds and trusts the bridge in its own way.
class BridgeCaller {
public:
    virtual ~BridgeCaller() = default;

    virtual BridgeCallOutcome call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                                   std::chrono::milliseconds timeout) = 0;
    // One call of `method` per element of `data`, their outcomes in the same
    // order, each waited for at most `timeout`. One after the other unless a
    // caller can have them all outstanding at once.
    virtual std::vector<BridgeCallOutcome> callAll(BridgeXPCMethod method,
                                                   std::vector<std::optional<platform::SecretBytes>> data,
                                                   std::chrono::milliseconds timeout);
};

// Calls `method` on `connection`, a connection to the bridge, and waits on
// `runtime` for the reply, at most `timeout`.
BridgeCallOutcome callAndWait(platform::XPCRuntime& runtime, platform::XPCConnection& connection,
                              BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                              std::chrono::milliseconds timeout);
// The same for several calls, all sent before any reply is waited for: the
// bridge answers a connection's calls in order, so they cost one round trip
// together instead of one each.
std::vector<BridgeCallOutcome> callAllAndWait(platform::XPCRuntime& runtime,
                                              platform::XPCConnection& connection, BridgeXPCMethod method,
                                              std::vector<std::optional<platform::SecretBytes>> data,
                                              std::chrono::milliseconds timeout);

} // namespace quorvel
