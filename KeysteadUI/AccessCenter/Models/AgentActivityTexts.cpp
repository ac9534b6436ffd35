/*
 * Turns recorded commands, flags, file events, network records and process tree nodes into the
 * labels, symbol names and colours a card can show. The functions are free, work from their
 * arguments and keep no state between calls, so they can be called in any order. The command texts
 * build on one another: the full text feeds the title, the title decides what the arguments text
 * leaves out, and the summary and report combine these with source and status. Texts with relative
 * times take the current moment from the caller, so rows given the same moment agree with each
 * other.
 */
#include "KeysteadUI/AccessCenter/Models/AgentActivityTexts.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvel {

namespace {

// Joins without quoting, so the arguments "echo" and "a b" read as "echo a b". The result is for
// display and cannot be split back into the same arguments.
std::string joinedWithBlanks(const std::vector<std::string>& pieces) {
    return platform::text::joined(pieces, " ");
}

// Splits at the blank character alone and drops empty pieces, so "ls   -la" gives two pieces.
// Quotes have no meaning here: a quoted phrase with a blank inside becomes several pieces. Empty
// or all-blank text gives no pieces, which callers must check before taking the first.
std::vector<std::string> blankSeparatedPieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (const auto piece : platform::text::components(text, ' ')) {
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
    }
    return pieces;
}

// The last component of a file path: what follows the last "/" once
// trailing slashes are gone; "/" itself for the root.
std::string commandFileName(std::string_view path) {
    // Stopping at one character keeps the root: "///" shrinks to "/", while "/usr/bin/" becomes
    // "/usr/bin" and then yields "bin".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Serves commandArgumentsText once it has found the argument list empty, which is why, unlike
// commandFullText, it goes from the command line straight to the executable.
std::string textForPieces(const AgentCommandEvent& event) {
    if (event.command) {
        return *event.command;
    }
    if (event.executable) {
        return *event.executable;
    }
    return "command";
}

} // namespace

// The recorded command line wins over the argument list, and that over the executable. A command
// that is set but empty still wins, so the result can be empty.
std::string commandFullText(const AgentCommandEvent& event) {
    if (event.command) {
        return *event.command;
    }
    if (!event.arguments.empty()) {
        return joinedWithBlanks(event.arguments);
    }
    return event.executable.value_or("command");
}

// Prefers the executable's file name, so "/usr/bin/git" is titled "git". An unset or empty
// executable falls back to the first piece of the full text, again cut to its file name. When that
// text holds nothing but blanks it is returned as it stands.
std::string commandTitleText(const AgentCommandEvent& event) {
    if (event.executable && !event.executable->empty()) {
        return commandFileName(*event.executable);
    }
    const std::string source = commandFullText(event);
    const auto pieces = blankSeparatedPieces(source);
    return pieces.empty() ? source : commandFileName(pieces.front());
}

std::string commandArgumentsText(const AgentCommandEvent& event) {
    auto pieces = event.arguments.empty() ? blankSeparatedPieces(textForPieces(event)) : event.arguments;
    // The first piece goes only when it names the same program as the title. With executable
    // "/usr/bin/git", the arguments "git status" become "status"; with executable "/bin/sh" and
    // command "ls -la", "ls" differs from "sh" and the whole line stays. An event with neither
    // command nor executable has "command" as both title and piece, which leaves an empty text.
    if (!pieces.empty() && commandFileName(pieces.front()) == commandTitleText(event)) {
        pieces.erase(pieces.begin());
    }
    return joinedWithBlanks(pieces);
}

std::string commandSourceLabel(AgentCommandCaptureSource source) {
    switch (source) {
    case AgentCommandCaptureSource::hook:
        return "Hook";
    case AgentCommandCaptureSource::process:
        return "Process";
    case AgentCommandCaptureSource::injectedTree:
        return "Injected tree";
    case AgentCommandCaptureSource::mcpProxy:
        return "MCP proxy";
    }
    // Reached only by a value outside the named sources. The switch has no default label, so a
    // compiler that checks enum switches can point out a newly added source; the other enum
    // switches here follow the same pattern.
    return "Hook";
}

