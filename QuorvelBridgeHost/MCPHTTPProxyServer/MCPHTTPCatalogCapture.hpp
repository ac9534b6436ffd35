#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Records the tool catalog of an upstream reached over loopback HTTP: a
// short MCP session of its own (initialize, the initialized notification,
// then tools/list page by page), never calling a tool. The app's MCP manager
// runs it under a catalog lease from the bridge.
class MCPHTTPCatalogCapture {
public:
    MCPHTTPCatalogCapture() = delete;

    // Each request waits at most this long for the next bytes of its reply.
    static constexpr std::chrono::seconds kRequestTimeout{60};

    // Returns when the lease still holds; throws otherwise.
    using LeaseCheck = std::function<void()>;

    // Sends every request to `endpoint` (checked as a local HTTP endpoint
    // before each one) with the protocol headers and then `headers`, which
    // replace a protocol header of the same name. Every catalog reply is
    // concealed with `secrets` before it is read. `checkLease`, when set,
    // runs after the notification, after each page, before each further
    // page and before returning; while it runs nothing is in flight.
    //
    // Returns the descriptors in arrival order, never none. Throws
    // MCPLocalHTTPEndpointValidationError, std::system_error for a failed
    // transfer, MCPManagementError (unavailable for a reply that is not
    // HTTP or a redirect; catalogStartupFailed, catalogEmpty,
    // catalogIncomplete, busy, unsupported), the JSON reader's error, or
    // what `checkLease` throws. No error carries bytes of the upstream's.
    // Blocks its thread; the connection is gone when it returns.
    static std::vector<MCPUpstreamToolDescriptor> capture(std::string_view endpoint,
                                                          const std::map<std::string, std::string>& headers,
                                                          const std::vector<std::string>& secrets,
                                                          const LeaseCheck& checkLease = {});
};

} // namespace quorvel
