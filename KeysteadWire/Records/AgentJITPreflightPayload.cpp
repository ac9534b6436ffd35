/*
 * Converts the preflight request of an agent's command, the references in it and the reply with
 * the grants to and from JSON. It also tells a request that is purely about approving one tool
 * from one that asks for more. In the request, missing flags take defaults and an unknown policy
 * counts as none; in the reply, one malformed grant ID fails the whole decode.
 */
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

namespace quorvel {

namespace json = platform::json;
using bridge_json::putOptionalUuid;

Json AgentJITPreflightReference::toJson() const {
    Json out = Json::object();
    out["type"] = type;
    out["query"] = query;
    json::putOptional(out, "folderPath", folderPath);
    out["isFolderScoped"] = isFolderScoped;
    return out;
}

AgentJITPreflightReference AgentJITPreflightReference::fromJson(const Json& value) {
    json::requireObject(value, "references");
    // A missing isFolderScoped reads as true, while toJson writes the flag each time, so an
    // explicit false survives the round trip.
    return {json::requireString(value, "type"), json::requireString(value, "query"),
            json::optionalString(value, "folderPath"),
            json::optionalBool(value, "isFolderScoped").value_or(true)};
}

std::string_view rawValue(AgentJITMCPToolPolicy policy) noexcept {
    // Anything but allow is written as approve, so a third policy would need its own case here and
    // in the reader.
    return policy == AgentJITMCPToolPolicy::allow ? "allow" : "approve";
}

std::optional<AgentJITMCPToolPolicy> agentJITMCPToolPolicyFromRawValue(std::string_view text) noexcept {
    if (text == "allow") {
        return AgentJITMCPToolPolicy::allow;
    }
    if (text == "approve") {
        return AgentJITMCPToolPolicy::approve;
    }
    return std::nullopt;
}

bool AgentJITPreflightPayload::isToolApprovalRequest() const noexcept {
    // Every condition must hold: one reference or an environment scope beside the approval ID
    // already makes this an ordinary request. An absent policy compares unequal to approve, so it
    // needs no test of its own.
    return requestedCommand == "exec" && references.empty() && !environmentScope && !mcpAdmissionRequested &&
           mcpToolPolicy == AgentJITMCPToolPolicy::approve && mcpToolApprovalID.has_value();
}

Json AgentJITPreflightPayload::toJson() const {
    Json out = Json::object();
    out["requestedCommand"] = requestedCommand;
    Json list = Json::array();
    for (const auto& reference : references) {
        list.push_back(reference.toJson());
    }
    // Written even when there are no references, as an empty array, unlike the optional members
    // below, which are left out when absent.
    out["references"] = std::move(list);
    if (environmentScope) {
        out["environmentScope"] = environmentScope->toJson();
    }
    json::putOptional(out, "mcpUpstreamName", mcpUpstreamName);
    json::putOptional(out, "mcpUpstreamCommand", mcpUpstreamCommand);
    json::putOptional(out, "mcpToolName", mcpToolName);
    if (mcpToolPolicy) {
        out["mcpToolPolicy"] = rawValue(*mcpToolPolicy);
    }
    out["mcpAdmissionRequested"] = mcpAdmissionRequested;
    putOptionalUuid(out, "mcpToolApprovalID", mcpToolApprovalID);
    return out;
}

AgentJITPreflightPayload AgentJITPreflightPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    AgentJITPreflightPayload payload;
    payload.requestedCommand = json::requireString(value, "requestedCommand");
    payload.references = json::readArrayMember(value, "references", AgentJITPreflightReference::fromJson);
    payload.environmentScope =
        json::readOptionalObjectMember(value, "environmentScope", EnvironmentAccessScope::fromJson);
    payload.mcpUpstreamName = json::optionalString(value, "mcpUpstreamName");
    payload.mcpUpstreamCommand = json::optionalString(value, "mcpUpstreamCommand");
    payload.mcpToolName = json::optionalString(value, "mcpToolName");
    if (const auto policy = json::optionalString(value, "mcpToolPolicy")) {
        // A text that names neither policy leaves the member empty, just as a missing one does.
        // isToolApprovalRequest is then false, whatever approval ID came with it.
        payload.mcpToolPolicy = agentJITMCPToolPolicyFromRawValue(*policy);
    }
    // A missing flag means that no admission was requested.
    payload.mcpAdmissionRequested = json::optionalBool(value, "mcpAdmissionRequested").value_or(false);
    payload.mcpToolApprovalID = json::optionalUuid(value, "mcpToolApprovalID");
    return payload;
}

Json AgentJITPreflightResultPayload::toJson() const {
    Json ids = Json::array();
    for (const auto& id : grantIDs) {
        ids.push_back(json::uuidValue(id));
    }
    Json out = Json::object();
    out["grantIDs"] = std::move(ids);
    putOptionalUuid(out, "mcpToolApprovalID", mcpToolApprovalID);
    return out;
}

AgentJITPreflightResultPayload AgentJITPreflightResultPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    AgentJITPreflightResultPayload payload;
    // The IDs are read as plain strings first and parsed by index, so an error can point at the
    // element: a bad third entry is reported at index 2. The throw leaves no partly filled payload
    // for the caller to use.
    const auto ids = json::requireStringArray(value, "grantIDs");
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const auto parsed = platform::Uuid::parse(ids[index]);
        if (!parsed) {
            throw JsonError(json::elementPath("grantIDs", index), "not a UUID");
        }
        payload.grantIDs.push_back(*parsed);
    }
    payload.mcpToolApprovalID = json::optionalUuid(value, "mcpToolApprovalID");
    return payload;
}

} // namespace quorvel
