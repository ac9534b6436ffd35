#pragma once

#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/Json.hpp"

#include <tuple>

// The fields that name the run and the process every network record and
// domain evidence entry begins with, in the order the journal reads them,
// and the coders of the network records' values.
namespace quorvel::agentNetworkProcess {

struct GrantIDs {
    static platform::json::Json encode(const std::vector<platform::Uuid>& grants) {
        return agentNetworkGrantIDsJson(grants);
    }
    static std::vector<platform::Uuid> require(const platform::json::Json& in, std::string_view) {
        return readAgentNetworkGrantIDs(in);
    }
};

struct PID {
    static platform::json::Json encode(std::int32_t pid) { return pid; }
    static std::int32_t require(const platform::json::Json& in, std::string_view) {
        return readAgentNetworkPID(in);
    }
};

struct Unsigned {
    static platform::json::Json encode(std::uint64_t value) { return value; }
    static std::uint64_t require(const platform::json::Json& in, std::string_view key) {
        return platform::json::requireUInt64(in, key);
    }
    static std::optional<std::uint64_t> optional(const platform::json::Json& in, std::string_view key) {
        return platform::json::optionalUInt64(in, key);
    }
};

template <class Entry>
const auto fields = std::make_tuple(
    record_fields::field("id", &Entry::id), record_fields::field("runID", &Entry::runID),
    record_fields::codedBy<GrantIDs>(record_fields::field("grantIDs", &Entry::grantIDs)),
    record_fields::codedBy<PID>(record_fields::field("pid", &Entry::pid)),
    record_fields::codedBy<Unsigned>(record_fields::field("processStartTime", &Entry::processStartTime)),
    record_fields::field("executable", &Entry::executable));

} // namespace quorvel::agentNetworkProcess
