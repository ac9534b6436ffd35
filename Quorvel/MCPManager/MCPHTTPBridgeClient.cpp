#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCError.hpp"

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

std::shared_ptr<platform::XPCConnection> MCPHTTPBridgeClient::keptConnection() {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(keptLock_);
    while (!kept_.empty()) {
        auto connection = std::move(kept_.back());
        kept_.pop_back();
        const auto idleSince = connection->idleSince();
        if (!connection->isInvalidated() && idleSince && now - *idleSince < keptIdle) {
            return connection;
        }
        connection->invalidate();
    }
    return nullptr;
}

void MCPHTTPBridgeClient::keep(std::shared_ptr<platform::XPCConnection> connection) {
    {
        const std::lock_guard lock(keptLock_);
        if (kept_.size() < keptConnections) {
            kept_.push_back(std::move(connection));
            return;
        }
    }
    connection->invalidate();
}

BridgeCallOutcome MCPHTTPBridgeClient::callOnce(BridgeXPCMethod method, platform::SecretBytes data,
                                                std::chrono::milliseconds timeout) {
    // A connection is kept only when the bridge answered over it: a call
    // that timed out may still be in flight, and the layer's own errors
    // leave the connection spent.
    const auto spent = [](const BridgeCallOutcome& outcome) {
        return outcome.timedOut ||
               (outcome.result.error && outcome.result.error->domain == platform::xpcErrorDomain);
    };
    if (auto connection = keptConnection()) {
        auto outcome = callAndWait(runtime_, *connection, method, data, timeout);
        if (!spent(outcome)) {
            keep(std::move(connection));
            return outcome;
        }
        connection->invalidate();
        // A kept connection can have ended meanwhile: the bridge restarted,
        // or closed it as idle. The call is then made once more over a new
        // one; a bridge that went away in the middle of serving it may have
        // served it, which at worst records an activity twice.
        const bool ended =
            !outcome.timedOut &&
            (platform::isXPCError(*outcome.result.error, platform::XPCErrorCode::connectionInvalidated) ||
             platform::isXPCError(*outcome.result.error, platform::XPCErrorCode::connectionInterrupted));
        if (!ended) {
            return outcome;
        }
    }
    auto connection = connectToBridge(runtime_);
    connection->resume();
    auto outcome = callAndWait(runtime_, *connection, method, std::move(data), timeout);
    if (spent(outcome)) {
        connection->invalidate();
    } else {
        keep(std::move(connection));
    }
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
