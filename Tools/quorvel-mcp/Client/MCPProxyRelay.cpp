/*
 * Judges each JSON-RPC line that passes between an MCP client and the server behind the proxy, and
 * hands back a step saying what to send and which events to report; the sending is left to the
 * caller. Tool calls from the client are put to the policy, and one that needs approval is held
 * until the caller returns its step through `approved` or `refused`. Answers from the server are
 * matched to open requests by id, which closes calls and trims the tool list. Both directions
 * share the maps of open requests under one mutex.
 */
#include "QuorvelMCPCLI/MCPProxyRelay.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel::mcpcli {

namespace json = platform::json;
using json::Json;

namespace {

// A tool that needs approval counts as permitted, because the client must see it in the catalog
// before it can ask for it.
bool isPermitted(std::string_view tool, const MCPUpstreamToolPolicy& policy) {
    const auto decision = MCPToolPolicyEvaluator::decision(tool, policy);
    return decision == MCPToolPolicyDecision::allow || decision == MCPToolPolicyDecision::approve;
}

// A missing member and one that is not a string both give nullopt, so callers handle the two
// alike.
std::optional<std::string> textMember(const Json& object, std::string_view key) {
    const auto found = object.find(json::JsonString(key.begin(), key.end()));
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return jsonText(*found);
}

} // namespace

MCPProxyRelay::MCPProxyRelay(MCPUpstreamToolPolicy policy) : policy_(std::move(policy)) {}

// The id arrives as JSON text and is parsed back, so it keeps its type: `7` is answered with the
// number 7 and `"7"` with the string. Text that does not parse gives a null id.
std::string MCPProxyRelay::rejection(std::string_view idText, int code,
                                     const std::optional<std::string>& message) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = json::tryParse(idText).value_or(Json(nullptr));
    reply["error"] = Json{{"code", code}, {"message", message.value_or("MCP request was rejected")}};
    return json::dump(reply);
}

// The caller must already hold `mutex_`, which is not recursive, so locking it here would
// deadlock. The step is filled from `pending` before the last statement moves it into `calls_`.
MCPProxyClientStep MCPProxyRelay::forwardCall(std::string idText, Pending pending) {
    MCPProxyClientStep step;
    step.kind = MCPProxyClientStep::Kind::forward;
    step.line = pending.line;
    step.toolName = pending.toolName;
    step.invocationID = pending.invocationID;
    step.events.push_back({pending.toolName, MCPProxyCallOutcome::started, pending.invocationID});
    calls_.insert_or_assign(std::move(idText), std::move(pending));
    return step;
}

MCPProxyClientStep MCPProxyRelay::fromClient(std::string_view line) {
    MCPProxyClientStep step;
    step.line = std::string(line);
    const auto message = json::tryParse(line);
    // What is not JSON cannot call a tool; the server answers it as it
    // answers any malformed line.
    if (!message) {
        return step;
    }
    // A batch could carry a call past the policy; current MCP sends none.
    if (message->is_array()) {
        // A batch has no single id to answer, so the refusal carries a null one.
        step.kind = MCPProxyClientStep::Kind::refuse;
        step.line = rejection("null", invalidRequest);
        return step;
    }
    if (!message->is_object()) {
        return step;
    }
    const auto method = textMember(*message, "method");
    const auto idMember = message->find(json::JsonString("id"));
    const bool isRequest = idMember != message->end() && !idMember->is_null();
    // The id's JSON text is the key of all three maps, so the number 1 (`1`) and the string "1"
    // (`"1"`) stay separate requests. `fromUpstream` builds its key the same way.
    const std::string idText = isRequest ? json::dump(*idMember) : std::string();
    std::lock_guard lock(mutex_);
    if (method == "notifications/cancelled") {
        if (const auto* params = json::optionalObjectMember(*message, "params")) {
            if (const auto requestID = params->find(json::JsonString("requestId"));
                requestID != params->end()) {
                // `requestId` is dumped like an id, so it finds the entry made when the call was
                // forwarded. Erasing that entry means a late answer from the server reports no
                // second outcome. The notification itself is passed on whether or not a call was
                // found.
                const auto found = calls_.find(json::dump(*requestID));
                if (found != calls_.end()) {
                    step.events.push_back(
                        {found->second.toolName, MCPProxyCallOutcome::cancelled, found->second.invocationID});
                    calls_.erase(found);
                }
            }
        }
        return step;
    }
    if (!isRequest || !method) {
        return step;
    }
    if (*method == "tools/list") {
        // Only the presence of the key matters: it tells `fromUpstream` that the answer with this
        // id is a catalog to filter.
        catalogRequests_[idText] = true;
        return step;
    }
    if (*method != "tools/call") {
        return step;
    }
    std::string toolName;
    if (const auto* params = json::optionalObjectMember(*message, "params")) {
        toolName = textMember(*params, "name").value_or("");
    }
    // The invocation id is drawn before the policy decides, so whichever events follow, started,
    // denied or a later outcome, carry the same one.
    Pending pending{toolName, platform::Uuid::random(), std::string(line)};
    const MCPToolPolicyDecision decision = MCPToolPolicyEvaluator::decision(toolName, policy_);
    switch (decision) {
    case MCPToolPolicyDecision::allow:
        return forwardCall(idText, std::move(pending));
    case MCPToolPolicyDecision::approve:
        step.kind = MCPProxyClientStep::Kind::askApproval;
        step.toolName = pending.toolName;
        step.invocationID = pending.invocationID;
        // For this kind `line` holds the id text, not the message. `approved` and `refused` use it
        // as the key, while the client's original line waits in `awaitingApproval_`.
        step.line = idText;
        awaitingApproval_.insert_or_assign(idText, std::move(pending));
        return step;
    case MCPToolPolicyDecision::deny:
    case MCPToolPolicyDecision::unlisted:
        break;
    }
    // Only denied and unlisted tools get here; the decision goes into the message so that the
    // client can be told which it was.
    step.kind = MCPProxyClientStep::Kind::refuse;
    step.line =
        rejection(idText, toolCallRefused, MCPToolPolicyEvaluator::refusalMessage(toolName, decision));
    step.toolName = toolName;
    step.invocationID = pending.invocationID;
    step.events.push_back({toolName, MCPProxyCallOutcome::denied, pending.invocationID});
    return step;
}