std::string commandSourceSymbol(AgentCommandCaptureSource source) {
    switch (source) {
    case AgentCommandCaptureSource::hook:
        return "link";
    case AgentCommandCaptureSource::process:
        return "waveform.path.ecg";
    case AgentCommandCaptureSource::injectedTree:
        return "arrow.triangle.branch";
    case AgentCommandCaptureSource::mcpProxy:
        return "point.3.connected.trianglepath.dotted";
    }
    return "link";
}

std::string commandStatusText(const AgentCommandEvent& event) {
    // An MCP outcome takes precedence over an exit status. commandStatusColor tests in the same
    // order, so change both together or the words and the colour will disagree.
    if (event.mcpProxyOutcome) {
        return mcpCallOutcomeText(event);
    }
    if (!event.exitStatus) {
        return "Status unknown";
    }
    return "Exit " + std::to_string(*event.exitStatus);
}

ColorToken commandStatusColor(const AgentCommandEvent& event) {
    if (event.mcpProxyOutcome) {
        switch (*event.mcpProxyOutcome) {
        case MCPProxyCallOutcome::started:
        case MCPProxyCallOutcome::childStarted:
            return ColorToken::textSecondary;
        case MCPProxyCallOutcome::succeeded:
            return ColorToken::success;
        case MCPProxyCallOutcome::denied:
        case MCPProxyCallOutcome::busy:
        case MCPProxyCallOutcome::childExited:
            return ColorToken::warning;
        case MCPProxyCallOutcome::mcpError:
        case MCPProxyCallOutcome::timedOut:
        case MCPProxyCallOutcome::cancelled:
        case MCPProxyCallOutcome::upstreamUnavailable:
            return ColorToken::destructive;
        }
    }
    // A missing exit status means the result is not known, not that the command failed, so it gets
    // the neutral colour rather than the one for failure.
    if (!event.exitStatus) {
        return ColorToken::textSecondary;
    }
    return *event.exitStatus == 0 ? ColorToken::success : ColorToken::destructive;
}

std::string commandAttributionLabel(const AgentCommandEvent& event) {
    return AgentAttributionPresentation::clientAndAgentTypeLabel(event.agentPlatform, event.agentType,
                                                                 event.executable.value_or("command"));
}

std::string commandSummaryText(const AgentCommandEvent& event) {
    return commandFullText(event) + ", " + commandSourceLabel(event.captureSource) + ", " +
           commandStatusText(event);
}

// Builds a plain text report, one entry to a line. The path line appears only with a known working
// directory, and the findings section only when the caller passes findings, which are listed in
// the order given.
std::string commandReportText(const AgentCommandEvent& event,
                              const std::vector<AgentCommandFinding>& findings) {
    std::vector<std::string> lines{
        "Agent: " + commandAttributionLabel(event),
        "Time: " + activityCardTime(event.recordedAt),
        "Source: " + commandSourceLabel(event.captureSource),
        "Status: " + commandStatusText(event),
    };
    if (event.workingDirectory) {
        lines.push_back("Path: " + *event.workingDirectory);
    }
    // The heading stands on its own line, so the command text starts at the beginning of the next
    // one.
    lines.emplace_back("Command:");
    lines.push_back(commandFullText(event));
    if (!findings.empty()) {
        lines.emplace_back("Findings:");
        for (const auto& finding : findings) {
            lines.push_back(findingSeverityLabel(finding));
        }
    }
    return platform::text::joined(lines, "\n");
}

std::string findingSeverityLabel(const AgentCommandFinding& finding) {
    std::string word = "Info";
    if (finding.severity == AgentCommandFindingSeverity::review) {
        word = "Review";
    } else if (finding.severity == AgentCommandFindingSeverity::warning) {
        word = "Warning";
    }
    // A severity other than review or warning keeps the starting word, as in "Info: " before the
    // title.
    return word + ": " + finding.title;
}

std::string findingSeveritySymbol(AgentCommandFindingSeverity severity) {
    switch (severity) {
    case AgentCommandFindingSeverity::info:
        return "info.circle";
    case AgentCommandFindingSeverity::review:
        return "flag";
    case AgentCommandFindingSeverity::warning:
        return "exclamationmark.triangle";
    }
    return "info.circle";
}

