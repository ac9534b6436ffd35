/*
 * Builds findings about an agent's commands, file activity and network use, and converts them and
 * their counts by severity to and from JSON. Most factories take fixed texts from one catalogue
 * and pass them, with the evidence's identifiers and time, through small helpers to make, which
 * fills the record. Unless an id is handed in, it is derived from the type, grant, evidence and
 * time, so building a finding again from the same evidence gives the same id. The enum names in
 * the two arrays serve both the ids and the stored JSON. A separate function splits command text
 * into tokens.
 */
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using platform::Uuid;
using Severity = AgentCommandFindingSeverity;
using Type = AgentCommandFindingType;

namespace {

// A name's position is the numeric value of its enumerator: rawValue indexes with it and the
// parser casts the position back. The order must follow the enum's declaration, or a severity
// would be written under another one's name.
constexpr std::array<std::string_view, 3> severityNames{"info", "review", "warning"};
// Paired with the enum by position, like the severities. These names also begin the derived ids,
// so renaming one changes the ids of new findings and makes the old name unreadable to the parser.
// With fewer than 19 names the remaining places would be empty views, without a compile error.
constexpr std::array<std::string_view, 19> typeNames{
    "commandAfterGrantEnded",
    "processOnlyCapture",
    "deniedDirectSecretRead",
    "possibleEnvironmentExposure",
    "processFallbackUsed",
    "injectedTreeCapture",
    "sensitiveFileActivity",
    "outsideWorkspaceFileActivity",
    "secretFileScrubbed",
    "secretDetectedInFile",
    "secretFileInspectionIncomplete",
    "secretFileCleanupIncomplete",
    "mediatedResponse",
    "networkAfterGrantEnded",
    "networkDescendantSurvived",
    "networkInspectionUnavailable",
    "networkInspectionPartial",
    "potentialCleartextNetwork",
    "usedByUnapprovedSubagentType",
};

// Holds views and owns no text, so what they point to must outlive the entry. String literals do;
// ofEntry copies them into the finding's own strings.
struct Entry {
    Severity severity;
    std::string_view title;
    std::string_view detail;
    std::string_view action;
};

// The fixed texts of every type whose texts do not depend on its evidence.
Entry catalogue(Type type) {
    // Has no default label, so a compiler that checks switches over enums can point out a type
    // that was added without texts.
    switch (type) {
    case Type::commandAfterGrantEnded:
        return {Severity::warning, "Command after access ended",
                "This command was recorded after the matching agent access was no longer active.",
                "Compare the command time with the grant expiration or revocation time."};
    case Type::processOnlyCapture:
        return {Severity::info, "Process-only capture",
                "Quorvel saw this command through local process monitoring without a matching hook event.",
                "Review the command context if a hook event was expected."};
    case Type::deniedDirectSecretRead:
        return {Severity::review, "Direct secret-read command",
                "A direct Quorvel secret-read command was recorded for this agent access.",
                "Check whether this command matched the access workflow you intended."};
    case Type::possibleEnvironmentExposure:
        return {
            Severity::review, "Possible environment exposure",
            "This command can print environment values or read local environment files during active access.",
            "Review whether the command needed access to environment data."};
    case Type::processFallbackUsed:
        return {Severity::info, "Process fallback used",
                "Quorvel recorded this command through local process monitoring.",
                "Use this as supporting evidence when hook capture is unavailable."};
    case Type::injectedTreeCapture:
        return {Severity::info, "Injected process tree capture",
                "Quorvel recorded this process while observing the secret-injected child tree.",
                "Use the Process Tree view to review descendants launched after secret release."};
    case Type::sensitiveFileActivity:
        return {Severity::review, "Sensitive file activity",
                "Agent file activity touched a path that looks like a secret-bearing file.",
                "Review whether the file access matched the agent task you approved."};
    case Type::outsideWorkspaceFileActivity:
        return {Severity::info, "Outside-workspace file activity",
                "Agent file activity touched a path outside the recorded workspace root.",
                "Confirm whether this file access was expected for the approved workspace."};
    case Type::secretFileScrubbed:
        return {Severity::info, "Secret scrubbed from file",
                "A known injected secret was replaced with a concealment placeholder in an observed "
                "candidate file "
                "after the mediated child exited.",
                "Confirm the child should not have written vault secrets to disk."};
    case Type::secretDetectedInFile:
        return {Severity::review, "Secret detected in file",
                "A known injected secret was confirmed in an observed candidate file and intentionally left "
                "unchanged because secret-file cleanup was not enabled for this run.",
                "Review the file and remove or rotate the exposed secret if needed."};
    case Type::secretFileInspectionIncomplete:
        return {
            Severity::review, "Secret-file inspection incomplete",
            "Bounded post-exit inspection could not complete, so secret presence in the touched file was not "
            "confirmed.",
            "Review the affected file activity and inspect the file if needed."};
    case Type::secretFileCleanupIncomplete:
        return {Severity::review, "Secret-file cleanup incomplete",
                "Quorvel could not verify that a known injected secret was removed from a touched file.",
                "Review the affected file activity and remove or rotate any exposed secret if needed."};
    case Type::networkAfterGrantEnded:
        return {Severity::review, "Network activity after access ended",
                "A process in the mediated run contacted an endpoint after the matching access was no longer "
                "active.",
                "Compare the endpoint time with the grant expiration or revocation time."};
    case Type::networkDescendantSurvived:
        return {Severity::review, "Network-capable descendant survived",
                "One or more observed descendants were still running when the mediated root process exited.",
                "Review the Process Tree and confirm the surviving processes were expected."};
    case Type::networkInspectionUnavailable:
        return {Severity::review, "Network observation unavailable",
                "Quorvel could not inspect network activity for this mediated run.",
                "Treat the run as incomplete evidence and review its commands and Process Tree."};
    case Type::networkInspectionPartial:
        return {
            Severity::info, "Partial network observation",
            "Some processes or socket descriptors could not be inspected within the bounded capture limits.",
            "Use the observed endpoints as supporting evidence, not a complete network trace."};
    case Type::potentialCleartextNetwork:
        return {Severity::review, "Potential cleartext network service",
                "A non-loopback endpoint used a port commonly associated with a cleartext service.",
                "Confirm the endpoint and transport were appropriate for the approved task."};
    // These two choose their texts from the evidence, in their own factories. Asked for one of
    // them, the catalogue falls through to an info entry with empty texts.
    case Type::mediatedResponse:
    case Type::usedByUnapprovedSubagentType:
        break;
    }
    return {Severity::info, {}, {}, {}};
}

AgentCommandFinding ofEntry(Type type, const Entry& entry, Uuid grant, std::vector<Uuid> events,
                            std::vector<Uuid> files, platform::Date at, std::vector<Uuid> network = {}) {
    // Passing no id makes make derive one from the evidence given here.
    return AgentCommandFinding::make(std::nullopt, entry.severity, type, grant, std::move(events),
                                     std::move(files), std::move(network), at, std::string(entry.title),
                                     std::string(entry.detail), std::string(entry.action));
}

// Dated by the last sighting, which is also part of the id: the same record seen again a few
// seconds later yields a finding with a different id.
AgentCommandFinding ofRecord(Type type, const AgentNetworkActivityRecord& record, Uuid grant) {
    return ofEntry(type, catalogue(type), grant, {}, {}, record.lastSeenAt, {record.id});
}

// Takes the whole run as evidence, with the record identifiers in the snapshot's order. A snapshot
// without records still gives a finding, whose id then has an empty evidence part. The caller
// picks the date, as an ended run can be dated by its end.
AgentCommandFinding ofSnapshot(Type type, const AgentNetworkActivityRunSnapshot& snapshot, Uuid grant,
                               platform::Date at) {
    std::vector<Uuid> records;
    for (const AgentNetworkActivityRecord& record : snapshot.records) {
        records.push_back(record.id);
    }
    return ofEntry(type, catalogue(type), grant, {}, {}, at, std::move(records));
}

// The event's identifier goes into the command evidence, the first list that the derived id looks
// at.
AgentCommandFinding ofCommand(Type type, const AgentCommandEvent& event, Uuid grant) {
    return ofEntry(type, catalogue(type), grant, {event.id}, {}, event.recordedAt);
}

// The event's identifier goes into the file evidence; the command list stays empty, so the derived
// id uses the file event.
AgentCommandFinding ofFile(Type type, const AgentFileActivityEvent& event, Uuid grant) {
    return ofEntry(type, catalogue(type), grant, {}, {event.id}, event.recordedAt);
}

// Reads a list of identifiers, all or nothing: one element that is not a UUID throws, and no
// shortened list is returned. `required` decides whether the array itself must be there; an absent
// optional one reads as empty.
std::vector<Uuid> uuidList(const json::Json& in, std::string_view key, bool required) {
    const json::Json* array = required ? &json::requireArray(in, key) : json::optionalArray(in, key);
    std::vector<Uuid> ids;
    if (array == nullptr) {
        return ids;
    }
    for (std::size_t index = 0; index < array->size(); ++index) {
        // Names the element as well as the key, so that an error points to the entry that failed.
        const std::string path = json::elementPath(key, index);
        const std::optional<Uuid> id = Uuid::parse(json::asString(array->at(index), path));
        if (!id) {
            throw json::JsonError(path, "not a UUID");
        }
        ids.push_back(*id);
    }
    return ids;
}

json::Json uuidArray(const std::vector<Uuid>& ids) {
    // Starts as an array, so an empty list is written as [] and not as null.
    json::Json array = json::Json::array();
    for (const Uuid& id : ids) {
        array.push_back(json::uuidValue(id));
    }
    return array;
}

} // namespace

