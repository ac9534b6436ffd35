#pragma once

#include "Platform/Files/Json.hpp"
#include "Platform/Files/JsonInstants.hpp"

// The fields that name who did what, which every agent journal's event
// begins with, in the order the journals store them.
namespace quorvel::agentEventIdentity {

template <class Event>
void write(platform::json::Json& out, const Event& event) {
    namespace json = platform::json;
    out["id"] = json::uuidValue(event.id);
    // To the instant: whether a command came after its grant's end may turn
    // on a part of a second. Lines written before keep whole seconds.
    json::putInstant(out, "recordedAt", event.recordedAt);
    json::putOptional(out, "agentPlatform", event.agentPlatform);
    json::putOptional(out, "sessionID", event.sessionID);
    json::putOptional(out, "turnID", event.turnID);
    json::putOptional(out, "agentID", event.agentID);
    json::putOptional(out, "agentType", event.agentType);
    json::putOptional(out, "toolUseID", event.toolUseID);
    if (event.agentJITGrantID) {
        out["agentJITGrantID"] = json::uuidValue(*event.agentJITGrantID);
    }
}

template <class Event>
void read(const platform::json::Json& in, Event& event) {
    namespace json = platform::json;
    event.id = json::requireUuid(in, "id");
    event.recordedAt = json::withSubsecond(in, "recordedAt", json::requireISO8601Date(in, "recordedAt"));
    event.agentPlatform = json::optionalString(in, "agentPlatform");
    event.sessionID = json::optionalString(in, "sessionID");
    event.turnID = json::optionalString(in, "turnID");
    event.agentID = json::optionalString(in, "agentID");
    event.agentType = json::optionalString(in, "agentType");
    event.toolUseID = json::optionalString(in, "toolUseID");
    event.agentJITGrantID = json::optionalUuid(in, "agentJITGrantID");
}

} // namespace quorvel::agentEventIdentity
