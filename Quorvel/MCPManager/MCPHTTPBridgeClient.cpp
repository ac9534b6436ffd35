#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <cstdio>
#include <string>

namespace quorvel {

namespace {

using Case = MCPManagementError::Case;

std::string_view textOf(const platform::SecretBytes& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

} // namespace

MCPHTTPBridgeClient::MCPHTTPBridgeClient(platform::XPCRuntime& runtime) : runtime_(runtime) {}

std::shared_ptr<platform::XPCConnection> MCPHTTPBridgeClient::connectToBridge(platform::XPCRuntime& runtime) {
    auto connection = platform::XPCConnection::toService(runtime, std::string(bridgeServiceName));
    connection->setRemoteInterface(BridgeXPCProtocol::interface());
    if (const auto& boundary = platform::ProtectionBoundary::current()) {
        // Behind the boundary the bridge can read nothing of this process
        // but its group, which vouches for the identifier it states.
        connection->setStatedIdentifier(std::string(MCPManagerEndpointRegistry::appIdentifier));
        // And the bridge serves only in the socket folder.
        if (boundary->socketFolder()) {
            connection->setProtectedService(*boundary->socketFolder(), boundary->groupID());
        }
    }
    return connection;
}

BridgeCallOutcome MCPHTTPBridgeClient::callOnce(BridgeXPCMethod method, platform::SecretBytes data,
                                                std::chrono::milliseconds timeout) {
    const auto connection = connectToBridge(runtime_);
    connection->resume();
    auto outcome = callAndWait(runtime_, *connection, method, std::move(data), timeout);
    connection->invalidate();
    return outcome;
}

MCPHTTPAuthorityReply MCPHTTPBridgeClient::request(const MCPHTTPAuthorityCommand& command) {
    const auto outcome =
        callOnce(BridgeXPCMethod::mcpHTTPAuthority,
                 platform::SecretBytes(platform::json::dump(encodeMCPHTTPAuthorityCommand(command))),
                 authorityTimeout);
    if (outcome.timedOut || outcome.result.error || !outcome.result.data) {
        throw MCPManagementError(Case::unavailable);
    }
    const auto document = platform::json::tryParse(textOf(*outcome.result.data));
    if (!document) {
        throw MCPManagementError(Case::unavailable);
    }
    MCPHTTPAuthorityReply reply;
    try {
        reply = decodeMCPHTTPAuthorityReply(*document);
    } catch (const platform::json::JsonError&) {
        throw MCPManagementError(Case::unavailable);
    }
    reply.orThrow();
    return reply;
}

void MCPHTTPBridgeClient::recordActivity(const platform::SecretBytes& encodedEvent) {
    const auto outcome = callOnce(BridgeXPCMethod::mcpHTTPRecordActivity, encodedEvent, recordTimeout);
    if (outcome.timedOut || outcome.result.error) {
        throw MCPManagementError(Case::auditUnavailable);
    }
}

void MCPHTTPBridgeClient::record(const MCPManagementAuditEvent& event) {
    const auto outcome = callOnce(BridgeXPCMethod::mcpManagementRecordActivity,
                                  platform::SecretBytes(platform::json::dump(event.toJson())), recordTimeout);
    if (outcome.timedOut || outcome.result.error) {
        throw MCPManagementError(Case::auditUnavailable);
    }
}

} // namespace quorvel
