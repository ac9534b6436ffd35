#include "KeysteadBridge/Activity/AgentJournalLines.hpp"

#include "Platform/Files/Json.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace quorvel::agent_journal {

namespace {

using plain::Member;
using plain::NotPlain;
using plain::Scanner;

// An event being read, with the pool its texts come from.
template <class Event>
struct Reading {
    Event& event;
    platform::TextPool& pool;
    // The rest of the second `recordedAt` names, added once the line is
    // read, whichever member came first.
    std::int64_t recordedSubsecond = 0;
};

// Readers of the members by the generic decoder's rules: an optional
// member that is null is absent, as one left out.
template <auto Field>
void sharedText(Scanner& in, auto& reading) {
    if (!in.null()) {
        reading.event.*Field = reading.pool.text(in.textValue());
    }
}
template <auto Field>
void sharedString(Scanner& in, auto& reading) {
    reading.event.*Field = reading.pool.string(in.textValue());
}
template <auto Field>
void date(Scanner& in, auto& reading) {
    reading.event.*Field = in.date();
}
template <auto Field>
void optionalDate(Scanner& in, auto& reading) {
    if (!in.null()) {
        reading.event.*Field = in.date();
    }
}
template <auto Field, auto Parse>
void enumCase(Scanner& in, auto& reading) {
    reading.event.*Field = in.rawValue(Parse);
}
template <auto Field, auto Parse>
void optionalEnumCase(Scanner& in, auto& reading) {
    if (!in.null()) {
        reading.event.*Field = in.rawValue(Parse);
    }
}

template <class Event>
using EventMember = Member<Reading<Event>>;

// The members every agent event begins with.
template <class Event>
constexpr std::array<EventMember<Event>, 10> identityMembers{{
    {"id", true, [](Scanner& in, Reading<Event>& r) { r.event.id = in.uuid(); }},
    {"recordedAt", true, date<&Event::recordedAt>},
    {"recordedAtNanoseconds", false,
     [](Scanner& in, Reading<Event>& r) {
         // Out of range, the generic decoder says why.
         const std::int64_t rest = in.signedInteger();
         if (rest < 0 || rest > 999'999'999) {
             throw NotPlain{};
         }
         r.recordedSubsecond = rest;
     }},
    {"agentPlatform", false, sharedText<&Event::agentPlatform>},
    {"sessionID", false, sharedText<&Event::sessionID>},
    {"turnID", false, sharedText<&Event::turnID>},
    {"agentID", false, sharedText<&Event::agentID>},
    {"agentType", false, sharedText<&Event::agentType>},
    {"toolUseID", false, sharedText<&Event::toolUseID>},
    {"agentJITGrantID", false,
     [](Scanner& in, Reading<Event>& r) {
         if (!in.null()) {
             r.event.agentJITGrantID = in.uuid();
         }
     }},
}};

template <class Record, std::size_t First, std::size_t Second>
constexpr std::array<Member<Record>, First + Second>
joined(const std::array<Member<Record>, First>& first, const std::array<Member<Record>, Second>& second) {
    std::array<Member<Record>, First + Second> out{};
    for (std::size_t index = 0; index < First; ++index) {
        out[index] = first[index];
    }
    for (std::size_t index = 0; index < Second; ++index) {
        out[First + index] = second[index];
    }
    return out;
}

using File = AgentFileActivityEvent;
constexpr auto fileActivityMembers = plain::byKey(
    joined(identityMembers<File>,
           std::array<EventMember<File>, 11>{{
               {"captureSource", true, enumCase<&File::captureSource, &parseAgentFileActivitySource>},
               {"workingDirectory", false, sharedText<&File::workingDirectory>},
               {"terminalSessionScope", false, sharedText<&File::terminalSessionScope>},
               {"workspaceRoot", false, sharedText<&File::workspaceRoot>},
               {"path", true, sharedString<&File::path>},
               {"workspaceRelativePath", false, sharedText<&File::workspaceRelativePath>},
               {"kind", true, enumCase<&File::kind, &parseAgentFileActivityKind>},
               {"action", true, enumCase<&File::action, &parseAgentFileActivityAction>},
               {"status", true, enumCase<&File::status, &parseAgentFileActivityStatus>},
               {"confidence", true, enumCase<&File::confidence, &parseAgentFileActivityConfidence>},
               {"detail", false, sharedText<&File::detail>},
           }}));

using Command = AgentCommandEvent;
constexpr auto commandMembers =
    plain::byKey(joined(identityMembers<Command>, std::array<EventMember<Command>, 18>{{
                                                      {"hookEventName", false,
                                                       sharedText<&Command::hookEventName>},
                                                      {"captureSource", true,
                                                       enumCase<&Command::captureSource,
                                                                &parseAgentCommandCaptureSource>},
                                                      {"contextExpiresAt", false,
                                                       optionalDate<&Command::contextExpiresAt>},
                                                      {"workingDirectory", false,
                                                       sharedText<&Command::workingDirectory>},
                                                      {"terminalSessionScope", false,
                                                       sharedText<&Command::terminalSessionScope>},
                                                      {"processIdentifier", false,
                                                       sharedText<&Command::processIdentifier>},
                                                      {"executable", false, sharedText<&Command::executable>},
                                                      {"arguments", true,
                                                       [](Scanner& in, Reading<Command>& r) {
                                                           in.strings(r.event.arguments);
                                                       }},
                                                      {"command", false, sharedText<&Command::command>},
                                                      {"exitStatus", false,
                                                       [](Scanner& in, Reading<Command>& r) {
                                                           if (in.null()) {
                                                               return;
                                                           }
                                                           const std::int64_t status = in.signedInteger();
                                                           if (status <
                                                                   std::numeric_limits<std::int32_t>::min() ||
                                                               status >
                                                                   std::numeric_limits<std::int32_t>::max()) {
                                                               throw NotPlain{};
                                                           }
                                                           r.event.exitStatus =
                                                               static_cast<std::int32_t>(status);
                                                       }},
                                                      {"mcpProxyOutcome", false,
                                                       optionalEnumCase<&Command::mcpProxyOutcome,
                                                                        &parseMCPProxyCallOutcome>},
                                                      {"mcpProxyErrorCode", false,
                                                       sharedText<&Command::mcpProxyErrorCode>},
                                                      {"mcpProxyStage", false,
                                                       optionalEnumCase<&Command::mcpProxyStage,
                                                                        &parseMCPProxyCallStage>},
                                                      {"mcpProxyGrantIDs", false,
                                                       [](Scanner& in, Reading<Command>& r) {
                                                           if (in.null()) {
                                                               return;
                                                           }
                                                           std::vector<platform::Uuid>& grants =
                                                               r.event.mcpProxyGrantIDs.emplace();
                                                           in.elements([&] { grants.push_back(in.uuid()); });
                                                       }},
                                                      {"mcpProxyChildExitReason", false,
                                                       optionalEnumCase<&Command::mcpProxyChildExitReason,
                                                                        &parseMCPProxyChildExitReason>},
                                                      {"responseOutcome", false,
                                                       optionalEnumCase<&Command::responseOutcome,
                                                                        &parseAgentLeakResponseOutcome>},
                                                      {"responseEvidence", false,
                                                       optionalEnumCase<&Command::responseEvidence,
                                                                        &parseAgentLeakEvidence>},
                                                      {"responsePreventedAction", false,
                                                       [](Scanner& in, Reading<Command>& r) {
                                                           if (!in.null()) {
                                                               r.event.responsePreventedAction = in.boolean();
                                                           }
                                                       }},
                                                  }}));

// The lineage journal holds a few hundred records of plain texts: no pool.
using Lineage = AgentLineageRecord;
template <auto Field>
void lineageText(Scanner& in, Lineage& record) {
    if (!in.null()) {
        in.string((record.*Field).emplace());
    }
}
template <auto Field>
void lineageDate(Scanner& in, Lineage& record) {
    if (!in.null()) {
        record.*Field = in.date();
    }
}
constexpr auto lineageMembers = plain::byKey<Lineage, 10>({{
    {"id", true, plain::identifier},
    {"kind", true, plain::text<&Lineage::kind>},
    {"platform", false, lineageText<&Lineage::platform>},
    {"sessionID", false, lineageText<&Lineage::sessionID>},
    {"agentID", false, lineageText<&Lineage::agentID>},
    {"agentType", false, lineageText<&Lineage::agentType>},
    {"workingDirectory", false, lineageText<&Lineage::workingDirectory>},
    {"startedAt", false, lineageDate<&Lineage::startedAt>},
    {"endedAt", false, lineageDate<&Lineage::endedAt>},
    {"expiresAt", true, plain::date<&Lineage::expiresAt>},
}});

// Reads the line into `event`, which it may leave part read when it gives
// up.
template <class Event, std::size_t Count>
bool readEventInto(std::string_view line, LineReading& reading,
                   const std::array<EventMember<Event>, Count>& members, Event& event) {
    try {
        Scanner& in = reading.scanner;
        in.restart(line);
        Reading<Event> into{event, reading.pool};
        plain::readRecord(in, into, members);
        in.finish();
        event.recordedAt += std::chrono::duration_cast<platform::Date::duration>(
            std::chrono::nanoseconds(into.recordedSubsecond));
        return true;
    } catch (const NotPlain&) {
        return false;
    }
}

template <class Event, std::size_t Count>
std::optional<Event> readEvent(std::string_view line, LineReading& reading,
                               const std::array<EventMember<Event>, Count>& members) {
    Event event;
    if (!readEventInto(line, reading, members, event)) {
        return std::nullopt;
    }
    return event;
}

// The event read directly into its place, or the generic decoder's of the
// line put there.
template <class Event, std::size_t Count>
void decodeEventInto(std::string_view line, LineReading& reading,
                     const std::array<EventMember<Event>, Count>& members, Event& event) {
    if (!readEventInto(line, reading, members, event)) {
        event = Event::fromJson(platform::json::parse(line));
        event.shareTexts(reading.pool);
    }
}

} // namespace

std::optional<AgentFileActivityEvent> readFileActivityLineDirectly(std::string_view line,
                                                                   LineReading& reading) {
    return readEvent(line, reading, fileActivityMembers);
}

std::optional<AgentCommandEvent> readCommandLineDirectly(std::string_view line, LineReading& reading) {
    return readEvent(line, reading, commandMembers);
}

std::optional<AgentLineageRecord> readLineageLineDirectly(std::string_view line) {
    try {
        Scanner in(line);
        AgentLineageRecord record;
        plain::readRecord(in, record, lineageMembers);
        in.finish();
        return record;
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

void decodeFileActivityLine(std::string_view line, LineReading& reading, AgentFileActivityEvent& event) {
    decodeEventInto(line, reading, fileActivityMembers, event);
}

AgentCommandEvent decodeCommandLine(std::string_view line, LineReading& reading) {
    AgentCommandEvent event;
    decodeEventInto(line, reading, commandMembers, event);
    return event;
}

AgentLineageRecord decodeLineageLine(std::string_view line) {
    if (std::optional<AgentLineageRecord> record = readLineageLineDirectly(line)) {
        return std::move(*record);
    }
    return AgentLineageRecord::fromJson(platform::json::parse(line));
}

} // namespace quorvel::agent_journal
