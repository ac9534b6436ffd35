/*
 * Builds the journal document from plain lists, turns it into JSON and reads it back. The
 * constructor settles the order of events and findings and derives the summary; reading instead
 * fills a default-made object field by field and bypasses those steps. The text export chains the
 * constructor and toJson, working on copies so the caller's lists keep their order.
 */
#include "KeysteadBridge/Findings/AgentCommandHistoryExport.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;

AgentCommandHistoryExport::AgentCommandHistoryExport(std::vector<AgentCommandEvent> events,
                                                     std::vector<AgentCommandFinding> findings,
                                                     std::vector<AgentSessionExportSummary> sessions)
    : events(std::move(events)), findings(std::move(findings)), sessions(std::move(sessions)) {
    // The parameters have the members' names and were moved from above, so this-> is needed here
    // and below: a bare name would reach the emptied parameter. Times 5, 3, 5 come out as 3, 5, 5.
    std::stable_sort(this->events.begin(), this->events.end(),
                     [](const auto& left, const auto& right) { return left.recordedAt < right.recordedAt; });
    std::stable_sort(this->findings.begin(), this->findings.end(), &AgentCommandFinding::isOrderedBefore);
    summary = AgentCommandFindingSummary(this->findings);
}

json::Json AgentCommandHistoryExport::toJson() const {
    json::Json out = json::Json::object();
    const auto array = [](const auto& values) {
        json::Json list = json::Json::array();
        for (const auto& value : values) {
            list.push_back(value.toJson());
        }
        return list;
    };
    out["events"] = array(events);
    out["findings"] = array(findings);
    out["summary"] = summary.toJson();
    out["sessions"] = array(sessions);
    return out;
}

AgentCommandHistoryExport AgentCommandHistoryExport::fromJson(const json::Json& in) {
    json::requireObject(in, "agent command history export");
    AgentCommandHistoryExport out;
    // Order and summary are taken as the document gives them, without sorting or recounting.
    out.events = json::readArrayMember(in, "events", &AgentCommandEvent::fromJson);
    out.findings = json::readArrayMember(in, "findings", &AgentCommandFinding::fromJson);
    out.summary = json::readObjectMember(in, "summary", &AgentCommandFindingSummary::fromJson);
    // A missing list reads the same as an empty one.
    out.sessions = json::readOptionalArrayMember(in, "sessions", &AgentSessionExportSummary::fromJson)
                       .value_or(std::vector<AgentSessionExportSummary>{});
    return out;
}

std::string
AgentCommandHistoryStore::exportHistoryJSON(const std::vector<AgentCommandEvent>& events,
                                            const std::vector<AgentCommandFinding>& findings,
                                            const std::vector<AgentSessionExportSummary>& sessions) {
    return agentJournalExportText(AgentCommandHistoryExport(events, findings, sessions).toJson());
}

} // namespace quorvel
