/*
 * Carries one request to the bridge and back, and sorts the ways a call can fail into distinct
 * errors. exchange builds and encodes the request, opens a connection through the connector, waits
 * for the outcome and returns the raw reply bytes. The templates in the class then decode those
 * bytes, so an error inside a well-formed reply is raised there and not here.
 */
#include "Quorvel/AccessCenter/JITGrantBridgeTransport.hpp"

#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeRequestRoutes.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/XPC/XPCError.hpp"

namespace quorvel {

namespace {

using Case = AgentJITGrantBridgeClientError::Case;

} // namespace

// The connector captures the runtime by reference, as runtime_ does, so the runtime must outlive
// this transport and every copy of it.
JITGrantBridgeTransport::JITGrantBridgeTransport(platform::XPCRuntime& runtime,
                                                 std::chrono::milliseconds timeout)
    : JITGrantBridgeTransport(
          runtime, [&runtime] { return MCPHTTPBridgeClient::connectToBridge(runtime); }, timeout) {}

JITGrantBridgeTransport::JITGrantBridgeTransport(platform::XPCRuntime& runtime, Connector connector,
                                                 std::chrono::milliseconds timeout)
    : runtime_(runtime), connector_(std::move(connector)), timeout_(timeout) {}

platform::SecretBytes
JITGrantBridgeTransport::exchange(BridgeRequestType type, const std::optional<platform::json::Json>& payload,
                                  const std::optional<std::string>& requestedCommand) const {
    // The method the type's row names, as every client sends it.
    const auto method = bridgeRequestMethod(type);
    // Looked up before connecting, so a type without a method fails with nothing sent.
    if (!method) {
        throw AgentJITGrantBridgeClientError(Case::invalidResponse);
    }
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = type;
    request.context.timestamp = std::chrono::system_clock::now();
    // Without a command name from the caller, the type's own raw value is sent.
    request.context.requestedCommand = requestedCommand.value_or(std::string(rawValue(type)));
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    if (payload) {
        request.body = platform::SecretBytes(BridgeCoder::encodeValue(*payload));
    }
    const auto data = platform::SecretBytes(BridgeCoder::encode(request));

    auto connection = connector_();
    connection->resume();
    auto outcome = callAndWait(runtime_, *connection, *method, data, timeout_);
    // Closed before the outcome is judged, so none of the throws below leaves the connection open.
    connection->invalidate();
    // Tested ahead of the missing data, which would otherwise report a timeout without data or
    // error as an invalid response.
    if (outcome.timedOut) {
        throw AgentJITGrantBridgeClientError(Case::timeout);
    }
    if (!outcome.result.data) {
        const auto& error = outcome.result.error;
        if (!error) {
            throw AgentJITGrantBridgeClientError(Case::invalidResponse);
        }
        // The layer's own failures (no bridge, a server that is not the
        // install's, a dropped connection) all mean no bridge answered.
        if (error->domain == platform::xpcErrorDomain) {
            throw AgentJITGrantBridgeClientError(Case::connectionFailed);
        }
        throw JITGrantBridgeRefusal(error->localizedDescription().value_or("Quorvel Bridge is unavailable."));
    }
    return std::move(*outcome.result.data);
}

} // namespace quorvel