ColorToken findingSeverityColorToken(AgentCommandFindingSeverity severity) {
    switch (severity) {
    case AgentCommandFindingSeverity::info:
        return ColorToken::textSecondary;
    case AgentCommandFindingSeverity::review:
        return ColorToken::brand;
    case AgentCommandFindingSeverity::warning:
        return ColorToken::warning;
    }
    return ColorToken::textSecondary;
}

std::string fileActivityActionTitle(AgentFileActivityAction action) {
    switch (action) {
    case AgentFileActivityAction::read:
        return "Read";
    case AgentFileActivityAction::list:
        return "List";
    case AgentFileActivityAction::search:
        return "Search";
    case AgentFileActivityAction::create:
        return "Create";
    case AgentFileActivityAction::modify:
        return "Modify";
    case AgentFileActivityAction::delete_:
        return "Delete";
    case AgentFileActivityAction::execute:
        return "Execute";
    }
    return "Read";
}

std::string fileActivityKindSymbol(AgentFileActivityKind kind) {
    switch (kind) {
    case AgentFileActivityKind::file:
        return "doc.text";
    case AgentFileActivityKind::directory:
        return "folder";
    case AgentFileActivityKind::unknown:
        return "questionmark.square";
    }
    return "questionmark.square";
}

std::string fileActivitySourceLabel(AgentFileActivitySource source) {
    switch (source) {
    case AgentFileActivitySource::hook:
        return "Hook";
    case AgentFileActivitySource::workspaceDiff:
        return "Workspace diff";
    case AgentFileActivitySource::command:
        return "Command";
    case AgentFileActivitySource::injectedExec:
        return "Injected exec";
    }
    return "Hook";
}

std::string fileActivityStatusLabel(AgentFileActivityStatus status) {
    switch (status) {
    case AgentFileActivityStatus::requested:
        return "Requested";
    case AgentFileActivityStatus::succeeded:
        return "Succeeded";
    case AgentFileActivityStatus::failed:
        return "Failed";
    case AgentFileActivityStatus::denied:
        return "Denied";
    case AgentFileActivityStatus::inferred:
        return "Inferred";
    }
    return "Requested";
}

ColorToken fileActivityStatusColor(AgentFileActivityStatus status) {
    switch (status) {
    case AgentFileActivityStatus::succeeded:
        return ColorToken::success;
    case AgentFileActivityStatus::failed:
    case AgentFileActivityStatus::denied:
        return ColorToken::destructive;
    case AgentFileActivityStatus::requested:
    case AgentFileActivityStatus::inferred:
        return ColorToken::textSecondary;
    }
    return ColorToken::textSecondary;
}

std::string fileActivityConfidenceLabel(AgentFileActivityConfidence confidence) {
    switch (confidence) {
    case AgentFileActivityConfidence::direct:
        return "Direct";
    case AgentFileActivityConfidence::confirmed:
        return "Confirmed";
    case AgentFileActivityConfidence::inferred:
        return "Inferred confidence";
    case AgentFileActivityConfidence::fallback:
        return "Fallback";
    }
    return "Direct";
}

// Prefers the path relative to the workspace. It hands out a reference instead of a copy, so the
// event must outlive every use of the result.
const std::string& fileActivityDisplayPath(const AgentFileActivityEvent& event) {
    return event.workspaceRelativePath ? *event.workspaceRelativePath : event.path.str();
}

std::string destinationZoneLabel(AgentNetworkDestinationZone zone) {
    switch (zone) {
    case AgentNetworkDestinationZone::loopback:
        return "Loopback";
    case AgentNetworkDestinationZone::privateNetwork:
        return "Private network";
    case AgentNetworkDestinationZone::publicInternet:
        return "Public internet";
    case AgentNetworkDestinationZone::unknown:
        return "Unknown destination";
    }
    return "Unknown destination";
}

std::string networkProtocolText(AgentNetworkProtocol protocol) {
    return protocol == AgentNetworkProtocol::udp ? "UDP" : "TCP";
}

std::string networkEndpointText(const AgentNetworkActivityRecord& record) {
    return record.remoteAddress + ":" + std::to_string(record.remotePort);
}

std::string networkProcessText(const std::optional<std::string>& executable, std::int32_t pid) {
    return executable.value_or("unknown process") + " · pid " + std::to_string(pid);
}