// The coders of a finding's values beside those every record shares, and
// the findings' lists of fields.
namespace agent_command_finding_fields {

using record_fields::codedBy;
using record_fields::emptyWhenAbsent;
using record_fields::field;
using record_fields::StoredRawValue;

// Evidence by identifier; a list that later writers added reads as empty
// when an older one left it out.
struct EvidenceIDs {
    static json::Json encode(const std::vector<Uuid>& ids) { return uuidArray(ids); }
    static std::vector<Uuid> require(const json::Json& in, std::string_view key) {
        return uuidList(in, key, true);
    }
    // The result holds a list even when the key is absent, because uuidList turns a missing array
    // into an empty vector.
    static std::optional<std::vector<Uuid>> optional(const json::Json& in, std::string_view key) {
        return uuidList(in, key, false);
    }
};

using F = AgentCommandFinding;
// One list of fields drives both encode and decode, so a field added here is written and read
// under the same key. Severity and type are stored by name and read through the parsers. Command
// evidence lacks the emptyWhenAbsent wrapper that file and network evidence have, so older records
// are given leeway for those two only.
const auto finding = std::make_tuple(
    field("id", &F::id),
    codedBy<StoredRawValue<Severity, parseAgentCommandFindingSeverity>>(field("severity", &F::severity)),
    codedBy<StoredRawValue<Type, parseAgentCommandFindingType>>(field("type", &F::type)),
    field("agentJITGrantID", &F::agentJITGrantID),
    codedBy<EvidenceIDs>(field("evidenceEventIDs", &F::evidenceEventIDs)),
    emptyWhenAbsent(codedBy<EvidenceIDs>(field("fileEvidenceEventIDs", &F::fileEvidenceEventIDs))),
    emptyWhenAbsent(codedBy<EvidenceIDs>(field("networkEvidenceRecordIDs", &F::networkEvidenceRecordIDs))),
    field("recordedAt", &F::recordedAt), field("title", &F::title), field("detail", &F::detail),
    field("recommendedAction", &F::recommendedAction));

using S = AgentCommandFindingSummary;
const auto summary =
    std::make_tuple(field("infoCount", &S::infoCount), field("reviewCount", &S::reviewCount),
                    field("warningCount", &S::warningCount), field("totalCount", &S::totalCount));

} // namespace agent_command_finding_fields

