/*
 * Turns one client's MCP server entry into its card, and turns the choices made in the two sheets
 * into management requests. The functions keep no state and change nothing on disk: they compute
 * values from their arguments. The finding's status and wrap eligibility decide which actions the
 * card offers. The request builders work from the entry's workspace path and server name, and a
 * request either points at the finding by id or spells the details out. Declarations precede the
 * wrap in the returned list.
 */
#include "KeysteadUI/AccessCenter/Models/MCPClientEntrySheets.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;
using Status = MCPClientServerAdmissionStatus;
using Mode = PendingMCPWorkspaceDeclare::Mode;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// status added later; the final return covers only values outside the enumeration.
std::string statusText(const MCPClientServerFinding& finding) {
    switch (finding.status) {
    case Status::admittedWrapped:
        return "Protected: starts through the Quorvel MCP proxy";
    case Status::directBypass:
        return "Declared, but starts directly and bypasses the proxy";
    case Status::unadmitted:
        return "Not declared in a workspace";
    case Status::skipped:
        return "Cannot be read: " + finding.commandLabel;
    case Status::disabled:
        return "Switched off in the client";
    }
    return {};
}

// Unadmitted, skipped and disabled entries share the secondary colour, and through the default so
// does any status added later.
ColorToken statusColor(Status status) {
    switch (status) {
    case Status::admittedWrapped:
        return ColorToken::success;
    case Status::directBypass:
        return ColorToken::warning;
    default:
        return ColorToken::textSecondary;
    }
}

// Splits the argument box into one argument per line, trims each and drops blank lines. Spaces
// inside a line stay, so "--dir my files\r\n\n -v" gives the two arguments "--dir my files" and
// "-v".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further newline find returns npos, which min turns into the text's size, so an
        // unterminated last line is still taken.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            found.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        }
        // After the last line this is one past the size, which ends the loop.
        start = end + 1;
    }
    return found;
}

// A command of nothing but whitespace becomes empty, which mcpDeclareRequests takes as no launch
// at all.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// As MCP Manager names a workspace and a declared server.
std::string workspaceIDOf(const std::string& path) {
    // The id depends on the exact spelling: "/w" and "/w/" hash differently, so pass the path in
    // the form used elsewhere for that workspace.
    return sha256Hex(path);
}

// The name an entry was declared under wins over the client's own name for it, because wrap and
// unwrap ids are built from the declared name.
std::string upstreamNameOf(const MCPClientServerFinding& finding) {
    return finding.declaredUpstreamName.value_or(finding.serverName);
}

} // namespace

// Works on the text alone, without touching the disk or resolving links. With home "/home/u",
// "~/a/../b" becomes "/home/u/b". A bare "~" and relative labels count as no workspace.
std::optional<std::string> mcpEntryWorkspacePath(const MCPClientServerFinding& finding,
                                                 const std::string& home) {
    const auto& label = finding.workspacePathLabel;
    if (!label || label->empty() || *label == "~") {
        return std::nullopt;
    }
    if (label->starts_with("~/")) {
        // Both characters of "~/" must go: a remainder starting with a slash would be an absolute
        // path and replace home instead of extending it.
        return (fs::path(home) / label->substr(2)).lexically_normal().string();
    }
    if (!label->starts_with('/')) {
        return std::nullopt;
    }
    return fs::path(*label).lexically_normal().string();
}

CardDescription mcpClientEntryCard(const MCPClientServerFinding& finding, bool hasManualSetup) {
    CardDescription card;
    card.id = std::string(mcpEntryCardPrefix) + finding.id();
    card.symbol = "point.3.connected.trianglepath.dotted";
    card.symbolColor = statusColor(finding.status);
    card.title = std::string(displayName(finding.source)) + " · " + finding.serverName;
    card.subtitle = statusText(finding);
    card.subtitleColor = statusColor(finding.status);
    card.detailLines.push_back("File: " + finding.configPathLabel);
    card.detailLines.push_back("Workspace: " + finding.workspacePathLabel.value_or("none"));
    if (finding.wrapCommand) {
        std::string launch = "Launch: " + *finding.wrapCommand;
        // Arguments go through the redactor before they are shown; the command is shown as it
        // stands.
        for (const auto& argument : AgentCommandRedactor::redactedArguments(finding.wrapArguments)) {
            launch += " " + argument;
        }
        card.detailLines.push_back(std::move(launch));
    }
    if (finding.declaredUpstreamName) {
        card.detailLines.push_back("Declared as: " + *finding.declaredUpstreamName);
    }
    // Without a launch command neither Declare nor Protect is offered, even for an eligible entry.
    const bool eligible = finding.isWrapEligible && finding.wrapCommand.has_value();
    // What keeps a direct launch from being protected, in the words
    // quorvel mcp wrap uses.
    if (finding.status == Status::directBypass && !finding.isWrapEligible) {
        if (const auto because = finding.unprotectableBecause()) {
            card.detailLines.push_back(*because);
        }
    }
    // An undeclared entry can be declared alone or protected as well, while a declared one that
    // starts directly lacks only the protection. Skipped and disabled entries get none of these
    // actions.
    if (finding.status == Status::unadmitted && eligible) {
        card.actions.push_back({std::string(mcpEntryDeclareAction), "Declare in Workspace"});
        card.actions.push_back({std::string(mcpEntryProtectAction), "Protect"});
    } else if (finding.status == Status::directBypass && eligible) {
        card.actions.push_back({std::string(mcpEntryProtectAction), "Protect"});
    } else if (finding.status == Status::admittedWrapped && finding.isQuorvelProxyLaunch) {
        card.actions.push_back({std::string(mcpEntryUnprotectAction), "Remove Protection", true});
    }
    if (hasManualSetup) {
        // At the foot's start, apart from the actions that change files.
        CardAction copy{std::string(mcpEntryCopySetupAction), "Copy Manual Setup"};
        copy.leading = true;
        card.actions.push_back(std::move(copy));
    }
    // Must follow the last added action so that the copy action is labelled too. The server and
    // client names tell apart equal buttons on different cards.
    for (auto& action : card.actions) {
        action.accessibilityLabel =
            action.title + " " + finding.serverName + " in " + std::string(displayName(finding.source));
    }
    card.accessibilityLabel = card.title + ", " + card.subtitle;
    return card;
}

