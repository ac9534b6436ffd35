#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AgentCommandEvent;
struct AgentFileActivityEvent;
struct BridgeAuditRecord;
struct AgentNetworkActivityRecord;
struct AgentNetworkActivityRunSnapshot;

enum class AgentCommandFindingSeverity { info, review, warning };

enum class AgentCommandFindingType {
    commandAfterGrantEnded,
    processOnlyCapture,
    deniedDirectSecretRead,
    possibleEnvironmentExposure,
    processFallbackUsed,
    injectedTreeCapture,
    sensitiveFileActivity,
    outsideWorkspaceFileActivity,
    secretFileScrubbed,
    secretDetectedInFile,
    secretFileInspectionIncomplete,
    secretFileCleanupIncomplete,
    mediatedResponse,
    networkAfterGrantEnded,
    networkDescendantSurvived,
    networkInspectionUnavailable,
    networkInspectionPartial,
    potentialCleartextNetwork,
    usedByUnapprovedSubagentType,
};

std::string_view rawValue(AgentCommandFindingSeverity value) noexcept;
std::string_view rawValue(AgentCommandFindingType value) noexcept;
std::optional<AgentCommandFindingSeverity> parseAgentCommandFindingSeverity(std::string_view text) noexcept;
std::optional<AgentCommandFindingType> parseAgentCommandFindingType(std::string_view text) noexcept;

// One investigation flag on what was recorded of a grant. Its id is made
// from the type, the grant, the evidence and the time, so the same evidence
// always gives the same id and a dismissal can be remembered by it.
struct AgentCommandFinding {
    std::string id;
    AgentCommandFindingSeverity severity = AgentCommandFindingSeverity::info;
    AgentCommandFindingType type = AgentCommandFindingType::commandAfterGrantEnded;
    std::optional<platform::Uuid> agentJITGrantID;
    std::vector<platform::Uuid> evidenceEventIDs;
    std::vector<platform::Uuid> fileEvidenceEventIDs;
    std::vector<platform::Uuid> networkEvidenceRecordIDs;
    platform::Date recordedAt{};
    std::string title;
    std::string detail;
    std::string recommendedAction;

    // `id` none: built by `identifier` from the other fields.
    static AgentCommandFinding make(std::optional<std::string> id, AgentCommandFindingSeverity severity,
                                    AgentCommandFindingType type, std::optional<platform::Uuid> grant,
                                    std::vector<platform::Uuid> evidenceEventIDs,
                                    std::vector<platform::Uuid> fileEvidenceEventIDs,
                                    std::vector<platform::Uuid> networkEvidenceRecordIDs,
                                    platform::Date recordedAt, std::string title, std::string detail,
                                    std::string recommendedAction);
    // type:grant-or-"no-grant":first non-empty evidence list:rounded seconds.
    static std::string identifier(AgentCommandFindingType type, const std::optional<platform::Uuid>& grant,
                                  const std::vector<platform::Uuid>& events,
                                  const std::vector<platform::Uuid>& files,
                                  const std::vector<platform::Uuid>& network, platform::Date recordedAt);

    // The catalogue, one constructor per type and evidence form.
    static AgentCommandFinding commandAfterGrantEnded(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding processOnlyCapture(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding deniedDirectSecretRead(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding deniedDirectSecretRead(const BridgeAuditRecord& record, platform::Uuid grant);
    static AgentCommandFinding possibleEnvironmentExposure(const AgentCommandEvent& event,
                                                           platform::Uuid grant);
    static AgentCommandFinding processFallbackUsed(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding injectedTreeCapture(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding mediatedResponse(const AgentCommandEvent& event, platform::Uuid grant);
    static AgentCommandFinding sensitiveFileActivity(const AgentFileActivityEvent& event,
                                                     platform::Uuid grant);
    static AgentCommandFinding outsideWorkspaceFileActivity(const AgentFileActivityEvent& event,
                                                            platform::Uuid grant);
    static AgentCommandFinding secretFileScrubbed(const AgentFileActivityEvent& event, platform::Uuid grant);
    static AgentCommandFinding secretDetectedInFile(const AgentFileActivityEvent& event,
                                                    platform::Uuid grant);
    static AgentCommandFinding secretFileInspectionIncomplete(const AgentFileActivityEvent& event,
                                                              platform::Uuid grant);
    static AgentCommandFinding secretFileCleanupIncomplete(const AgentFileActivityEvent& event,
                                                           platform::Uuid grant);
    static AgentCommandFinding networkAfterGrantEnded(const AgentNetworkActivityRecord& record,
                                                      platform::Uuid grant);
    static AgentCommandFinding potentialCleartextNetwork(const AgentNetworkActivityRecord& record,
                                                         platform::Uuid grant);
    static AgentCommandFinding networkDescendantSurvived(const AgentNetworkActivityRunSnapshot& snapshot,
                                                         platform::Uuid grant);
    static AgentCommandFinding networkInspectionUnavailable(const AgentNetworkActivityRunSnapshot& snapshot,
                                                            platform::Uuid grant);
    static AgentCommandFinding networkInspectionPartial(const AgentNetworkActivityRunSnapshot& snapshot,
                                                        platform::Uuid grant);
    static AgentCommandFinding usedByUnapprovedSubagentType(const std::string& subAgentType,
                                                            platform::Uuid grant,
                                                            std::vector<platform::Uuid> eventIDs,
                                                            platform::Date firstSeen);

    // Oldest first, ties by id.
    static bool isOrderedBefore(const AgentCommandFinding& a, const AgentCommandFinding& b);

    platform::json::Json toJson() const;
    static AgentCommandFinding fromJson(const platform::json::Json& json);
    bool operator==(const AgentCommandFinding&) const = default;
};

struct AgentCommandFindingSummary {
    std::int64_t infoCount = 0;
    std::int64_t reviewCount = 0;
    std::int64_t warningCount = 0;
    std::int64_t totalCount = 0;

    explicit AgentCommandFindingSummary(const std::vector<AgentCommandFinding>& findings);
    AgentCommandFindingSummary() = default;
    platform::json::Json toJson() const;
    static AgentCommandFindingSummary fromJson(const platform::json::Json& json);
    bool operator==(const AgentCommandFindingSummary&) const = default;
};

// The words of a command line between spaces, tabs and line feeds, compared
// as user-perceived characters: a carriage return and line feed together
// stay inside their word, and so does a space carrying a combining mark.
std::vector<std::string> commandTokens(std::string_view text);

} // namespace quorvel