// Relies on the array having a name for the enumerator, since the index is not checked.
std::string_view rawValue(AgentCommandFindingSeverity value) noexcept {
    return severityNames[static_cast<std::size_t>(value)];
}

std::string_view rawValue(AgentCommandFindingType value) noexcept {
    return typeNames[static_cast<std::size_t>(value)];
}

// Matches the whole name, case included: "review" is found at position 1 and becomes the
// enumerator with value 1, while "Review" gives none.
std::optional<AgentCommandFindingSeverity> parseAgentCommandFindingSeverity(std::string_view text) noexcept {
    const auto found = std::find(severityNames.begin(), severityNames.end(), text);
    if (found == severityNames.end()) {
        return std::nullopt;
    }
    return static_cast<Severity>(found - severityNames.begin());
}

// A name this code does not know, such as one from a later writer, gives none, which leaves it to
// the caller to refuse it or not.
std::optional<AgentCommandFindingType> parseAgentCommandFindingType(std::string_view text) noexcept {
    const auto found = std::find(typeNames.begin(), typeNames.end(), text);
    if (found == typeNames.end()) {
        return std::nullopt;
    }
    return static_cast<Type>(found - typeNames.begin());
}

// Joins type, grant, evidence and whole seconds with colons. A processOnlyCapture without grant or
// evidence at 12.5 seconds gives "processOnlyCapture:no-grant::13". The evidence keeps the order
// it is given in, so the same identifiers in another order make another id. Severity and texts
// have no part in it: findings that differ only there share an id.
std::string AgentCommandFinding::identifier(Type type, const std::optional<Uuid>& grant,
                                            const std::vector<Uuid>& events, const std::vector<Uuid>& files,
                                            const std::vector<Uuid>& network, platform::Date recordedAt) {
    // Takes the first list that is not empty, in the order commands, files, network; the others
    // leave no trace in the id. With one command event and two file events, only the command event
    // is named.
    const std::vector<Uuid>& evidence = !events.empty() ? events : !files.empty() ? files : network;
    std::string id;
    // Each evidence entry takes 36 characters and at most one comma, hence 37. The 64 covers three
    // colons and a grant of 36, which leaves 25 for the seconds.
    id.reserve(rawValue(type).size() + 64 + 37 * evidence.size());
    id += rawValue(type);
    id += ':';
    // Written in place: a detector run makes an id for every finding.
    const auto append = [&](const Uuid& uuid) {
        // Exactly the length of a UUID's text, with no room for a terminating zero, so the
        // characters are appended by count.
        std::array<char, 36> text{};
        uuid.writeUppercase(text);
        id.append(text.data(), text.size());
    };
    if (grant) {
        append(*grant);
    } else {
        id += "no-grant";
    }
    id += ':';
    for (std::size_t index = 0; index < evidence.size(); ++index) {
        if (index > 0) {
            id += ',';
        }
        append(evidence[index]);
    }
    id += ':';
    // llround rounds halves away from zero, as the stored ids were made.
    id += std::to_string(std::llround(platform::secondsSince1970(recordedAt)));
    return id;
}

