#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCInterface.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The XPC interfaces that cross a bridge connection, defined once for the
// bridge and its clients: the bridge's own protocol, the approval callback a
// client may export, and the control protocol of the app's MCP manager.
namespace quorvel {

// The service the bridge listens under.
inline constexpr std::string_view bridgeServiceName = "Quorvel.Bridge";

// What a method of the bridge's protocol carries as its data argument.
enum class BridgeXPCArgument {
    // No data: the method reads nothing.
    none,
    // The JSON of a BridgeRequest.
    request,
    // The JSON of a record of its own (the MCP authority and activity
    // records), coded with plain coders.
    document,
    // The listener endpoint of the app's MCP manager.
    endpoint,
};

// The methods of QuorvelBridgeXPCProtocol, in protocol order.
enum class BridgeXPCMethod {
    ping,
    status,
    unlock,
    lock,
    getOTP,
    getPassword,
    getAPIKey,
    getCertificate,
    getNote,
    getSSH,
    list,
    auditVerify,
    exportAccounts,
    addItem,
    updateItem,
    deleteItem,
    agentJITSnapshot,
    revokeAgentJITGrant,
    revokeAllAgentJITGrants,
    renewAgentJITGrant,
    listAccessCredentials,
    revokeAccessCredential,
    validateAccessCredential,
    completeTerminalPairing,
    mcpHTTPAuthority,
    mcpHTTPRecordActivity,
    mcpManagementRecordActivity,
    registerMCPManagerEndpoint,
    mcpManagerEndpoint,
    clearMCPManagerEndpoint,
};

inline constexpr std::size_t bridgeXPCMethodCount = 30;

struct BridgeXPCMethodDescription {
    BridgeXPCMethod method;
    // The name on the wire, as the selector reads ("status::").
    std::string_view selector;
    // The method's own name, as messages about it say it ("status").
    std::string_view name;
    BridgeXPCArgument argument;
    // Whether a request of this method passes the bridge's request policy
    // before its work starts.
    bool appliesRequestPolicy;
};

namespace BridgeXPCProtocol {

inline constexpr std::string_view interfaceName = "QuorvelBridgeXPCProtocol";

const std::array<BridgeXPCMethodDescription, bridgeXPCMethodCount>& methods() noexcept;
const BridgeXPCMethodDescription& describe(BridgeXPCMethod method) noexcept;
// The method whose selector is `selector`; exact match.
std::optional<BridgeXPCMethod> methodForSelector(std::string_view selector) noexcept;

// The method table both ends give their connections.
const platform::XPCInterface& interface();

} // namespace BridgeXPCProtocol

// The interface a client may export so that the bridge can ask it for an
// approval while it handles the client's request.
namespace BridgeApprovalCallbackProtocol {
inline constexpr std::string_view interfaceName = "QuorvelBridgeApprovalCallbackProtocol";
inline constexpr std::string_view requestApprovalSelector =
    "requestApprovalWithPrompt:command:itemLabel:field:reply:";
const platform::XPCInterface& interface();
} // namespace BridgeApprovalCallbackProtocol

// The interface the app's MCP manager serves at the endpoint it registers
// with the bridge.
namespace MCPManagerControlProtocol {
inline constexpr std::string_view interfaceName = "MCPManagerControlProtocol";
// The domain of its failures: the code is the MCPManagementError's number.
inline constexpr std::string_view errorDomain = "KeysteadBridge.MCPManagementError";
const platform::XPCInterface& interface();
} // namespace MCPManagerControlProtocol

// The error a bridge method answers with instead of reply data: its code is
// always -1, and only the BridgeErrorCode entry tells the causes apart.
namespace BridgeTransportError {

inline constexpr std::string_view domain = "com.quorvel.bridge.xpc";
inline constexpr std::int64_t code = -1;
inline constexpr std::string_view errorCodeKey = "BridgeErrorCode";

platform::XPCError make(BridgeErrorCode errorCode, std::string message);

// What a client reads from an error of a bridge call: the code and message
// of the bridge's transport error; none for any other error (the XPC layer's
// own, say) and for one whose code text is unknown.
std::optional<BridgeErrorPayload> read(const platform::XPCError& error);

} // namespace BridgeTransportError

} // namespace quorvel