// Switches over the same modes as mcpDeclareConfirmTitle, so a new mode needs its wording in both.
std::string mcpDeclareSheetTitle(const PendingMCPWorkspaceDeclare& pending) {
    const std::string entry =
        pending.finding.serverName + " in " + std::string(displayName(pending.finding.source));
    switch (pending.mode) {
    case Mode::declareOnly:
        return "Declare " + entry + " in a workspace";
    case Mode::writeOnly:
        return "Protect " + entry;
    case Mode::declareAndWrite:
        return "Declare and protect " + entry;
    }
    return {};
}

std::string mcpDeclareConfirmTitle(Mode mode) {
    switch (mode) {
    case Mode::declareOnly:
        return "Declare";
    case Mode::writeOnly:
        return "Protect";
    case Mode::declareAndWrite:
        return "Declare and Protect";
    }
    return {};
}

// For example, an unchanged entry of /w/a in declareAndWrite mode, with /w/a and /w/b chosen,
// gives three requests: a declaration in /w/a by finding id, one in /w/b with the launch spelled
// out, and a wrap for /w/a.
std::vector<MCPManagementOperationRequest>
mcpDeclareRequests(const PendingMCPWorkspaceDeclare& pending, const std::set<std::string>& workspaces,
                   const std::string& command, const std::string& arguments, const std::string& home) {
    const MCPClientServerFinding& finding = pending.finding;
    const std::optional<std::string> own = mcpEntryWorkspacePath(finding, home);
    const std::string launch = trimmed(command);
    const std::vector<std::string> words = lines(arguments);
    // MCP Manager declares an entry as its client wrote it only when no
    // argument looks secret; this sheet shows the values and lets the
    // person edit them, so such a launch is declared as typed, as the
    // portal's form does, and the confirmation says what stays plain text.
    const bool importable =
        finding.isQuorvelProxyLaunch ||
        AgentCommandRedactor::redact(finding.wrapArguments).arguments == finding.wrapArguments;
    const bool unchanged =
        importable && finding.wrapCommand && launch == *finding.wrapCommand && words == finding.wrapArguments;
    // Follows the order of the candidates, not of the set, and ignores paths that are no
    // candidate. The order matters because a user-wide entry is protected in the first one.
    std::vector<std::string> chosen;
    for (const auto& candidate : pending.candidates) {
        if (workspaces.contains(candidate.root.string())) {
            chosen.push_back(candidate.root.string());
        }
    }
    std::vector<MCPManagementOperationRequest> requests;
    if (pending.mode != Mode::writeOnly) {
        // An empty command cancels the wrap too. In writeOnly mode the typed launch is never
        // looked at.
        if (launch.empty()) {
            return {};
        }
        for (const auto& path : chosen) {
            MCPManagementOperationRequest declare;
            declare.kind = MCPManagementOperationKind::declare;
            declare.workspaceID = workspaceIDOf(path);
            // A user-wide entry has no own path, so this never holds for it and its launch is
            // spelled out.
            if (unchanged && own == path) {
                declare.findingID = finding.id();
            } else {
                declare.name = finding.serverName;
                declare.transport = MCPUpstreamTransport::stdio;
                declare.command = launch;
                declare.arguments = words;
            }
            requests.push_back(std::move(declare));
        }
        // Without this return, declareAndWrite with nothing chosen would still wrap an entry that
        // has its own workspace, with no declaration before it.
        if (requests.empty()) {
            return {};
        }
    }
    if (pending.mode == Mode::declareOnly) {
        return requests;
    }
    // The entry is protected where it belongs: its own workspace, or for a
    // user-wide entry the first one chosen.
    const std::optional<std::string> target =
        own ? own : (chosen.empty() ? std::nullopt : std::optional(chosen[0]));
    // Reached only in writeOnly mode, for a user-wide entry with no workspace chosen; the other
    // modes have returned or have a choice by now.
    if (!target) {
        return {};
    }
    // The wrap must name the upstream as it is declared: the spelled-out declarations above use
    // serverName, while in writeOnly mode an earlier declaration may have used another name.
    const std::string name = pending.mode == Mode::writeOnly ? upstreamNameOf(finding) : finding.serverName;
    MCPManagementOperationRequest wrap(MCPManagementOperationKind::wrap, mcpStableID(*target, name));
    // True exactly when the entry has its own workspace; otherwise the request carries the client
    // instead of the finding.
    if (own == target) {
        wrap.findingID = finding.id();
    } else {
        wrap.client = finding.source;
    }
    requests.push_back(std::move(wrap));
    return requests;
}

// Builds the id from a normalized path and the declared name, as the writeOnly wrap does, so both
// address the upstream in the same terms.
MCPManagementOperationRequest mcpUnprotectRequest(const PendingMCPUnprotect& pending) {
    const auto& finding = pending.plan.finding;
    MCPManagementOperationRequest unwrap(
        MCPManagementOperationKind::unwrap,
        mcpStableID(pending.plan.workspaceRoot.lexically_normal().string(), upstreamNameOf(finding)));
    unwrap.findingID = finding.id();
    return unwrap;
}

} // namespace quorvel
