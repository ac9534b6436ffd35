/*
 * Folds socket samples and host names of one run into per-process, per-endpoint records, and
 * carries records and snapshots to and from JSON. An observation gets its destination zone when it
 * first opens a record; later observations with the same key widen that record's times and add to
 * its counts. The accumulator's maps share one string key per endpoint, beside a map of the last
 * byte counts per connection, so totals grow by differences and not by whole counters. Lists leave
 * here sorted by last seen, and code that trims them by age relies on that order. The JSON side
 * runs on the two field tables, which serve both encoding and decoding.
 */
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentNetworkProcessCoding.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/JsonInstants.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// A table pairs enumerators with their text. An enumerator added to an enum needs a row here and a
// larger count, or nameOf gives it the first row's text and valueOf never yields it.
template <class Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;

// The same rows serve writing and parsing, so a text produced by rawValue parses back to the value
// it came from. Decoding goes through these spellings too: after a change to one, journal lines
// holding the earlier spelling would no longer match.
constexpr Names<AgentNetworkDestinationZone, 4> zones{{
    {AgentNetworkDestinationZone::loopback, "loopback"},
    {AgentNetworkDestinationZone::privateNetwork, "privateNetwork"},
    {AgentNetworkDestinationZone::publicInternet, "publicInternet"},
    {AgentNetworkDestinationZone::unknown, "unknown"},
}};
constexpr Names<AgentNetworkProtocol, 2> protocols{{
    {AgentNetworkProtocol::tcp, "tcp"},
    {AgentNetworkProtocol::udp, "udp"},
}};
constexpr Names<AgentNetworkCaptureCoverage, 3> coverages{{
    {AgentNetworkCaptureCoverage::observed, "observed"},
    {AgentNetworkCaptureCoverage::partial, "partial"},
    {AgentNetworkCaptureCoverage::unavailable, "unavailable"},
}};

template <class Enum, std::size_t N>
std::string_view nameOf(const Names<Enum, N>& names, Enum value) noexcept {
    for (const auto& [known, name] : names) {
        if (known == value) {
            return name;
        }
    }
    // A value without a row still needs an answer, since the function is noexcept and returns no
    // optional; it gets the text of the first row, for instance "tcp" among the protocols.
    return names.front().second;
}

// The match is exact and case matters: "tcp" is found, "TCP" and the empty text give nullopt. The
// caller decides what an unmatched text means.
template <class Enum, std::size_t N>
std::optional<Enum> valueOf(const Names<Enum, N>& names, std::string_view text) noexcept {
    for (const auto& [known, name] : names) {
        if (name == text) {
            return known;
        }
    }
    return std::nullopt;
}

// Works on any entry with `lastSeenAt` and `id`. Oldest comes first, so the newest entries sit at
// the end, where the store's trimming keeps them.
template <class Entry>
void sortByLastSeen(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& left, const Entry& right) {
        if (left.lastSeenAt != right.lastSeenAt) {
            return left.lastSeenAt < right.lastSeenAt;
        }
        // Entries seen last at the same instant are ordered by identifier. Without this their
        // order would follow the hash maps they were copied from, and two equal pictures could
        // compare as different.
        return left.id.uppercaseString() < right.id.uppercaseString();
    });
}

std::string keyOf(std::int32_t pid, std::uint64_t start, std::string_view middle, std::string_view last) {
    std::string key = std::to_string(pid);
    key += ':';
    key += std::to_string(start);
    key += ':';
    key += middle;
    key += ':';
    key += last;
    return key;
}

} // namespace