// Fills a finding from its parts. Every factory here ends in it, directly or through ofEntry. An
// id that is handed in is kept as it is, without a comparison with the evidence.
AgentCommandFinding AgentCommandFinding::make(std::optional<std::string> id, Severity severity, Type type,
                                              std::optional<Uuid> grant, std::vector<Uuid> events,
                                              std::vector<Uuid> files, std::vector<Uuid> network,
                                              platform::Date recordedAt, std::string title,
                                              std::string detail, std::string recommendedAction) {
    AgentCommandFinding finding;
    // Must come before the lists are moved into the finding below: the derivation reads all three,
    // and moved-from lists would leave the evidence out of the id.
    finding.id = id ? std::move(*id) : identifier(type, grant, events, files, network, recordedAt);
    finding.severity = severity;
    finding.type = type;
    finding.agentJITGrantID = grant;
    finding.evidenceEventIDs = std::move(events);
    finding.fileEvidenceEventIDs = std::move(files);
    finding.networkEvidenceRecordIDs = std::move(network);
    finding.recordedAt = recordedAt;
    finding.title = std::move(title);
    finding.detail = std::move(detail);
    finding.recommendedAction = std::move(recommendedAction);
    return finding;
}

AgentCommandFinding AgentCommandFinding::commandAfterGrantEnded(const AgentCommandEvent& event, Uuid grant) {
    return ofCommand(Type::commandAfterGrantEnded, event, grant);
}
AgentCommandFinding AgentCommandFinding::processOnlyCapture(const AgentCommandEvent& event, Uuid grant) {
    return ofCommand(Type::processOnlyCapture, event, grant);
}
AgentCommandFinding AgentCommandFinding::deniedDirectSecretRead(const AgentCommandEvent& event, Uuid grant) {
    return ofCommand(Type::deniedDirectSecretRead, event, grant);
}
AgentCommandFinding AgentCommandFinding::deniedDirectSecretRead(const BridgeAuditRecord& record, Uuid grant) {
    // Works on a copy of the catalogue's entry and changes the detail alone, so severity, title
    // and action stay those of the overload for command events.
    Entry entry = catalogue(Type::deniedDirectSecretRead);
    entry.detail = "An audit record shows a direct Quorvel secret-read command for this agent access.";
    // The audit record is not listed as evidence. The id therefore rests on the type, the grant
    // and the record's time in whole seconds, with nothing between the last two colons.
    return ofEntry(Type::deniedDirectSecretRead, entry, grant, {}, {}, record.timestamp);
}
AgentCommandFinding AgentCommandFinding::possibleEnvironmentExposure(const AgentCommandEvent& event,
                                                                     Uuid grant) {
    return ofCommand(Type::possibleEnvironmentExposure, event, grant);
}
AgentCommandFinding AgentCommandFinding::processFallbackUsed(const AgentCommandEvent& event, Uuid grant) {
    return ofCommand(Type::processFallbackUsed, event, grant);
}
AgentCommandFinding AgentCommandFinding::injectedTreeCapture(const AgentCommandEvent& event, Uuid grant) {
    return ofCommand(Type::injectedTreeCapture, event, grant);
}

