/*
 * Turns grant and proxy activity messages into JSON and back, one toJson and fromJson pair to a
 * payload. Readers check that the value is an object before they take members from it, and leave
 * the contents of a grant to AgentJITGrant. The snapshot reader splits its two lists into runs
 * that are read at once and joined again in order.
 */
#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/Files/InParts.hpp"
#include "Platform/Files/Json.hpp"

#include <iterator>

namespace quorvel {

namespace json = platform::json;

namespace {

// The app's snapshot carries ten thousand grants at a time: they are read
// in up to four runs at once, and an error is that of the first element
// that fails, as when read one after another.
std::vector<AgentJITGrant> readGrants(const Json& object, std::string_view key) {
    const Json& array = json::requireArray(object, key);
    const std::size_t size = array.size();
    // There must be at least one part even for an empty array, as runs.front() below relies on it.
    const std::size_t parts = platform::partsFor(size, 1024, 4);
    std::vector<std::vector<AgentJITGrant>> runs(parts);
    platform::runInParts(parts, [&](std::size_t part) {
        // Multiplying before dividing makes each run end exactly where the next begins and spreads
        // the remainder: 4098 elements in four parts are cut at 1024, 2049 and 3073.
        const std::size_t end = size * (part + 1) / parts;
        for (std::size_t index = size * part / parts; index < end; ++index) {
            // Each part appends only to its own vector and merely reads the shared array, so no
            // lock is needed. The index counts from the start of the whole array, so the element
            // path is the same however the work is split.
            runs[part].push_back(json::within(json::elementPath(key, index),
                                              [&] { return AgentJITGrant::fromJson(array[index]); }));
        }
    });
    // Joining the runs by part number, not by the order in which they finish, restores the order
    // of the array.
    std::vector<AgentJITGrant> grants = std::move(runs.front());
    grants.reserve(size);
    for (std::size_t part = 1; part < parts; ++part) {
        std::move(runs[part].begin(), runs[part].end(), std::back_inserter(grants));
    }
    return grants;
}

platform::Uuid readID(const Json& value) {
    json::requireObject(value, "payload");
    return json::requireUuid(value, "id");
}

} // namespace

Json AgentJITGrantSnapshotPayload::toJson() const {
    return Json{{"active", bridge_json::recordArray(active)}, {"history", bridge_json::recordArray(history)}};
}

AgentJITGrantSnapshotPayload AgentJITGrantSnapshotPayload::fromJson(const Json& value) {
    json::requireObject(value, "snapshot");
    // Braces evaluate from left to right, so a failure in "active" is thrown before "history" is
    // looked at.
    return {readGrants(value, "active"), readGrants(value, "history")};
}

Json AgentJITGrantRevokePayload::toJson() const {
    return Json{{"id", json::uuidValue(id)}};
}

AgentJITGrantRevokePayload AgentJITGrantRevokePayload::fromJson(const Json& value) {
    return {readID(value)};
}

Json AgentJITGrantMutationPayload::toJson() const {
    return Json{{"revokedGrantIDs", bridge_json::uuidArray(revokedGrantIDs)}};
}

AgentJITGrantMutationPayload AgentJITGrantMutationPayload::fromJson(const Json& value) {
    json::requireObject(value, "mutation");
    return {json::readArrayMember(value, "revokedGrantIDs", bridge_json::uuidElement)};
}

Json AgentJITGrantRenewPayload::toJson() const {
    return Json{{"id", json::uuidValue(id)}};
}

AgentJITGrantRenewPayload AgentJITGrantRenewPayload::fromJson(const Json& value) {
    return {readID(value)};
}

Json AgentJITGrantRenewalPayload::toJson() const {
    return Json{{"grant", grant.toJson()}};
}

AgentJITGrantRenewalPayload AgentJITGrantRenewalPayload::fromJson(const Json& value) {
    json::requireObject(value, "renewal");
    return {json::readObjectMember(value, "grant",
                                   [](const Json& grant) { return AgentJITGrant::fromJson(grant); })};
}

Json MCPProxyActivityPayload::toJson() const {
    Json out{{"toolName", toolName},
             {"outcome", std::string(rawValue(outcome))},
             {"invocationID", json::uuidValue(invocationID)},
             {"upstreamName", upstreamName}};
    // Absent optional members are left out instead of being written as null.
    if (grantID) {
        out["grantID"] = json::uuidValue(*grantID);
    }
    if (workspaceRoot) {
        out["workspaceRoot"] = *workspaceRoot;
    }
    return out;
}

MCPProxyActivityPayload MCPProxyActivityPayload::fromJson(const Json& value) {
    json::requireObject(value, "activity");
    const auto outcomeText = json::requireString(value, "outcome");
    const auto outcome = parseMCPProxyCallOutcome(outcomeText);
    // Guards the dereference below, and reports an unknown outcome before the other members are
    // read.
    if (!outcome) {
        throw json::JsonError::ofValue("outcome", "is no MCP proxy call outcome");
    }
    // The values are matched to the members by position. toolName and upstreamName are both
    // strings, so exchanging them would still compile; keep this order in step with the struct.
    return {json::requireString(value, "toolName"),     *outcome,
            json::requireUuid(value, "invocationID"),   json::optionalUuid(value, "grantID"),
            json::requireString(value, "upstreamName"), json::optionalString(value, "workspaceRoot")};
}

Json MCPProxyActivityResultPayload::toJson() const {
    return Json{{"recorded", recorded}};
}

MCPProxyActivityResultPayload MCPProxyActivityResultPayload::fromJson(const Json& value) {
    json::requireObject(value, "result");
    return {json::requireBool(value, "recorded")};
}

} // namespace quorvel
