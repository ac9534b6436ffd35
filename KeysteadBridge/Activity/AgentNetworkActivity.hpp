#pragma once

#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

enum class AgentNetworkDestinationZone { loopback, privateNetwork, publicInternet, unknown };
enum class AgentNetworkProtocol { tcp, udp };
// How complete the network picture of a run is.
enum class AgentNetworkCaptureCoverage { observed, partial, unavailable };

inline constexpr std::array<AgentNetworkDestinationZone, 4> allAgentNetworkDestinationZones{
    AgentNetworkDestinationZone::loopback, AgentNetworkDestinationZone::privateNetwork,
    AgentNetworkDestinationZone::publicInternet, AgentNetworkDestinationZone::unknown};
inline constexpr std::array<AgentNetworkProtocol, 2> allAgentNetworkProtocols{AgentNetworkProtocol::tcp,
                                                                              AgentNetworkProtocol::udp};
inline constexpr std::array<AgentNetworkCaptureCoverage, 3> allAgentNetworkCaptureCoverages{
    AgentNetworkCaptureCoverage::observed, AgentNetworkCaptureCoverage::partial,
    AgentNetworkCaptureCoverage::unavailable};

std::string_view rawValue(AgentNetworkDestinationZone value) noexcept;
std::string_view rawValue(AgentNetworkProtocol value) noexcept;
std::string_view rawValue(AgentNetworkCaptureCoverage value) noexcept;
std::optional<AgentNetworkDestinationZone> parseAgentNetworkDestinationZone(std::string_view text) noexcept;
std::optional<AgentNetworkProtocol> parseAgentNetworkProtocol(std::string_view text) noexcept;
std::optional<AgentNetworkCaptureCoverage> parseAgentNetworkCaptureCoverage(std::string_view text) noexcept;

// The zone of an IPv4 or IPv6 literal; `unknown` for anything else, a
// scope suffix ("%eth0") included.
AgentNetworkDestinationZone classifyDestinationZone(std::string_view remoteAddress);

// One socket of one process in one sample; never written anywhere.
struct AgentNetworkSocketObservation {
    std::string connectionID{};
    platform::Date observedAt{};
    std::int32_t pid = 0;
    std::uint64_t processStartTime = 0;
    std::optional<std::string> executable{};
    std::int64_t depth = 0;
    std::string remoteAddress = "unknown";
    std::uint16_t remotePort = 0;
    AgentNetworkProtocol networkProtocol = AgentNetworkProtocol::tcp;
    std::optional<std::uint64_t> sentBytes{};
    std::optional<std::uint64_t> receivedBytes{};

    // Cleans the texts (executable to 1024, the address to 256 or
    // "unknown") and a negative depth to 0.
    static AgentNetworkSocketObservation make(AgentNetworkSocketObservation raw);
    bool operator==(const AgentNetworkSocketObservation&) const = default;
};

// All sockets of one process of one run to one endpoint over one transport.
struct AgentNetworkActivityRecord {
    platform::Uuid id{};
    platform::Uuid runID{};
    std::vector<platform::Uuid> grantIDs{};
    std::int32_t pid = 0;
    std::uint64_t processStartTime = 0;
    std::optional<std::string> executable{};
    std::int64_t depth = 0;
    std::string remoteAddress{};
    std::uint16_t remotePort = 0;
    AgentNetworkProtocol networkProtocol = AgentNetworkProtocol::tcp;
    AgentNetworkDestinationZone destinationZone = AgentNetworkDestinationZone::unknown;
    platform::Date firstSeenAt{};
    platform::Date lastSeenAt{};
    std::int64_t connectionCount = 1;
    std::optional<std::uint64_t> sentBytes{};
    std::optional<std::uint64_t> receivedBytes{};

    static AgentNetworkActivityRecord made(const platform::Uuid& id, const platform::Uuid& runID,
                                           const std::vector<platform::Uuid>& grantIDs,
                                           const AgentNetworkSocketObservation& observation);
    platform::json::Json toJson() const;
    static AgentNetworkActivityRecord fromJson(const platform::json::Json& json);
    bool operator==(const AgentNetworkActivityRecord&) const = default;
};

// The network picture of one injected run.
struct AgentNetworkActivityRunSnapshot {
    platform::Uuid runID{};
    std::vector<platform::Uuid> grantIDs{};
    AgentNetworkCaptureCoverage coverage = AgentNetworkCaptureCoverage::observed;
    platform::Date updatedAt{};
    std::optional<platform::Date> endedAt{};
    std::vector<std::string> survivingDescendantIdentityKeys{};
    std::vector<AgentNetworkActivityRecord> records{};
    std::vector<AgentNetworkDomainEvidence> domainEvidence{};
    // How the destinations were seen: every connect() held for a look at
    // its address, or the sockets looked at now and then (with host names
    // read from the command lines beside them). Absent in runs recorded
    // before there was a choice (looked at).
    std::optional<AgentActivityCapture> connections{};

    // Grants without repeats and sorted, surviving keys sorted, records and
    // evidence by last seen then identifier.
    static AgentNetworkActivityRunSnapshot make(AgentNetworkActivityRunSnapshot raw);
    platform::json::Json toJson() const;
    static AgentNetworkActivityRunSnapshot fromJson(const platform::json::Json& json);
    bool operator==(const AgentNetworkActivityRunSnapshot&) const = default;
};

// Grant identifiers without repeats, ascending by their text.
std::vector<platform::Uuid> normalizedGrantIDs(std::vector<platform::Uuid> grants);

// Folds the socket observations and host names of one run into bounded
// records; a limit reached keeps what is held and says the picture is no
// longer whole.
class AgentNetworkActivityAccumulator {
public:
    AgentNetworkActivityAccumulator(const platform::Uuid& runID, std::vector<platform::Uuid> grantIDs,
                                    std::int64_t recordLimit, std::int64_t connectionLimit,
                                    std::int64_t domainEvidenceLimit);

    // True when every observation was counted in full.
    bool recordObservations(const std::vector<AgentNetworkSocketObservation>& observations);
    // True when no host name was dropped.
    bool recordDomainEvidence(const std::vector<InjectedProcessTreeSample>& samples,
                              platform::Date observedAt);

    const platform::Uuid& runID() const noexcept { return runID_; }
    const std::vector<platform::Uuid>& grantIDs() const noexcept { return grantIDs_; }
    std::vector<AgentNetworkActivityRecord> records() const;
    std::vector<AgentNetworkDomainEvidence> domainEvidence() const;

private:
    using ByteCounts = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;

    platform::Uuid runID_{};
    std::vector<platform::Uuid> grantIDs_{};
    std::size_t recordLimit_{};
    std::size_t connectionLimit_{};
    std::size_t domainEvidenceLimit_{};
    std::unordered_map<std::string, AgentNetworkActivityRecord> recordsByKey_{};
    std::unordered_map<std::string, std::unordered_set<std::string>> connectionIDsByKey_{};
    std::unordered_map<std::string, ByteCounts> byteCountsByConnectionID_{};
    std::unordered_map<std::string, AgentNetworkDomainEvidence> domainEvidenceByKey_{};
};

} // namespace quorvel
