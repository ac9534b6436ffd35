#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>

namespace quorvel {

namespace {

AccessAnswer refused(const BridgeRequest& request, BridgeErrorCode code, std::string_view message) {
    return {BridgeResponseBuilder::failure(request.id, code, std::string(message)).toJson(), std::nullopt};
}

// The type as sent, not as cleaned for display: a padded name is not the
// proxy's.
bool fromTheProxy(const BridgeRequest& request) {
    const std::optional<Json>& sent = request.context.agentRuntimeContext;
    if (!sent || !sent->is_object() || !agentRuntimeContextOf(request.context)) {
        return false;
    }
    const auto type = sent->find("agentType");
    return type != sent->end() && type->is_string() &&
           type->get<std::string>() == MCPProxyActivityRequest::proxyAgentType;
}

} // namespace

BridgeAuditRecord MCPProxyActivityRequest::auditRecord(const MCPProxyActivityPayload& payload,
                                                       const BridgeRequest& request,
                                                       const std::optional<CallerIdentity>& caller,
                                                       platform::Date now) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::mcpProxyActivity;
    record.itemId = payload.invocationID.uppercaseString();
    record.itemName = payload.toolName;
    record.approvedBy = "mcp-proxy";
    record.timestamp = now;
    record.caller = caller;
    record.requestedCommand = "mcp-proxy";
    record.fullCommand = "mcp-tool " + payload.toolName + " " + std::string(rawValue(payload.outcome));
    record.agentJITGrantID = payload.grantID;
    record.agentRuntimeContext = agentRuntimeContextOf(request.context);
    record.workspaceContext = request.context.workspaceContext;
    return record;
}

AccessAnswer MCPProxyActivityRequest::handle(const BridgeRequest& request,
                                             const std::optional<CallerIdentity>& caller) const {
    std::optional<MCPProxyActivityPayload> payload;
    if (request.body) {
        payload = BridgeCoder::tryDecode<MCPProxyActivityPayload>(request.body->span());
    }
    if (!payload) {
        return refused(request, BridgeErrorCode::invalidRequest, invalidPayloadMessage);
    }
    if (!fromTheProxy(request)) {
        return refused(request, BridgeErrorCode::policyDenied, restrictedMessage);
    }
    try {
        dependencies_.audit(auditRecord(*payload, request, caller, dependencies_.clock.now()), false);
    } catch (const std::exception& error) {
        static const platform::Log log("MCPProxyActivityRequest");
        log.error(std::string("MCP proxy activity not recorded: ") + error.what());
        return refused(request, BridgeErrorCode::appUnavailable, notRecordedMessage);
    }
    return {BridgeResponseBuilder::success(request.id,
                                           RawJSONRecord{MCPProxyActivityResultPayload{true}.toJson()})
                .toJson(),
            std::nullopt};
}

void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity) {
    handlers.serve<BridgeRequestType::mcpProxyActivity>(
        [&activity](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            respond(BridgeRequestHandlers::outcomeOf(activity.handle(call.request, call.caller)));
        },
        {.checks = writes.checks()});
}

} // namespace quorvel