// Taking the entry out of the map makes an approval good for one forward: a second call with the
// same step finds nothing and returns a refusal. The line sent is the one stored by `fromClient`.
MCPProxyClientStep MCPProxyRelay::approved(const MCPProxyClientStep& asked) {
    std::lock_guard lock(mutex_);
    const auto found = awaitingApproval_.find(asked.line);
    if (found == awaitingApproval_.end()) {
        return {MCPProxyClientStep::Kind::refuse,
                rejection(asked.line, toolCallRefused),
                asked.toolName,
                asked.invocationID,
                {}};
    }
    auto pending = std::move(found->second);
    awaitingApproval_.erase(found);
    return forwardCall(asked.line, std::move(pending));
}

MCPProxyClientStep MCPProxyRelay::refused(const MCPProxyClientStep& asked) {
    std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing, and the answer is built from `asked` alone, so this
    // works even when the entry has gone.
    awaitingApproval_.erase(asked.line);
    MCPProxyClientStep step{MCPProxyClientStep::Kind::refuse,
                            rejection(asked.line, toolCallRefused),
                            asked.toolName,
                            asked.invocationID,
                            {}};
    step.events.push_back({asked.toolName, MCPProxyCallOutcome::denied, asked.invocationID});
    return step;
}

MCPProxyUpstreamStep MCPProxyRelay::fromUpstream(std::string_view line) {
    MCPProxyUpstreamStep step{std::string(line), {}};
    auto message = json::tryParse(line);
    // A message with a method is the server's own request or notification. Its id comes from the
    // server's numbering and may equal a client's: a server request with id 3 must not close the
    // client's call 3.
    if (!message || !message->is_object() || message->contains("method")) {
        return step;
    }
    const auto idMember = message->find(json::JsonString("id"));
    if (idMember == message->end()) {
        return step;
    }
    const std::string idText = json::dump(*idMember);
    std::lock_guard lock(mutex_);
    if (const auto call = calls_.find(idText); call != calls_.end()) {
        const bool failed = message->contains("error");
        step.events.push_back({call->second.toolName,
                               failed ? MCPProxyCallOutcome::mcpError : MCPProxyCallOutcome::succeeded,
                               call->second.invocationID});
        calls_.erase(call);
        return step;
    }
    // `erase` returns how many entries it removed, so this both tests for a catalog request and
    // forgets it. Answers to other requests leave unchanged.
    if (catalogRequests_.erase(idText) == 0) {
        return step;
    }
    auto result = message->find(json::JsonString("result"));
    if (result == message->end() || !result->is_object()) {
        return step;
    }
    auto tools = result->find(json::JsonString("tools"));
    if (tools == result->end() || !tools->is_array()) {
        return step;
    }
    // Only the `tools` array is replaced, so other members of the result survive. With one tool
    // allowed, one needing approval and one denied, the first two remain; an entry without a
    // string name is dropped.
    Json kept = Json::array();
    for (auto& tool : *tools) {
        const auto name = tool.is_object() ? textMember(tool, "name") : std::nullopt;
        if (name && isPermitted(*name, policy_)) {
            kept.push_back(std::move(tool));
        }
    }
    *tools = std::move(kept);
    step.line = json::dump(*message);
    return step;
}

// Clearing the map after collecting means that each open call is reported as unavailable once, and
// a second call returns nothing.
std::vector<MCPProxyCallEvent> MCPProxyRelay::abandonAll() {
    std::lock_guard lock(mutex_);
    std::vector<MCPProxyCallEvent> events;
    for (const auto& [id, call] : calls_) {
        events.push_back({call.toolName, MCPProxyCallOutcome::upstreamUnavailable, call.invocationID});
    }
    calls_.clear();
    return events;
}

} // namespace quorvel::mcpcli