// The coders of the network journal's values and its records' lists of
// fields.
namespace network_activity_fields {

using agentNetworkProcess::GrantIDs;
using agentNetworkProcess::Unsigned;
using record_fields::codedBy;
using record_fields::emptyWhenAbsent;
using record_fields::field;
using record_fields::StoredRawValue;
using Record = AgentNetworkActivityRecord;
using Snapshot = AgentNetworkActivityRunSnapshot;

struct Port {
    static json::Json encode(std::uint16_t port) { return port; }
    static std::uint16_t require(const json::Json& in, std::string_view key) {
        // The number is read at 64 bits and checked before it is narrowed. A stored 70000 is
        // refused with the key's name; narrowed at once it would wrap to 4464 and pass for a real
        // port.
        const std::uint64_t port = json::requireUInt64(in, key);
        if (port > UINT16_MAX) {
            throw json::JsonError(std::string(key), "out of range");
        }
        return static_cast<std::uint16_t>(port);
    }
};

// Snapshots written before domain evidence was kept have none.
struct EvidenceList : record_fields::RecordList<AgentNetworkDomainEvidence> {
    static std::optional<std::vector<AgentNetworkDomainEvidence>> optional(const json::Json& in,
                                                                           std::string_view key) {
        if (json::optionalArray(in, key) == nullptr) {
            return std::nullopt;
        }
        return require(in, key);
    }
};

// The fields that tie a record to its process come from the list in agentNetworkProcess, and the
// rest are joined on here. The quoted names are the keys in stored journals, so renaming one cuts
// off the lines already written. toJson and fromJson both use this one table, so a field added
// here is both written and read.
const auto record = std::tuple_cat(
    agentNetworkProcess::fields<Record>,
    std::make_tuple(field("depth", &Record::depth), field("remoteAddress", &Record::remoteAddress),
                    codedBy<Port>(field("remotePort", &Record::remotePort)),
                    codedBy<StoredRawValue<AgentNetworkProtocol, parseAgentNetworkProtocol>>(
                        field("networkProtocol", &Record::networkProtocol)),
                    codedBy<StoredRawValue<AgentNetworkDestinationZone, parseAgentNetworkDestinationZone>>(
                        field("destinationZone", &Record::destinationZone)),
                    field("firstSeenAt", &Record::firstSeenAt), field("lastSeenAt", &Record::lastSeenAt),
                    field("connectionCount", &Record::connectionCount),
                    codedBy<Unsigned>(field("sentBytes", &Record::sentBytes)),
                    codedBy<Unsigned>(field("receivedBytes", &Record::receivedBytes))));

// Fields wrapped in emptyWhenAbsent are the ones an older line may lack. Records are coded through
// their own toJson and fromJson form, and the lists are put in order afterwards by make, not here.
const auto snapshot = std::make_tuple(
    field("runID", &Snapshot::runID), codedBy<GrantIDs>(field("grantIDs", &Snapshot::grantIDs)),
    codedBy<StoredRawValue<AgentNetworkCaptureCoverage, parseAgentNetworkCaptureCoverage>>(
        field("coverage", &Snapshot::coverage)),
    field("updatedAt", &Snapshot::updatedAt), field("endedAt", &Snapshot::endedAt),
    emptyWhenAbsent(field("survivingDescendantIdentityKeys", &Snapshot::survivingDescendantIdentityKeys)),
    codedBy<record_fields::RecordList<Record>>(field("records", &Snapshot::records)),
    emptyWhenAbsent(codedBy<EvidenceList>(field("domainEvidence", &Snapshot::domainEvidence))),
    codedBy<StoredRawValue<AgentActivityCapture, agentActivityCaptureFromRawValue>>(
        field("connections", &Snapshot::connections)));

} // namespace network_activity_fields

std::string_view rawValue(AgentNetworkDestinationZone value) noexcept {
    return nameOf(zones, value);
}
std::string_view rawValue(AgentNetworkProtocol value) noexcept {
    return nameOf(protocols, value);
}
std::string_view rawValue(AgentNetworkCaptureCoverage value) noexcept {
    return nameOf(coverages, value);
}
std::optional<AgentNetworkDestinationZone> parseAgentNetworkDestinationZone(std::string_view text) noexcept {
    return valueOf(zones, text);
}
std::optional<AgentNetworkProtocol> parseAgentNetworkProtocol(std::string_view text) noexcept {
    return valueOf(protocols, text);
}
std::optional<AgentNetworkCaptureCoverage> parseAgentNetworkCaptureCoverage(std::string_view text) noexcept {
    return valueOf(coverages, text);
}