// Counts in steps of 1000, not 1024. Zero, one and anything below 1000 have wordings of their own,
// so the scaling below starts at one kilobyte or more.
std::string fileStyleByteCount(std::uint64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    // Kilobytes whole, megabytes to one place, larger units to two; places
    // that round to zero are left out ("2 KB", "1.5 MB", "3 GB").
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // The limit is 999.5 rather than 1000 because kilobytes are rounded to whole numbers: 999,500
    // bytes would otherwise print as "1000 KB" and now become "1 MB", while 999,499 stay "999 KB".
    // The second condition keeps the index inside the table.
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    const int places = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string number = text;
    // Zeros may be stripped only after a decimal point; without this test "100" would shrink to
    // "1". With it, "1.50" becomes "1.5", and "3.00" becomes "3." and then "3". The point itself
    // ends the loop, so the text never runs empty.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    return number + " " + units[unit];
}

std::string networkTrafficText(const AgentNetworkActivityRecord& record) {
    const auto amount = [](const std::optional<std::uint64_t>& count) {
        // A count that was not recorded is kept apart from a recorded zero, which reads "Zero KB".
        // With 1,500,000 bytes sent and no received count the line is "Sent 1.5 MB · Received
        // Unavailable".
        if (!count) {
            return std::string("Unavailable");
        }
        // Counts above the largest signed 64-bit value are capped there, so such a count reads
        // "9.22 EB".
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return fileStyleByteCount(std::min(*count, largest));
    };
    return "Sent " + amount(record.sentBytes) + " · Received " + amount(record.receivedBytes);
}

// Draws the branch lines before a row, two columns for each ancestor flag and then the connector.
// Flags true and false on a last sibling give "│ ", two blanks and "└─". The indent comes from the
// number of flags; the depth only tells the root, which has no prefix.
std::string processTreePrefix(const ProcessTreeDisplayNode& row) {
    if (row.node.depth == 0) {
        return {};
    }
    std::string prefix;
    for (const bool continues : row.ancestorContinuations) {
        prefix += continues ? "│ " : "  ";
    }
    prefix += row.isLastSibling ? "└─" : "├─";
    return prefix;
}

std::string processTreeCommandText(const InjectedProcessTreeNode& node) {
    if (!node.arguments.empty()) {
        return joinedWithBlanks(node.arguments);
    }
    return node.executable.value_or("unknown");
}

std::string processTreeDetailText(const InjectedProcessTreeNode& node, platform::Date now) {
    std::vector<std::string> parts{"PID " + std::to_string(node.pid)};
    // Only the fact of an exit is shown, not the status value.
    if (node.exitStatus) {
        parts.emplace_back("Exited");
    }
    parts.push_back("Started " + relativeTimeText(node.firstSeenAt, now));
    // A process whose first and last sightings coincide would show the same time twice, so the
    // second part is left out.
    if (node.lastSeenAt != node.firstSeenAt) {
        parts.push_back("Last seen " + relativeTimeText(node.lastSeenAt, now));
    }
    return platform::text::joined(parts, " · ");
}

std::string processTreeRunTitle(const InjectedProcessTreeRun& run) {
    return run.rootExecutable.value_or("process");
}

// The end time is tested first: a run without one reads "Active" even if it is marked as cut
// short.
std::string processTreeRunStateText(const InjectedProcessTreeRun& run, platform::Date now) {
    if (!run.endedAt) {
        return "Active";
    }
    if (run.cutShort) {
        return "Cut short " + relativeTimeText(run.endedAt, now);
    }
    return "Ended " + relativeTimeText(run.endedAt, now);
}

std::string activityCardTime(platform::Date date) {
    // The letters name the fields wanted, not a fixed layout. In ICU date skeletons "j" stands for
    // the hour in the locale's preferred 12 or 24 hour form.
    return platform::text::formatDate(platform::secondsSince1970(date), "yMMMdjmm");
}

// The name depends on the grant id alone, so repeated exports of one grant get the same name.
std::string agentActivityExportFileName(const platform::Uuid& grantID) {
    return "Quorvel-agent-activity-" + grantID.uppercaseString() + ".json";
}

} // namespace quorvel
