/*
 * Turns the stdio proxy's report of one tool call into an audit record and a command history
 * event. handle decodes the body, checks the agent type, writes the record and then appends the
 * event. That order decides the reply: a failed audit write fails the request, while a failed
 * history append is only logged. Record and event are built from the same payload, request and
 * caller, and no state is kept between calls.
 */
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>

namespace quorvel {

namespace {

// The failure carries the request's own id so that the sender can match it; the answer's second
// part stays empty, as it does on success.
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
    // A missing type, or one that is not a string, counts as not the proxy. The string test must
    // come before get, which throws on another JSON type.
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
    // The same uppercase form goes into the event's call identifier, so a record and its event can
    // be matched by it.
    record.itemId = payload.invocationID.uppercaseString();
    record.itemName = payload.toolName;
    record.approvedBy = "mcp-proxy";
    record.timestamp = now;
    record.caller = caller;
    record.requestedCommand = "mcp-proxy";
    // For a tool named search this reads "mcp-tool search " followed by the outcome's raw value.
    record.fullCommand = "mcp-tool " + payload.toolName + " " + std::string(rawValue(payload.outcome));
    record.agentJITGrantID = payload.grantID;
    record.agentRuntimeContext = agentRuntimeContextOf(request.context);
    record.workspaceContext = request.context.workspaceContext;
    return record;
}

AgentCommandEvent MCPProxyActivityRequest::commandEvent(const MCPProxyActivityPayload& payload,
                                                        const BridgeRequest& request,
                                                        const std::optional<CallerIdentity>& caller,
                                                        platform::Date now) {
    using Redactor = AgentCommandRedactor;
    // Names the invocation, not this report: a start and its later outcome give the same text,
    // while event.id is random for each. It fills both turnID and toolUseID, with the prefix the
    // HTTP activity recording defines.
    const std::string call =
        std::string(MCPHTTPActivityRecording::callIdentifierPrefix) + payload.invocationID.uppercaseString();
    AgentCommandEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = now;
    std::optional<std::string> platform;
    if (caller) {
        // The parent is tried before the host and the first recognised platform wins. With a plain
        // shell as parent and a known agent as host, the host's platform is taken. Without a
        // caller, or with neither process known, the platform stays empty.
        for (const auto* process : {&caller->parentProcess, &caller->hostProcess}) {
            if (!*process || platform) {
                continue;
            }
            platform = AgenticProcessDetector::agentPlatform(
                (*process)->processName,
                (*process)->bundleIdentifier ? std::optional<std::string_view>(*(*process)->bundleIdentifier)
                                             : std::nullopt,
                (*process)->arguments.value_or(std::vector<std::string>{}));
        }
    }
    // The limit given to bounded is 512 for names and identifiers, 2048 for the working directory
    // and 1024 for the executable. The session identifier is taken as the context gives it.
    event.agentPlatform = Redactor::bounded(platform, 512);
    if (const auto context = agentRuntimeContextOf(request.context)) {
        event.sessionID = context->sessionID();
    }
    event.turnID = Redactor::bounded(call, 512);
    event.agentID = Redactor::bounded("proxy:" + payload.upstreamName, 512);
    event.agentType = Redactor::bounded(std::string(proxyAgentType), 512);
    event.toolUseID = Redactor::bounded(call, 512);
    event.agentJITGrantID = payload.grantID;
    event.captureSource = AgentCommandCaptureSource::mcpProxy;
    if (payload.workspaceRoot) {
        event.workingDirectory = Redactor::bounded(*payload.workspaceRoot, 2048);
    }
    // The upstream stands in for the program and the tool for its argument. Upstream files with
    // tool read gives executable files, arguments mcp-tool and read, and agentID proxy:files,
    // while command is the same fixed text for each call.
    event.executable = Redactor::bounded(payload.upstreamName, 1024);
    event.arguments = Redactor::redactedArguments({"mcp-tool", payload.toolName});
    event.command = Redactor::redactedCommand(std::string("MCP tool"));
    event.mcpProxyOutcome = payload.outcome;
    return event;
}

AccessAnswer MCPProxyActivityRequest::handle(const BridgeRequest& request,
                                             const std::optional<CallerIdentity>& caller) const {
    std::optional<MCPProxyActivityPayload> payload;
    if (request.body) {
        payload = BridgeCoder::tryDecode<MCPProxyActivityPayload>(request.body->span());
    }
    // A missing body and one that does not decode end alike. This comes before the proxy test, so
    // a malformed report from another sender is answered invalidRequest and not policyDenied.
    if (!payload) {
        return refused(request, BridgeErrorCode::invalidRequest, invalidPayloadMessage);
    }
    if (!fromTheProxy(request)) {
        return refused(request, BridgeErrorCode::policyDenied, restrictedMessage);
    }
    try {
        // Building the record is inside the try too, so a failure there also counts as not
        // recorded. The sender gets only the fixed message; the reason goes to the log.
        dependencies_.audit(auditRecord(*payload, request, caller, dependencies_.clock.now()), false);
    } catch (const std::exception& error) {
        static const platform::Log log("MCPProxyActivityRequest");
        log.error(std::string("MCP proxy activity not recorded: ") + error.what());
        return refused(request, BridgeErrorCode::appUnavailable, notRecordedMessage);
    }
    // Calling an empty std::function would throw, so a bridge without a history skips this step.
    if (dependencies_.history) {
        // The audit log holds the call; without the history only the
        // manager's views miss it, so the proxy is not failed for it.
        try {
            // The clock is read again, so the event's time can be a little later than the audit
            // record's.
            dependencies_.history(commandEvent(*payload, request, caller, dependencies_.clock.now()));
        } catch (const std::exception& error) {
            static const platform::Log log("MCPProxyActivityRequest");
            log.error(std::string("MCP proxy activity not added to the command history: ") + error.what());
        }
    }
    return {BridgeResponseBuilder::success(request.id,
                                           RawJSONRecord{MCPProxyActivityResultPayload{true}.toJson()})
                .toJson(),
            std::nullopt};
}

void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity) {
    // The lambda keeps a reference, so activity must outlive the handlers. handle tests only the
    // payload and the agent type; the remaining checks are those taken from writes here, and
    // without them a report would reach the audit log unchecked by them.
    handlers.serve<BridgeRequestType::mcpProxyActivity>(
        [&activity](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            respond(BridgeRequestHandlers::outcomeOf(activity.handle(call.request, call.caller)));
        },
        {.checks = writes.checks()});
}

} // namespace quorvel