AgentCommandFinding AgentCommandFinding::mediatedResponse(const AgentCommandEvent& event, Uuid grant) {
    // An event that does not say whether the action was prevented counts as not prevented, so the
    // texts make no claim that the event does not support.
    const bool prevented = event.responsePreventedAction.value_or(false);
    // A missing outcome is treated as the warn outcome, which keeps the severity at review.
    const AgentLeakResponseOutcome outcome = event.responseOutcome.value_or(AgentLeakResponseOutcome::warn);
    // Three choices are made independently: the outcome sets the severity, the prevented flag sets
    // title and detail, and revokeAndDeny alone changes the recommended action. An event with
    // revokeAndDeny that was not prevented becomes a warning titled "Mediated tool risk observed"
    // that asks for a review of the incident.
    const Entry entry{
        outcome == AgentLeakResponseOutcome::warn ? Severity::review : Severity::warning,
        prevented ? "Mediated tool action stopped" : "Mediated tool risk observed",
        prevented ? "Quorvel's pre-tool hook stopped or held a matching action before it ran."
                  : "Quorvel recorded a matching action without claiming it was prevented.",
        outcome == AgentLeakResponseOutcome::revokeAndDeny
            ? "Review the incident before creating new agent authority."
            : "Review the tool action and workspace response mode.",
    };
    return ofEntry(Type::mediatedResponse, entry, grant, {event.id}, {}, event.recordedAt);
}

AgentCommandFinding AgentCommandFinding::sensitiveFileActivity(const AgentFileActivityEvent& event,
                                                               Uuid grant) {
    return ofFile(Type::sensitiveFileActivity, event, grant);
}
AgentCommandFinding AgentCommandFinding::outsideWorkspaceFileActivity(const AgentFileActivityEvent& event,
                                                                      Uuid grant) {
    return ofFile(Type::outsideWorkspaceFileActivity, event, grant);
}
AgentCommandFinding AgentCommandFinding::networkAfterGrantEnded(const AgentNetworkActivityRecord& record,
                                                                Uuid grant) {
    return ofRecord(Type::networkAfterGrantEnded, record, grant);
}
AgentCommandFinding AgentCommandFinding::potentialCleartextNetwork(const AgentNetworkActivityRecord& record,
                                                                   Uuid grant) {
    return ofRecord(Type::potentialCleartextNetwork, record, grant);
}
AgentCommandFinding
AgentCommandFinding::networkDescendantSurvived(const AgentNetworkActivityRunSnapshot& snapshot, Uuid grant) {
    // Dated by the end of the run, or by the snapshot's last update while no end is recorded. Once
    // an end is known, the date and with it the id can change.
    return ofSnapshot(Type::networkDescendantSurvived, snapshot, grant,
                      snapshot.endedAt.value_or(snapshot.updatedAt));
}
AgentCommandFinding
AgentCommandFinding::networkInspectionUnavailable(const AgentNetworkActivityRunSnapshot& snapshot,
                                                  Uuid grant) {
    // Uses the last update even when the run has ended, so a snapshot updated later gives a
    // finding with a later date and another id.
    return ofSnapshot(Type::networkInspectionUnavailable, snapshot, grant, snapshot.updatedAt);
}
AgentCommandFinding
AgentCommandFinding::networkInspectionPartial(const AgentNetworkActivityRunSnapshot& snapshot, Uuid grant) {
    return ofSnapshot(Type::networkInspectionPartial, snapshot, grant, snapshot.updatedAt);
}

AgentCommandFinding AgentCommandFinding::secretFileScrubbed(const AgentFileActivityEvent& event, Uuid grant) {
    return ofFile(Type::secretFileScrubbed, event, grant);
}
AgentCommandFinding AgentCommandFinding::secretDetectedInFile(const AgentFileActivityEvent& event,
                                                              Uuid grant) {
    return ofFile(Type::secretDetectedInFile, event, grant);
}
AgentCommandFinding AgentCommandFinding::secretFileInspectionIncomplete(const AgentFileActivityEvent& event,
                                                                        Uuid grant) {
    return ofFile(Type::secretFileInspectionIncomplete, event, grant);
}
AgentCommandFinding AgentCommandFinding::secretFileCleanupIncomplete(const AgentFileActivityEvent& event,
                                                                     Uuid grant) {
    return ofFile(Type::secretFileCleanupIncomplete, event, grant);
}

