#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace json = platform::json;

namespace {

using Event = AgentActivityEvent;
using Report = AgentActivityReport;

// Times keep their fraction on the way: the journals cut them to whole
// seconds, but the order of two events of one second is the runner's.
Json timeValue(platform::Date date) {
    return platform::secondsSince1970(date);
}

// Past this (the 23rd century) a time is none a runner saw, and the clock's
// nanoseconds would leave no room for the days the bridge adds to a time.
constexpr double latestSeconds = 8e9;

platform::Date requireTime(const Json& object, std::string_view key) {
    const double seconds = json::requireDouble(object, key);
    if (!std::isfinite(seconds) || seconds < 0 || seconds > latestSeconds) {
        throw json::JsonError(std::string(key), "time out of range");
    }
    return platform::dateFromSecondsSince1970(seconds);
}

template <class Integer>
std::optional<Integer> optionalInteger(const Json& object, std::string_view key) {
    const std::optional<std::int64_t> value = json::optionalInt64(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (*value < std::numeric_limits<Integer>::min() || *value > std::numeric_limits<Integer>::max()) {
        throw json::JsonError(std::string(key), "integer out of range");
    }
    return static_cast<Integer>(*value);
}

template <class Value>
void putOptional(Json& object, std::string_view key, const std::optional<Value>& value) {
    if (value) {
        object[key] = *value;
    }
}

} // namespace

std::string_view rawValue(AgentActivityCapture capture) noexcept {
    return capture == AgentActivityCapture::traced ? "traced" : "sampled";
}

std::optional<AgentActivityCapture> agentActivityCaptureFromRawValue(std::string_view text) noexcept {
    if (text == "traced") {
        return AgentActivityCapture::traced;
    }
    if (text == "sampled") {
        return AgentActivityCapture::sampled;
    }
    return std::nullopt;
}

std::string_view Event::rawValue(Kind kind) noexcept {
    switch (kind) {
    case Kind::spawned:
        return "spawned";
    case Kind::executed:
        return "executed";
    case Kind::exited:
        return "exited";
    case Kind::connected:
        return "connected";
    case Kind::socket:
        return "socket";
    }
    return "spawned";
}

std::optional<Event::Kind> Event::kindFromRawValue(std::string_view text) noexcept {
    for (const Kind kind : {Kind::spawned, Kind::executed, Kind::exited, Kind::connected, Kind::socket}) {
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

Json Event::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    out["at"] = timeValue(at);
    out["pid"] = pid;
    out["startTime"] = startTime;
    putOptional(out, "parent", parent);
    if (!arguments.empty()) {
        out["arguments"] = arguments;
    }
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "executable", executable);
    putOptional(out, "status", status);
    putOptional(out, "descriptor", descriptor);
    putOptional(out, "generation", generation);
    json::putOptional(out, "address", address);
    putOptional(out, "port", port);
    bridge_json::putOptionalBool(out, "datagram", datagram);
    return out;
}

Event Event::fromJson(const Json& value) {
    json::requireObject(value, "event");
    Event event;
    event.kind = json::requireRawValue(value, "kind", &Event::kindFromRawValue);
    event.at = requireTime(value, "at");
    event.pid = bridge_json::requireInt32(value, "pid");
    event.startTime = json::requireUInt64(value, "startTime");
    event.parent = optionalInteger<std::int32_t>(value, "parent");
    event.arguments = json::optionalStringArray(value, "arguments").value_or(std::vector<std::string>{});
    event.workingDirectory = json::optionalString(value, "workingDirectory");
    event.executable = json::optionalString(value, "executable");
    event.status = optionalInteger<std::int32_t>(value, "status");
    event.descriptor = optionalInteger<std::int32_t>(value, "descriptor");
    event.generation = json::optionalUInt64(value, "generation");
    event.address = json::optionalString(value, "address");
    event.port = optionalInteger<std::uint16_t>(value, "port");
    event.datagram = json::optionalBool(value, "datagram");
    return event;
}

Json Report::Ending::toJson() const {
    Json out = Json::object();
    out["at"] = timeValue(at);
    putOptional(out, "exitStatus", exitStatus);
    out["survivors"] = survivors;
    return out;
}

Report::Ending Report::Ending::fromJson(const Json& value) {
    json::requireObject(value, "ending");
    return {requireTime(value, "at"), optionalInteger<std::int32_t>(value, "exitStatus"),
            json::requireStringArray(value, "survivors")};
}

Json Report::File::toJson() const {
    Json out = Json::object();
    out["at"] = timeValue(at);
    out["path"] = path;
    return out;
}

Report::File Report::File::fromJson(const Json& value) {
    json::requireObject(value, "file");
    return {requireTime(value, "at"), json::requireString(value, "path")};
}

bool Report::isAcceptable() const {
    if (grantIDs.empty() || rootPID <= 0 || events.size() > maximumEvents || files.size() > maximumFiles ||
        rootArguments.empty() || rootArguments.size() > maximumArguments) {
        return false;
    }
    if (ending && ending->survivors.size() > maximumSurvivors) {
        return false;
    }
    return std::all_of(events.begin(), events.end(), [](const Event& event) {
        const bool socket = event.kind == Event::Kind::connected || event.kind == Event::Kind::socket;
        return event.pid > 0 && event.arguments.size() <= maximumArguments &&
               (!socket || (event.address && event.port && event.descriptor));
    });
}

Json Report::toJson() const {
    Json out = Json::object();
    out["runID"] = json::uuidValue(runID);
    out["grantIDs"] = bridge_json::uuidArray(grantIDs);
    out["sequence"] = sequence;
    out["processes"] = rawValue(processes);
    out["connections"] = rawValue(connections);
    out["partial"] = partial;
    out["startedAt"] = timeValue(startedAt);
    out["rootPID"] = rootPID;
    out["rootArguments"] = rootArguments;
    json::putOptional(out, "workingDirectory", workingDirectory);
    out["events"] = bridge_json::recordArray(events);
    out["files"] = bridge_json::recordArray(files);
    if (ending) {
        out["ending"] = ending->toJson();
    }
    return out;
}

Report Report::fromJson(const Json& value) {
    json::requireObject(value, "body");
    Report report;
    report.runID = json::requireUuid(value, "runID");
    report.grantIDs = json::readArrayMember(value, "grantIDs", &bridge_json::uuidElement);
    report.sequence = json::requireUInt64(value, "sequence");
    report.processes = json::requireRawValue(value, "processes", &agentActivityCaptureFromRawValue);
    report.connections = json::requireRawValue(value, "connections", &agentActivityCaptureFromRawValue);
    report.partial = json::requireBool(value, "partial");
    report.startedAt = requireTime(value, "startedAt");
    report.rootPID = bridge_json::requireInt32(value, "rootPID");
    report.rootArguments = json::requireStringArray(value, "rootArguments");
    report.workingDirectory = json::optionalString(value, "workingDirectory");
    report.events = json::readArrayMember(value, "events", &Event::fromJson);
    report.files = json::readArrayMember(value, "files", &File::fromJson);
    report.ending = json::readOptionalObjectMember(value, "ending", &Ending::fromJson);
    return report;
}

Json AgentActivityResultPayload::toJson() const {
    Json out = Json::object();
    out["recorded"] = recorded;
    return out;
}

AgentActivityResultPayload AgentActivityResultPayload::fromJson(const Json& value) {
    json::requireObject(value, "reply");
    return {json::requireBool(value, "recorded")};
}

} // namespace quorvel