// Only the literal is examined and no name is looked up. IPv4 is tried first, then IPv6, and text
// that neither accepts, such as a host name or the placeholder "unknown", ends as `unknown`.
AgentNetworkDestinationZone classifyDestinationZone(std::string_view remoteAddress) {
    // inet_pton reads up to a terminating zero, which a string_view does not promise, hence the
    // copy.
    const std::string text(remoteAddress);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        const std::uint8_t a = bytes[0];
        const std::uint8_t b = bytes[1];
        if (a == 127) {
            return AgentNetworkDestinationZone::loopback;
        }
        if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254)) {
            return AgentNetworkDestinationZone::privateNetwork;
        }
        return AgentNetworkDestinationZone::publicInternet;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        // The IPv6 loopback ::1 is fifteen zero bytes followed by a one, so the last byte is
        // tested apart from the others.
        if (std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t byte) { return byte == 0; }) &&
            bytes[15] == 1) {
            return AgentNetworkDestinationZone::loopback;
        }
        // First the unique local range fc00::/7, which covers the leading bytes FC and FD, then
        // link-local fe80::/10. A /10 fixes just the top two bits of the second byte, so it runs
        // from 80 to BF.
        if (bytes[0] == 0xFC || bytes[0] == 0xFD ||
            (bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF)) {
            return AgentNetworkDestinationZone::privateNetwork;
        }
        return AgentNetworkDestinationZone::publicInternet;
    }
    return AgentNetworkDestinationZone::unknown;
}

// The accumulator copies these fields into its keys and records without bounding them again, so an
// observation should pass through here before it is recorded. An address that boundedText yields
// nothing for becomes "unknown", which classifyDestinationZone then places in the `unknown` zone.
AgentNetworkSocketObservation AgentNetworkSocketObservation::make(AgentNetworkSocketObservation raw) {
    raw.executable = boundedText(raw.executable, 1024);
    raw.depth = std::max<std::int64_t>(raw.depth, 0);
    raw.remoteAddress = boundedText(raw.remoteAddress, 256).value_or("unknown");
    return raw;
}

// Builds the record for the first observation under a key. Both times start at that one instant,
// the connection count at 1, and the byte counts are taken whole because nothing has been counted
// under this key yet. Counts the sample did not have stay empty rather than becoming zero.
AgentNetworkActivityRecord
AgentNetworkActivityRecord::made(const platform::Uuid& id, const platform::Uuid& runID,
                                 const std::vector<platform::Uuid>& grantIDs,
                                 const AgentNetworkSocketObservation& observation) {
    AgentNetworkActivityRecord record;
    record.id = id;
    record.runID = runID;
    record.grantIDs = normalizedGrantIDs(grantIDs);
    record.pid = observation.pid;
    record.processStartTime = observation.processStartTime;
    record.executable = observation.executable;
    record.depth = observation.depth;
    record.remoteAddress = observation.remoteAddress;
    record.remotePort = observation.remotePort;
    record.networkProtocol = observation.networkProtocol;
    record.destinationZone = classifyDestinationZone(observation.remoteAddress);
    record.firstSeenAt = observation.observedAt;
    record.lastSeenAt = observation.observedAt;
    record.connectionCount = 1;
    record.sentBytes = observation.sentBytes;
    record.receivedBytes = observation.receivedBytes;
    return record;
}

// When a connection was seen is kept to the instant beside the whole
// seconds: whether it came after its grant's end may turn on a part of a
// second. Records written before keep whole seconds.
json::Json AgentNetworkActivityRecord::toJson() const {
    json::Json out = record_fields::encode(*this, network_activity_fields::record);
    json::putInstant(out, "firstSeenAt", firstSeenAt);
    json::putInstant(out, "lastSeenAt", lastSeenAt);
    return out;
}

AgentNetworkActivityRecord AgentNetworkActivityRecord::fromJson(const json::Json& in) {
    auto record = record_fields::decode<AgentNetworkActivityRecord>(in, "network activity record",
                                                                    network_activity_fields::record);
    // The field table has already decoded the whole seconds, and withSubsecond takes that value as
    // its starting point, so this must follow the decode.
    record.firstSeenAt = json::withSubsecond(in, "firstSeenAt", record.firstSeenAt);
    record.lastSeenAt = json::withSubsecond(in, "lastSeenAt", record.lastSeenAt);
    return record;
}

std::vector<platform::Uuid> normalizedGrantIDs(std::vector<platform::Uuid> grants) {
    std::sort(grants.begin(), grants.end(), [](const platform::Uuid& left, const platform::Uuid& right) {
        return left.uppercaseString() < right.uppercaseString();
    });
    // std::unique drops only equal neighbours, so the sort above has to come first: B, A, B
    // becomes A, B, B and then A, B.
    grants.erase(std::unique(grants.begin(), grants.end()), grants.end());
    return grants;
}