// Goes straight to make because its texts are put together at run time, and an Entry would only
// hold views of the temporary strings. The sub-agent type appears in the texts but not in the id:
// two types reported with the same grant, events and second get the same id.
AgentCommandFinding AgentCommandFinding::usedByUnapprovedSubagentType(const std::string& subAgentType,
                                                                      Uuid grant, std::vector<Uuid> eventIDs,
                                                                      platform::Date firstSeen) {
    return make(
        std::nullopt, Severity::info, Type::usedByUnapprovedSubagentType, grant, std::move(eventIDs), {}, {},
        firstSeen, "Used by a sub-agent type not present at approval (`" + subAgentType + "`)",
        "A later read or command used sub-agent type " + subAgentType +
            ", which was not the type reported when this grant was approved. Display only; the grant is "
            "unchanged.",
        "Use this as investigation context. It does not revoke or narrow the grant.");
}

// Orders by time at full precision and then by id, compared as plain text. The second key gives
// findings of the same moment a fixed order that does not depend on how they were gathered. Equal
// findings compare false both ways, as sorting algorithms require.
bool AgentCommandFinding::isOrderedBefore(const AgentCommandFinding& a, const AgentCommandFinding& b) {
    if (a.recordedAt != b.recordedAt) {
        return a.recordedAt < b.recordedAt;
    }
    return a.id < b.id;
}

json::Json AgentCommandFinding::toJson() const {
    return record_fields::encode(*this, agent_command_finding_fields::finding);
}

AgentCommandFinding AgentCommandFinding::fromJson(const json::Json& in) {
    return record_fields::decode<AgentCommandFinding>(in, "agent command finding",
                                                      agent_command_finding_fields::finding);
}

AgentCommandFindingSummary::AgentCommandFindingSummary(const std::vector<AgentCommandFinding>& findings) {
    for (const AgentCommandFinding& finding : findings) {
        switch (finding.severity) {
        case Severity::info:
            ++infoCount;
            break;
        case Severity::review:
            ++reviewCount;
            break;
        case Severity::warning:
            ++warningCount;
            break;
        }
    }
    // Taken from the list's size and not summed from the three counters, so it covers every
    // finding whatever its severity.
    totalCount = static_cast<std::int64_t>(findings.size());
}

json::Json AgentCommandFindingSummary::toJson() const {
    return record_fields::encode(*this, agent_command_finding_fields::summary);
}

// Takes the counts as they were stored; no findings are at hand here to count again.
AgentCommandFindingSummary AgentCommandFindingSummary::fromJson(const json::Json& in) {
    return record_fields::decode<AgentCommandFindingSummary>(in, "agent command finding summary",
                                                             agent_command_finding_fields::summary);
}

// Splits at spaces, tabs and line feeds, and a run of them yields no empty tokens. Quotes mean
// nothing to it: echo "a b" gives three tokens, echo, "a and b", with the quote characters kept.
// Empty or blank text gives an empty list.
std::vector<std::string> commandTokens(std::string_view text) {
    std::vector<std::string> tokens;
    // Checked once for the whole text, so that plain ASCII commands can do without the search for
    // grapheme clusters.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string current;
    std::size_t offset = 0;
    while (offset < text.size()) {
        // ASCII text has only one cluster longer than a byte: CR LF.
        std::size_t length = 1;
        if (!ascii) {
            // Taking whole clusters means that a space followed by a combining mark is not equal
            // to a bare space and stays in its token. The loop advances by this length, so it has
            // to be at least 1 for the loop to end.
            length = platform::text::graphemePrefixLength(text.substr(offset), 1);
        } else if (text[offset] == '\r' && offset + 1 < text.size() && text[offset + 1] == '\n') {
            length = 2;
        }
        const std::string_view character = text.substr(offset, length);
        offset += length;
        // Compares the whole character. A CR LF pair is one character of two bytes and equals none
        // of the three, so "a", CR LF, "b" comes out as a single token with the line break inside,
        // whereas a lone line feed separates.
        if (character == " " || character == "\t" || character == "\n") {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
                // A moved-from string is valid but its content is unspecified, so it is emptied
                // before the next token is collected.
                current.clear();
            }
            continue;
        }
        current += character;
    }
    // The last token has no separator after it to push it out of the loop.
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

} // namespace quorvel
