/*
 * Gathers the recorded activity of grants into one sorted body of evidence and turns it into JSON
 * and back. buildAgentActivityEvidence sorts and flattens the stores' lists; the session export
 * and the MCP export then each wrap that evidence with parts of their own. writeInto and readFrom
 * put the shared keys directly into the enclosing object, so both documents carry them at the top
 * level. Keys are written and read in separate places and must be changed in pairs.
 */
#include "KeysteadUI/AccessCenter/Models/MCPAccessActivityExport.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

// Keeps the order of the values, and an empty list becomes an empty array, not a null. Elements
// that are JSON already are copied as they are; other types go through their toJson.
template <typename T>
json::Json arrayOf(const std::vector<T>& values) {
    json::Json array = json::Json::array();
    for (const auto& value : values) {
        if constexpr (std::is_same_v<T, json::Json>) {
            array.push_back(value);
        } else {
            array.push_back(value.toJson());
        }
    }
    return array;
}

// The counterpart of arrayOf: elements keep their order, and types other than plain JSON are built
// by their own fromJson.
template <typename T>
std::vector<T> readArray(const json::Json& object, std::string_view key) {
    std::vector<T> values;
    for (const auto& element : json::requireArray(object, key)) {
        if constexpr (std::is_same_v<T, json::Json>) {
            values.push_back(element);
        } else {
            values.push_back(T::fromJson(element));
        }
    }
    return values;
}

template <typename T, typename Less>
void sortStable(std::vector<T>& values, Less less) {
    std::stable_sort(values.begin(), values.end(), less);
}

// Orders by date, and by the id's uppercase text when the dates are equal. Two events of the same
// instant with ids starting 0A and 0B come out in that order however the store listed them, so
// equal data gives an equal export.
template <typename T>
bool earlierThenByID(platform::Date a, platform::Date b, const T& idA, const T& idB) {
    if (a != b) {
        return a < b;
    }
    return idA.uppercaseString() < idB.uppercaseString();
}

} // namespace

// Adds to the object it is given, so the caller's own keys stay beside these and must not share
// their names. The domain list is left out when unset, which keeps "not recorded" apart from an
// empty list.
void GrantActivityEvidence::writeInto(json::Json& object) const {
    object["commands"] = arrayOf(commands);
    object["files"] = arrayOf(files);
    object["processTrees"] = arrayOf(processTrees);
    object["network"] = arrayOf(network);
    if (networkDomains) {
        object["networkDomains"] = arrayOf(*networkDomains);
    }
    object["networkCoverage"] = arrayOf(networkCoverage);
    object["findings"] = arrayOf(findings);
    object["summary"] = summary.toJson();
}

GrantActivityEvidence GrantActivityEvidence::readFrom(const json::Json& object) {
    GrantActivityEvidence evidence;
    evidence.commands = readArray<AgentCommandEvent>(object, "commands");
    evidence.files = readArray<AgentFileActivityExportEvent>(object, "files");
    evidence.processTrees = readArray<InjectedProcessTreeRun>(object, "processTrees");
    evidence.network = readArray<AgentNetworkActivityRecord>(object, "network");
    // The key is looked for first because a document may lack it; the field then stays unset, and
    // writing the evidence again leaves the key out again.
    if (json::optionalArray(object, "networkDomains")) {
        evidence.networkDomains = readArray<AgentNetworkDomainEvidence>(object, "networkDomains");
    }
    evidence.networkCoverage = readArray<json::Json>(object, "networkCoverage");
    evidence.findings = readArray<AgentCommandFinding>(object, "findings");
    evidence.summary = AgentCommandFindingSummary::fromJson(json::requireObjectMember(object, "summary"));
    return evidence;
}

// The two lists are removed because buildAgentActivityEvidence exports them merged across runs
// under keys of their own; left in, each record would appear twice.
json::Json networkCoverageExport(const AgentNetworkActivityRunSnapshot& snapshot) {
    // The snapshot's own form less its two lists, so both name every field
    // alike.
    json::Json object = snapshot.toJson();
    object.erase("records");
    object.erase("domainEvidence");
    return object;
}

