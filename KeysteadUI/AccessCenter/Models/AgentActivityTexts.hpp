#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ProcessTreeDisplayNode;

// The words the activity pane's rows are made of. Texts that came from an
// agent (commands, paths, host names) are returned as recorded: the pane
// makes them safe for the screen where it lays them out.

// A command event's command line: the command, else the arguments joined
// by blanks, else the executable, else "command".
std::string commandFullText(const AgentCommandEvent& event);
// The program's name, shown bold before the rest of the line.
std::string commandTitleText(const AgentCommandEvent& event);
// The rest of the command line after the program's name; may be empty.
std::string commandArgumentsText(const AgentCommandEvent& event);
std::string commandSourceLabel(AgentCommandCaptureSource source);
std::string commandSourceSymbol(AgentCommandCaptureSource source);
std::string commandStatusText(const AgentCommandEvent& event);
ColorToken commandStatusColor(const AgentCommandEvent& event);
// The client and agent type, else the executable, else "command".
std::string commandAttributionLabel(const AgentCommandEvent& event);
// Full text, source and status joined by ", ".
std::string commandSummaryText(const AgentCommandEvent& event);
// The lines of the card's hover preview, joined by line feeds.
std::string commandReportText(const AgentCommandEvent& event,
                              const std::vector<AgentCommandFinding>& findings);

// "Review: " and the title; with its symbol and colour.
std::string findingSeverityLabel(const AgentCommandFinding& finding);
std::string findingSeveritySymbol(AgentCommandFindingSeverity severity);
ColorToken findingSeverityColorToken(AgentCommandFindingSeverity severity);

// The files tab's words.
std::string fileActivityActionTitle(AgentFileActivityAction action);
std::string fileActivityKindSymbol(AgentFileActivityKind kind);
std::string fileActivitySourceLabel(AgentFileActivitySource source);
std::string fileActivityStatusLabel(AgentFileActivityStatus status);
ColorToken fileActivityStatusColor(AgentFileActivityStatus status);
std::string fileActivityConfidenceLabel(AgentFileActivityConfidence confidence);
// The workspace-relative path when known, else the path.
const std::string& fileActivityDisplayPath(const AgentFileActivityEvent& event);

// The network tab's words.
std::string destinationZoneLabel(AgentNetworkDestinationZone zone);
// "TCP" or "UDP".
std::string networkProtocolText(AgentNetworkProtocol protocol);
// The address, ":" and the port; an IPv6 address without brackets.
std::string networkEndpointText(const AgentNetworkActivityRecord& record);
// The executable (else "unknown process"), " · pid " and the pid.
std::string networkProcessText(const std::optional<std::string>& executable, std::int32_t pid);
// "Sent …" and "Received …", "Unavailable" for a count not taken.
std::string networkTrafficText(const AgentNetworkActivityRecord& record);
// A byte count in decimal units, as file sizes are shown: "Zero KB",
// "1 byte", "512 bytes", "2 KB", "1.5 MB", "2.25 GB".
std::string fileStyleByteCount(std::uint64_t bytes);

// The process tree tab's words.
std::string processTreePrefix(const ProcessTreeDisplayNode& row);
std::string processTreeCommandText(const InjectedProcessTreeNode& node);
std::string processTreeDetailText(const InjectedProcessTreeNode& node, platform::Date now);
std::string processTreeRunTitle(const InjectedProcessTreeRun& run);
std::string processTreeRunStateText(const InjectedProcessTreeRun& run, platform::Date now);

// An absolute time on a card: the medium date and the short time.
std::string activityCardTime(platform::Date date);

// The name the save dialog proposes for a grant's export.
std::string agentActivityExportFileName(const platform::Uuid& grantID);

} // namespace quorvel