// Gives a snapshot one fixed order, so that two holding the same content compare equal however
// their lists were gathered. Repeated surviving keys are sorted but not removed, unlike repeated
// grants.
AgentNetworkActivityRunSnapshot AgentNetworkActivityRunSnapshot::make(AgentNetworkActivityRunSnapshot raw) {
    raw.grantIDs = normalizedGrantIDs(std::move(raw.grantIDs));
    std::sort(raw.survivingDescendantIdentityKeys.begin(), raw.survivingDescendantIdentityKeys.end());
    sortByLastSeen(raw.records);
    sortByLastSeen(raw.domainEvidence);
    return raw;
}

json::Json AgentNetworkActivityRunSnapshot::toJson() const {
    return record_fields::encode(*this, network_activity_fields::snapshot);
}

AgentNetworkActivityRunSnapshot AgentNetworkActivityRunSnapshot::fromJson(const json::Json& in) {
    // Decoding ends in make, so the lists of a snapshot read from a file are ordered whatever
    // order its line had them in. The store cuts the oldest entries off the front on the strength
    // of this.
    return make(record_fields::decode<AgentNetworkActivityRunSnapshot>(in, "network activity snapshot",
                                                                       network_activity_fields::snapshot));
}

AgentNetworkActivityAccumulator::AgentNetworkActivityAccumulator(const platform::Uuid& runID,
                                                                 std::vector<platform::Uuid> grantIDs,
                                                                 std::int64_t recordLimit,
                                                                 std::int64_t connectionLimit,
                                                                 std::int64_t domainEvidenceLimit)
    : runID_(runID), grantIDs_(normalizedGrantIDs(std::move(grantIDs))),
      recordLimit_(static_cast<std::size_t>(std::max<std::int64_t>(recordLimit, 1))),
      connectionLimit_(static_cast<std::size_t>(std::max<std::int64_t>(connectionLimit, 1))),
      domainEvidenceLimit_(static_cast<std::size_t>(std::max<std::int64_t>(domainEvidenceLimit, 1))) {}

// Each observation passes two limits: one on distinct endpoints, one on distinct connections whose
// byte counts are remembered. Entries are not removed from either map, so both limits count over
// the whole run and not over what is open at one time.
bool AgentNetworkActivityAccumulator::recordObservations(
    const std::vector<AgentNetworkSocketObservation>& observations) {
    bool whole = true;
    for (const AgentNetworkSocketObservation& observation : observations) {
        const std::string key =
            keyOf(observation.pid, observation.processStartTime, observation.remoteAddress,
                  std::to_string(observation.remotePort) + ":" +
                      std::string(rawValue(observation.networkProtocol)));
        const auto existing = recordsByKey_.find(key);
        // A full table turns away only endpoints it has not met. Those it holds go on being
        // updated, and the batch goes on to its next observation.
        if (existing == recordsByKey_.end() && recordsByKey_.size() >= recordLimit_) {
            whole = false;
            continue;
        }
        // Observations need not arrive in order of time, so both ends are compared instead of
        // moving the later one alone.
        const auto widen = [&](AgentNetworkActivityRecord& record) {
            record.firstSeenAt = std::min(record.firstSeenAt, observation.observedAt);
            record.lastSeenAt = std::max(record.lastSeenAt, observation.observedAt);
        };
        const auto tracked = byteCountsByConnectionID_.find(observation.connectionID);
        if (tracked == byteCountsByConnectionID_.end() &&
            byteCountsByConnectionID_.size() >= connectionLimit_) {
            // With no room to remember this connection's counters, adding its bytes would count
            // the same bytes again at each later sample. A known endpoint therefore only has its
            // times widened. A new one still gets a record, with the counts of this single sample,
            // so the destination is not lost.
            whole = false;
            if (existing != recordsByKey_.end()) {
                widen(existing->second);
            } else {
                recordsByKey_.emplace(key, AgentNetworkActivityRecord::made(platform::Uuid::random(), runID_,
                                                                            grantIDs_, observation));
            }
            continue;
        }
        // The earlier counts are copied out before the next statement overwrites them; the
        // insertion there may also rehash the map and leave `tracked` invalid.
        const std::optional<ByteCounts> previous = tracked == byteCountsByConnectionID_.end()
                                                       ? std::nullopt
                                                       : std::optional<ByteCounts>(tracked->second);
        byteCountsByConnectionID_[observation.connectionID] = {observation.sentBytes,
                                                               observation.receivedBytes};
        // Sockets report running totals, so only the growth since the last sample is added.
        // Samples of 100 and then 250 add 100 and 150. A drop to 40 reads as a counter that began
        // again: the baseline is 0 and 40 is added, 290 in all.
        const auto baseline = [&](const std::optional<std::uint64_t>& before,
                                  const std::optional<std::uint64_t>& now) {
            return previous && before && now && *now >= *before ? *before : std::uint64_t{0};
        };
        const std::uint64_t sentBaseline =
            baseline(previous ? previous->first : std::nullopt, observation.sentBytes);
        const std::uint64_t receivedBaseline =
            baseline(previous ? previous->second : std::nullopt, observation.receivedBytes);
        // The insertion comes before the branch so that the connection which opens a record is
        // remembered as well; otherwise its second sample would raise the count to 2. The count is
        // of connections, not of samples.
        const bool newConnection = connectionIDsByKey_[key].insert(observation.connectionID).second;
        if (existing != recordsByKey_.end()) {
            AgentNetworkActivityRecord& record = existing->second;
            widen(record);
            if (newConnection) {
                record.connectionCount += 1;
            }
            // A sample without a count leaves the total alone, so a total that is empty means no
            // count was ever given, which differs from a total of 0.
            if (observation.sentBytes) {
                record.sentBytes = record.sentBytes.value_or(0) + (*observation.sentBytes - sentBaseline);
            }
            if (observation.receivedBytes) {
                record.receivedBytes =
                    record.receivedBytes.value_or(0) + (*observation.receivedBytes - receivedBaseline);
            }
        } else {
            recordsByKey_.emplace(key, AgentNetworkActivityRecord::made(platform::Uuid::random(), runID_,
                                                                        grantIDs_, observation));
        }
    }
    return whole;
}