// The lists are taken by value, so they can be sorted in place and mostly moved into the result
// without touching the caller's copies.
GrantActivityEvidence
buildAgentActivityEvidence(std::vector<AgentCommandEvent> commands, std::vector<AgentFileActivityEvent> files,
                           std::vector<InjectedProcessTreeRun> processTrees,
                           std::vector<AgentNetworkActivityRunSnapshot> networkSnapshots,
                           std::vector<AgentCommandFinding> findings) {
    GrantActivityEvidence evidence;
    sortStable(commands, [](const auto& a, const auto& b) {
        return earlierThenByID(a.recordedAt, b.recordedAt, a.id, b.id);
    });
    evidence.commands = std::move(commands);
    sortStable(files, [](const auto& a, const auto& b) {
        return earlierThenByID(a.recordedAt, b.recordedAt, a.id, b.id);
    });
    for (const auto& file : files) {
        evidence.files.emplace_back(file);
    }
    sortStable(processTrees, [](const auto& a, const auto& b) {
        return earlierThenByID(a.startedAt, b.startedAt, a.id, b.id);
    });
    evidence.processTrees = std::move(processTrees);
    std::vector<AgentNetworkDomainEvidence> domains;
    // Records and domain evidence of all runs are joined before sorting, so entries of runs that
    // overlapped in time interleave by when they were last seen. They are copied, as the snapshots
    // are still needed for the coverage below.
    for (const auto& snapshot : networkSnapshots) {
        evidence.network.insert(evidence.network.end(), snapshot.records.begin(), snapshot.records.end());
        domains.insert(domains.end(), snapshot.domainEvidence.begin(), snapshot.domainEvidence.end());
    }
    sortStable(evidence.network, [](const auto& a, const auto& b) {
        return earlierThenByID(a.lastSeenAt, b.lastSeenAt, a.id, b.id);
    });
    sortStable(domains, [](const auto& a, const auto& b) {
        return earlierThenByID(a.lastSeenAt, b.lastSeenAt, a.id, b.id);
    });
    // Set even when no domain was seen, so evidence built here writes an empty array where a
    // document read without the key writes none.
    evidence.networkDomains = std::move(domains);
    // Coverage has one entry for each snapshot, in order of its last update and then of its run
    // id.
    sortStable(networkSnapshots, [](const auto& a, const auto& b) {
        return earlierThenByID(a.updatedAt, b.updatedAt, a.runID, b.runID);
    });
    for (const auto& snapshot : networkSnapshots) {
        evidence.networkCoverage.push_back(networkCoverageExport(snapshot));
    }
    sortStable(findings, AgentCommandFinding::isOrderedBefore);
    // The summary has to be made before the findings are moved away on the next line; after the
    // move it would read a list with unspecified contents.
    evidence.summary = AgentCommandFindingSummary(findings);
    evidence.findings = std::move(findings);
    return evidence;
}

// The sessions stand beside the evidence keys, not around them, so readFrom can take the same
// object in fromJson.
json::Json AgentSessionActivityExport::toJson() const {
    json::Json object = json::Json::object();
    activity.writeInto(object);
    object["sessions"] = arrayOf(sessions);
    return object;
}

std::string AgentSessionActivityExport::encoded() const {
    return agentJournalExportText(toJson());
}

AgentSessionActivityExport AgentSessionActivityExport::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "agent activity export");
    return {GrantActivityEvidence::readFrom(object),
            readArray<AgentSessionExportSummary>(object, "sessions")};
}

// Makes the metadata name every invocation the document mentions, whether in its list, its single
// id or a timeline entry. The set removes repeats: a list of b and a, a single id c and a timeline
// entry a give a, b, c.
MCPAccessActivityExport MCPAccessActivityExport::assemble(MCPAccessExportMetadata metadata,
                                                          std::vector<MCPAccessTimelineEntry> timeline,
                                                          GrantActivityEvidence activity) {
    std::set<std::string> ids(metadata.invocationIDs.begin(), metadata.invocationIDs.end());
    if (metadata.invocationID) {
        ids.insert(*metadata.invocationID);
    }
    // Entries without an invocation id add nothing to the list but stay in the timeline.
    for (const auto& entry : timeline) {
        if (entry.invocationID) {
            ids.insert(*entry.invocationID);
        }
    }
    // A set of UTF-8 texts orders by code point.
    metadata.invocationIDs.assign(ids.begin(), ids.end());
    return {std::move(metadata), std::move(timeline), std::move(activity)};
}

// The metadata is nested under a key of its own, while the evidence is spread out next to the
// timeline.
json::Json MCPAccessActivityExport::toJson() const {
    json::Json object = json::Json::object();
    object["mcp"] = mcp.toJson();
    object["timeline"] = arrayOf(timeline);
    activity.writeInto(object);
    return object;
}

std::string MCPAccessActivityExport::encoded() const {
    return agentJournalExportText(toJson());
}

// Takes the stored values as they are and does not gather the invocation ids again as assemble
// does.
MCPAccessActivityExport MCPAccessActivityExport::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "MCP access export");
    MCPAccessActivityExport document;
    document.mcp = MCPAccessExportMetadata::fromJson(json::requireObjectMember(object, "mcp"));
    document.timeline = readArray<MCPAccessTimelineEntry>(object, "timeline");
    document.activity = GrantActivityEvidence::readFrom(object);
    return document;
}

} // namespace quorvel
