/*
 * Turns a caller and its related processes into JSON and back. Two templates handle the five
 * members that both record types share by name, and the toJson and fromJson of either type then
 * add the rest; a caller nests its parent and its host as whole process objects. Writing and
 * reading spell out the same keys separately, so a new stored field has to be added on both sides.
 * The caller's memory-only fields take part in neither direction, so a caller that holds one of
 * them no longer equals itself after a round trip.
 */
#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

std::optional<ParentProcessInfo> optionalProcess(const Json& value, std::string_view key) {
    // A member that is there goes through the full process parser, so a malformed relative makes
    // the whole read fail instead of passing for an absent one.
    if (const Json* member = json::optionalObjectMember(value, key)) {
        return ParentProcessInfo::fromJson(*member);
    }
    return std::nullopt;
}

void putProcess(Json& out, std::string_view key, const std::optional<ParentProcessInfo>& process) {
    // A missing process leaves the key out altogether; no null is written.
    if (process) {
        out[key] = process->toJson();
    }
}

// The five fields that a caller and its relatives share.
template <class Process>
Json writeProcess(const Process& process) {
    Json out = Json::object();
    out["pid"] = process.pid;
    out["processName"] = process.processName;
    json::putOptional(out, "bundleIdentifier", process.bundleIdentifier);
    json::putOptional(out, "signingTeamId", process.signingTeamId);
    json::putOptional(out, "signingIdentity", process.signingIdentity);
    return out;
}

template <class Process>
Process readProcess(const Json& value, std::string_view what) {
    json::requireObject(value, what);
    Process process;
    // The pid and the name must be there, while the three signing fields may be missing.
    process.pid = bridge_json::requireInt32(value, "pid");
    process.processName = json::requireString(value, "processName");
    process.bundleIdentifier = json::optionalString(value, "bundleIdentifier");
    process.signingTeamId = json::optionalString(value, "signingTeamId");
    process.signingIdentity = json::optionalString(value, "signingIdentity");
    return process;
}

} // namespace

Json ParentProcessInfo::toJson() const {
    Json out = writeProcess(*this);
    bridge_json::putOptionalBool(out, "isPlatformBinary", isPlatformBinary);
    json::putOptional(out, "executablePath", executablePath);
    json::putOptional(out, "arguments", arguments);
    // Tests for presence, not for the value, so a start time of 0 is still written.
    if (startTimeSeconds) {
        out["startTimeSeconds"] = *startTimeSeconds;
    }
    return out;
}

ParentProcessInfo ParentProcessInfo::fromJson(const Json& value) {
    auto process = readProcess<ParentProcessInfo>(value, "process");
    process.isPlatformBinary = json::optionalBool(value, "isPlatformBinary");
    process.executablePath = json::optionalString(value, "executablePath");
    process.arguments = json::optionalStringArray(value, "arguments");
    process.startTimeSeconds = json::optionalUInt64(value, "startTimeSeconds");
    return process;
}

Json CallerIdentity::toJson() const {
    Json out = writeProcess(*this);
    putProcess(out, "parentProcess", parentProcess);
    putProcess(out, "hostProcess", hostProcess);
    json::putOptional(out, "controllingTerminal", controllingTerminal);
    return out;
}

CallerIdentity CallerIdentity::fromJson(const Json& value) {
    auto caller = readProcess<CallerIdentity>(value, "caller");
    caller.parentProcess = optionalProcess(value, "parentProcess");
    caller.hostProcess = optionalProcess(value, "hostProcess");
    caller.controllingTerminal = json::optionalString(value, "controllingTerminal");
    return caller;
}

} // namespace quorvel