// Host names found in the process samples are folded by process, name and source, so the same name
// from two sources makes two entries. The executable and confidence stay as first seen; later
// sightings change only the times and the count.
bool AgentNetworkActivityAccumulator::recordDomainEvidence(
    const std::vector<InjectedProcessTreeSample>& samples, platform::Date observedAt) {
    bool whole = true;
    for (const AgentNetworkDomainObservation& observation :
         AgentNetworkDomainObservation::extract(samples, observedAt)) {
        const std::string key = keyOf(observation.pid, observation.processStartTime, observation.hostname,
                                      rawValue(observation.source));
        const auto existing = domainEvidenceByKey_.find(key);
        if (existing == domainEvidenceByKey_.end()) {
            if (domainEvidenceByKey_.size() >= domainEvidenceLimit_) {
                whole = false;
                continue;
            }
            domainEvidenceByKey_.emplace(
                key,
                AgentNetworkDomainEvidence{platform::Uuid::random(), runID_, grantIDs_, observation.pid,
                                           observation.processStartTime, observation.executable,
                                           observation.hostname, observation.source, observation.confidence,
                                           observation.observedAt, observation.observedAt, 1});
            continue;
        }
        AgentNetworkDomainEvidence& evidence = existing->second;
        evidence.firstSeenAt = std::min(evidence.firstSeenAt, observation.observedAt);
        evidence.lastSeenAt = std::max(evidence.lastSeenAt, observation.observedAt);
        evidence.observationCount += 1;
    }
    return whole;
}

std::vector<AgentNetworkActivityRecord> AgentNetworkActivityAccumulator::records() const {
    std::vector<AgentNetworkActivityRecord> out;
    out.reserve(recordsByKey_.size());
    for (const auto& [key, record] : recordsByKey_) {
        out.push_back(record);
    }
    // The map hands its entries out in no useful order; sorting the copies gives callers the same
    // list for the same content.
    sortByLastSeen(out);
    return out;
}

std::vector<AgentNetworkDomainEvidence> AgentNetworkActivityAccumulator::domainEvidence() const {
    std::vector<AgentNetworkDomainEvidence> out;
    out.reserve(domainEvidenceByKey_.size());
    for (const auto& [key, evidence] : domainEvidenceByKey_) {
        out.push_back(evidence);
    }
    sortByLastSeen(out);
    return out;
}

} // namespace quorvel
