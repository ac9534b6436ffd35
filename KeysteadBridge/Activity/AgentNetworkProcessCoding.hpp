#pragma once

#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"

#include "Platform/Files/Json.hpp"

// The fields that name the run and the process every network record and
// domain evidence entry begins with, in the order the journal writes them.
namespace quorvel::agentNetworkProcess {

template <class Entry>
void write(platform::json::Json& out, const Entry& entry) {
    namespace json = platform::json;
    out["id"] = json::uuidValue(entry.id);
    out["runID"] = json::uuidValue(entry.runID);
    out["grantIDs"] = agentNetworkGrantIDsJson(entry.grantIDs);
    out["pid"] = entry.pid;
    out["processStartTime"] = entry.processStartTime;
    json::putOptional(out, "executable", entry.executable);
}

template <class Entry>
void read(const platform::json::Json& in, Entry& entry) {
    namespace json = platform::json;
    entry.id = json::requireUuid(in, "id");
    entry.runID = json::requireUuid(in, "runID");
    entry.grantIDs = readAgentNetworkGrantIDs(in);
    entry.pid = readAgentNetworkPID(in);
    entry.processStartTime = json::requireUInt64(in, "processStartTime");
    entry.executable = json::optionalString(in, "executable");
}

} // namespace quorvel::agentNetworkProcess
