/*
 * Defines the two forms in which a guessed host name is held: an observation made from a process
 * sample, and the evidence record for a run, which adds identifiers, a time span and a count and
 * can be stored as JSON. The enumerations are stored as text through rawValue and read back by the
 * parse functions, which return nothing for unknown text.
 */
#pragma once

#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class AgentNetworkDomainEvidenceSource { commandArgument };
enum class AgentNetworkEvidenceConfidence { observed, inferred };
std::string_view rawValue(AgentNetworkDomainEvidenceSource value) noexcept;
std::string_view rawValue(AgentNetworkEvidenceConfidence value) noexcept;
std::optional<AgentNetworkDomainEvidenceSource>
parseAgentNetworkDomainEvidenceSource(std::string_view text) noexcept;
std::optional<AgentNetworkEvidenceConfidence>
parseAgentNetworkEvidenceConfidence(std::string_view text) noexcept;

// The grant identifiers of the network records as JSON, and back.
platform::json::Json agentNetworkGrantIDsJson(const std::vector<platform::Uuid>& grants);
// Takes the object holding "grantIDs", not the array itself, and throws if an entry is not a UUID.
std::vector<platform::Uuid> readAgentNetworkGrantIDs(const platform::json::Json& object);
// Throws if the number does not fit in 32 bits.
std::int32_t readAgentNetworkPID(const platform::json::Json& object);

// A host name read from the command line of one process at one sample: a
// guess from text, never resolved.
struct AgentNetworkDomainObservation {
    platform::Date observedAt{};
    std::int32_t pid = 0;
    // Needed beside the pid to identify a process, since the system reuses pids.
    std::uint64_t processStartTime = 0;
    std::optional<std::string> executable{};
    std::string hostname{};
    AgentNetworkDomainEvidenceSource source = AgentNetworkDomainEvidenceSource::commandArgument;
    AgentNetworkEvidenceConfidence confidence = AgentNetworkEvidenceConfidence::inferred;

    // Ascending pid, then host name; each process names each host once.
    static std::vector<AgentNetworkDomainObservation>
    extract(const std::vector<InjectedProcessTreeSample>& samples, platform::Date observedAt);
    // Set allowBareNames only where plain arguments are likely hosts: a file name such as
    // notes.txt also has the form of a host name.
    static std::set<std::string> hostnames(std::string_view token, bool allowBareNames);
    static std::optional<std::string> urlHostname(std::string_view piece);
    // The last step for names from URLs, addresses and bare arguments alike.
    static std::optional<std::string> normalizedHostname(std::string_view candidate);
    static std::string optionName(std::string_view token);
    static bool isEnvironmentAssignment(std::string_view token);

    // Compares the time as well, so sightings of one host at two moments are unequal.
    bool operator==(const AgentNetworkDomainObservation&) const = default;
};

// One host name of one process over a whole run.
struct AgentNetworkDomainEvidence {
    platform::Uuid id{};
    platform::Uuid runID{};
    std::vector<platform::Uuid> grantIDs{};
    std::int32_t pid = 0;
    std::uint64_t processStartTime = 0;
    std::optional<std::string> executable{};
    std::string hostname{};
    AgentNetworkDomainEvidenceSource source = AgentNetworkDomainEvidenceSource::commandArgument;
    AgentNetworkEvidenceConfidence confidence = AgentNetworkEvidenceConfidence::inferred;
    platform::Date firstSeenAt{};
    platform::Date lastSeenAt{};
    // Starts at one because a record stands for at least one sighting.
    std::int64_t observationCount = 1;

    platform::json::Json toJson() const;
    static AgentNetworkDomainEvidence fromJson(const platform::json::Json& json);
    bool operator==(const AgentNetworkDomainEvidence&) const = default;
};

} // namespace quorvel
