/*
 * Turns the findings of a configuration scan into the rows a user can choose to configure.
 * discoveredServers() normalises the managed folders and hands each finding, along with the whole
 * list, to discoveredServer(), which drops servers already declared and picks a hint and a
 * canConfigure flag. For that it tries to recover a launch (context7Preset,
 * matchingLaunchFinding), looks for setups in other workspaces (reusedSetup) and asks
 * presetDeclarationIssues what stands in the way. Workspaces are compared as standardised paths
 * and upstream names mostly without regard to case. No state is kept between calls.
 */
#include "KeysteadBridge/MCP/Clients/MCPDiscoveryProjection.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientActionSupport.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Finding = MCPClientServerFinding;
using Status = MCPClientServerAdmissionStatus;
using Precedence = MCPClientConfigPrecedence;
using Source = MCPClientConfigSource;

// The name the entry declares for its upstream wins over the client's own name for the server, so
// an entry "docs-proxy" declaring "docs" is matched as "docs".
std::string upstreamNameOf(const Finding& finding) {
    return finding.declaredUpstreamName.value_or(finding.serverName);
}

// Undoes the home-relative form of a label: with home /home/u, "~/work" becomes "/home/u/work".
// substr(1) drops only the tilde and keeps the slash. Other labels, "~other/x" included, come back
// unchanged.
std::string expandedLabel(const std::string& label, const fs::path& home) {
    const std::string homePath = standardizedPath(home.string());
    if (label == "~") {
        return homePath;
    }
    if (label.starts_with("~/")) {
        return homePath + label.substr(1);
    }
    return label;
}

// Gives the form used to compare with identity paths and managed folders. An entry without a
// workspace label has no path and so matches no workspace.
std::optional<std::string> workspacePathOf(const Finding& finding, const fs::path& home) {
    if (!finding.workspacePathLabel) {
        return std::nullopt;
    }
    return standardizedPath(expandedLabel(*finding.workspacePathLabel, home));
}

bool usable(const Finding& finding) {
    return finding.status != Status::skipped && finding.status != Status::disabled;
}

// True when the redactor leaves the arguments exactly as they are. Any difference means it found
// something to hide, and such arguments must not be copied into a declaration.
bool redactionKeeps(const std::vector<std::string>& arguments) {
    return AgentCommandRedactor::redact(arguments).arguments == arguments;
}

} // namespace

// Returns whether HTTP enrollment is possible and, if not, the reason to show. The order of the
// tests decides which reason wins. An entry that is not HTTP gets false with no reason, as
// enrollment does not apply to it.
std::pair<bool, std::optional<std::string>> mcpHTTPEnrollmentNotes(const Finding& finding,
                                                                   const std::vector<Finding>& findings) {
    const std::string client(displayName(finding.source));
    if (finding.commandLabel != "HTTP") {
        return {false, std::nullopt};
    }
    if (!MCPClientActionSupport::hasHTTPEnrollmentWriter(finding.source)) {
        return {false, MCPClientActionSupport::enrollmentUnsupportedNote(finding.source)};
    }
    // Claude returns before the project checks, so a project entry does not block enrollment for
    // it.
    if (finding.source == Source::claude) {
        return {true, std::nullopt};
    }
    for (const Finding& other : findings) {
        // Looks for another project entry with the same client, server name and workspace. The id
        // test keeps a project entry from conflicting with itself; it falls through to the next
        // check and gets that message. Status is not considered, so a disabled or skipped project
        // entry also blocks.
        if (other.source == finding.source && other.serverName == finding.serverName &&
            other.configScope == MCPClientConfigScope::project &&
            other.workspacePathLabel == finding.workspacePathLabel && other.id() != finding.id()) {
            return {false, "A project " + client +
                               " configuration already names this server. HTTP enrollment writes user-local "
                               "configuration and will not override that project file."};
        }
    }
    if (finding.configScope == MCPClientConfigScope::project) {
        return {false, "HTTP enrollment writes " + client +
                           "'s user-local file. Configure or remove this project entry first."};
    }
    return {true, std::nullopt};
}

// Accepts only labels that lead to an absolute path: "~", "~/..." or "/...". A missing or relative
// label gives none instead of being resolved against the process's current folder.
std::optional<fs::path> MCPDiscoveryProjection::workspaceFolderURL(const std::optional<std::string>& label,
                                                                   const fs::path& home) {
    if (!label || !(*label == "~" || label->starts_with("~/") || label->starts_with('/'))) {
        return std::nullopt;
    }
    return fs::path(standardizedPath(expandedLabel(*label, home)));
}

// Finds the direct launch behind a proxy entry that carries no saved launch of its own, by looking
// at other entries of the same workspace. The result is given only when it is unambiguous: all
// candidates must yield the same launch record.
std::optional<Finding> MCPDiscoveryProjection::matchingLaunchFinding(const Finding& finding,
                                                                     const std::vector<Finding>& findings,
                                                                     const fs::path& home) {
    // An entry with a wrapCommand already holds its launch and needs no match. Without a workspace
    // label there is nothing to tie the two entries together, so labelless entries never match
    // each other.
    if (!finding.isQuorvelProxyLaunch || finding.wrapCommand || finding.precedence != Precedence::effective ||
        !usable(finding) || !finding.unsupportedLaunchKeys.empty() || !finding.workspacePathLabel) {
        return std::nullopt;
    }
    const std::string name = upstreamNameOf(finding);
    std::vector<const Finding*> candidates;
    for (const Finding& candidate : findings) {
        // A candidate must be a direct launch that is in effect, with no unsupported launch keys.
        // Names match without regard to case, so "Docs" can stand behind "docs".
        if (!candidate.isQuorvelProxyLaunch && candidate.isWrapEligible &&
            candidate.precedence == Precedence::effective && usable(candidate) &&
            candidate.unsupportedLaunchKeys.empty() &&
            candidate.workspacePathLabel == finding.workspacePathLabel &&
            text::equalsIgnoringCase(upstreamNameOf(candidate), name)) {
            candidates.push_back(&candidate);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Sorting by workspace, client, server and file makes the chosen entry independent of the
    // order in which the scan listed them. The choice matters because its client is named in the
    // hint.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Finding* a, const Finding* b) {
        const auto key = [](const Finding* f) {
            return f->workspacePathLabel.value_or("") + ":" + std::string(rawValue(f->source)) + ":" +
                   f->serverName + ":" + f->configPathLabel;
        };
        return key(a) < key(b);
    });
    const std::optional<fs::path> folder = workspaceFolderURL(finding.workspacePathLabel, home);
    std::optional<std::string> first;
    for (const Finding* candidate : candidates) {
        const std::optional<std::string> record =
            candidate->wrapCommand ? MCPProxyClientLaunch::launchRecord(name, candidate->wrapCommand,
                                                                        candidate->wrapArguments, folder)
                                   : std::nullopt;
        // One candidate without a record, or with a different one, ends the search. Two clients
        // that both run "npx -y tool" agree and the first is returned; if one adds an argument
        // that changes the record, there is no result, as nothing tells which launch is meant.
        if (!record || (first && *first != *record)) {
            return std::nullopt;
        }
        first = record;
    }
    return *candidates.front();
}

// Recovers the upstream behind a proxy entry, for any server name, from the best source available:
// first the launch saved in the entry itself, then a matching direct launch, and last a fixed
// command for the name "context7". Entries that are not proxy launches give none.
std::optional<MCPUpstreamConfig> MCPDiscoveryProjection::context7Preset(const Finding& finding,
                                                                        const std::vector<Finding>& findings,
                                                                        const fs::path& home) {
    if (!finding.isQuorvelProxyLaunch || finding.precedence == Precedence::overridden || !usable(finding) ||
        !finding.unsupportedLaunchKeys.empty()) {
        return std::nullopt;
    }
    const std::string name = upstreamNameOf(finding);
    const std::optional<fs::path> folder = workspaceFolderURL(finding.workspacePathLabel, home);
    if (const std::optional<std::string> record =
            MCPProxyClientLaunch::launchRecord(name, finding.wrapCommand, finding.wrapArguments, folder)) {
        // Once a record exists its conversion is the final answer, even if that is none; the later
        // sources are not tried.
        return MCPProxyClientLaunch::upstreamFromLaunchRecord(record, name);
    }
    if (const std::optional<Finding> match = matchingLaunchFinding(finding, findings, home)) {
        if (const std::optional<std::string> record =
                MCPProxyClientLaunch::launchRecord(name, match->wrapCommand, match->wrapArguments, folder)) {
            return MCPProxyClientLaunch::upstreamFromLaunchRecord(record, name);
        }
    }
    // The name must match exactly here, including case. An entry that does carry a wrapCommand but
    // yielded no record is left without a preset, so the fixed command never replaces a launch
    // that was saved but could not be used.
    if (name == "context7" && !finding.wrapCommand) {
        return MCPUpstreamConfig::stdio(name, "npx", {"-y", "@upstash/context7-mcp"});
    }
    return std::nullopt;
}

// Builds an upstream for the target folder from a setup that already exists in another workspace.
// Anything unsuitable throws, so a caller that gets a value needs no further check;
// discoveredServer uses the throw as a plain yes or no.
MCPUpstreamConfig MCPDiscoveryProjection::reusedSetup(const MCPServerDefinition& definition,
                                                      const Finding& finding, const fs::path& targetFolder,
                                                      const fs::path& home) {
    const auto refuse = [] { throw MCPManagementError(MCPManagementError::Case::invalidRequest); };
    if (!finding.isQuorvelProxyLaunch || !usable(finding) || finding.precedence == Precedence::overridden) {
        refuse();
    }
    // The entry must belong to the target folder, while the definition must come from a different
    // workspace: a setup is not reused in the place where it is already declared.
    const std::optional<std::string> path = workspacePathOf(finding, home);
    if (!path || *path != standardizedPath(targetFolder.string()) ||
        *path == definition.identity.workspacePath) {
        refuse();
    }
    const std::string name = upstreamNameOf(finding);
    const MCPUpstreamConfig& source = definition.upstream;
    // Only a stdio launch with a command and no URL qualifies. A command ending in "quorvel", in
    // any case, is refused, since the upstream would then be the proxy itself instead of the
    // server behind it. Arguments the redactor would alter are refused too.
    if (!text::equalsIgnoringCase(definition.identity.upstreamName, name) ||
        source.transport != MCPUpstreamTransport::stdio || source.url || !source.command ||
        text::lowercased(lastPathComponent(*source.command)) == "quorvel" || !redactionKeeps(source.args)) {
        refuse();
    }
    // Starts from a new config and copies only the command, arguments and tool policy. Other
    // settings of the source, such as its credential bindings, do not carry over. The name takes
    // the finding's spelling, not the definition's.
    MCPUpstreamConfig upstream = MCPUpstreamConfig::stdio(name, *source.command, source.args);
    upstream.tools = source.tools;
    // Validation comes last so that it sees the copied tool policy as well; its exception passes
    // to the caller.
    MCPUpstreamValidator::validate(upstream);
    return upstream;
}

// Gives the first reason why the entry cannot be declared as it stands, or none when it can. The
// order matters, as each later test relies on the cases already settled above it.
std::optional<std::string>
MCPDiscoveryProjection::presetDeclarationIssues(const Finding& finding, const std::vector<Finding>& findings,
                                                const fs::path& home) {
    if (finding.precedence == Precedence::overridden) {
        return "A project configuration overrides this entry. Configure the effective entry instead.";
    }
    if (!MCPUpstreamValidator::isValidName(upstreamNameOf(finding))) {
        return "This server name needs a valid Quorvel declaration name. Use manual setup.";
    }
    // Must come before the proxy test below: a proxy entry with a recovered upstream can be
    // declared, and only one without reaches that message.
    if (context7Preset(finding, findings, home)) {
        return std::nullopt;
    }
    if (finding.isQuorvelProxyLaunch) {
        return "This is already a Quorvel proxy launch, but its upstream is not declared in this workspace. "
               "Use manual "
               "setup to name the original executable.";
    }
    // A local HTTP server has no launch to wrap, so the command and argument tests do not apply to
    // it.
    if (finding.localHTTPEndpoint) {
        return std::nullopt;
    }
    if (!finding.isWrapEligible || !finding.wrapCommand) {
        return "This launch cannot be imported safely. Use manual setup and review the original client "
               "configuration.";
    }
    if (!redactionKeeps(finding.wrapArguments)) {
        return "The launch arguments contain sensitive values. Use manual setup with credential references "
               "instead.";
    }
    return std::nullopt;
}

// Builds the row for one finding, or none when its server is already declared in that workspace.
// The whole list of findings is needed because launch matching and the HTTP notes depend on
// neighbouring entries.
std::optional<MCPDiscoveredServer> MCPDiscoveryProjection::discoveredServer(
    const Finding& finding, const fs::path& home, const std::vector<MCPServerIdentity>& declaredIdentities,
    const std::set<std::string>& managedPaths, const std::vector<MCPServerIdentity>& blockedIdentities,
    const std::vector<MCPServerDefinition>& definitions, const std::vector<Finding>& findings) {
    const std::string name = upstreamNameOf(finding);
    const std::optional<std::string> path = workspacePathOf(finding, home);
    // Same workspace and same upstream name. Without a workspace path nothing matches, so such an
    // entry is never treated as declared or blocked.
    const auto names = [&](const MCPServerIdentity& identity) {
        return path && identity.workspacePath == *path &&
               text::equalsIgnoringCase(identity.upstreamName, name);
    };
    if (std::any_of(declaredIdentities.begin(), declaredIdentities.end(), names)) {
        return std::nullopt;
    }
    // Holds the path only when the workspace is a managed one. Reuse, the workspace fields of the
    // row and readiness all hang on it.
    const std::optional<std::string> managed = path && managedPaths.contains(*path) ? path : std::nullopt;
    const bool disabled = finding.status == Status::disabled;
    // A disabled or overridden entry is not offered the repair, even if its identity is in the
    // blocked list; it goes on to the ordinary hints.
    const bool blocked = !disabled && finding.precedence != Precedence::overridden && managed &&
                         std::any_of(blockedIdentities.begin(), blockedIdentities.end(), names);
    std::vector<std::string> reusable;
    if (managed) {
        for (const MCPServerDefinition& definition : definitions) {
            try {
                (void)reusedSetup(definition, finding, *managed, home);
                // Reached only if reusedSetup accepted the definition. The config it returned is
                // thrown away; the row carries ids only.
                reusable.push_back(
                    mcpStableID(definition.identity.workspacePath, definition.identity.upstreamName));
            } catch (const std::exception&) {
            }
        }
        // Keeps the list stable whatever order the definitions arrive in.
        std::sort(reusable.begin(), reusable.end());
    }
    const std::optional<MCPUpstreamConfig> preset = context7Preset(finding, findings, home);
    const std::optional<Finding> match = matchingLaunchFinding(finding, findings, home);
    // Being disabled is reported ahead of every other issue, as enabling the entry in the client
    // comes first.
    const std::optional<std::string> issue =
        disabled ? std::optional<std::string>(
                       "This client entry is disabled. Enable it in the client, then discover "
                       "again. Disabled entries are not counted as active coverage.")
                 : presetDeclarationIssues(finding, findings, home);
    // Both texts begin with a space because they are appended to a finished sentence. A count of 2
    // gives " 2 client environment value(s) will not be copied...".
    const std::string environmentNote =
        finding.childEnvironmentCount < 1
            ? std::string(" Client credentials and environment values are never imported.")
            : " " + std::to_string(finding.childEnvironmentCount) +
                  " client environment value(s) will not be copied. Associate credential references before "
                  "protecting "
                  "the client.";
    // Most hints below share this flag: an entry with an issue, or outside a managed workspace,
    // can still be listed with its hint but not configured.
    const bool ready = !issue && managed && !disabled;

    MCPDiscoveredServer row;
    // The row id is a hash of the finding's id, so the same finding gets the same row id in a
    // later discovery.
    row.id = sha256Hex(finding.id());
    row.findingID = finding.id();
    row.displayName = finding.serverName;
    // For an unmanaged workspace both fields stay unset, though the path may be known.
    if (managed) {
        row.workspaceID = sha256Hex(*managed);
        row.workspacePath = managed;
    }
    row.client = finding.source;
    row.scope = finding.configScope;
    row.precedence = finding.precedence;
    row.commandLabel = finding.commandLabel;
    row.transportLabel = finding.commandLabel == "HTTP" ? "HTTP \u00b7 local" : "STDIO";
    row.configPathLabel = finding.configPathLabel;
    row.isDisabled = disabled;
    std::tie(row.canEnrollHTTP, row.unsupportedActionReason) = mcpHTTPEnrollmentNotes(finding, findings);

    // The first branch that applies sets the hint, so the order is part of the behaviour. Repair
    // comes first and sets canConfigure without consulting `ready`: `blocked` already implies a
    // managed workspace and an enabled, effective-or-unoverridden entry, and an issue with the
    // launch does not matter because existing settings are kept.
    if (blocked) {
        row.configurationHint =
            "This server is already declared. Redundant MCP declarations prevent Quorvel from loading "
            "this workspace. Configure prepares a repair that preserves the existing server settings.";
        row.canConfigure = true;
    } else if (!reusable.empty()) {
        // Tested before `issue`, because a proxy entry whose upstream cannot be recovered has an
        // issue and yet may have a setup to reuse. The hint then points to that setup.
        row.configurationHint =
            "Your client already routes this server through Quorvel. Choose an existing setup to add "
            "its launch and tool policy to this workspace. Credential bindings are not copied.";
        row.canConfigure = ready;
        row.reusableSourceServerIDs = std::move(reusable);
    } else if (issue) {
        row.configurationHint = issue;
        // With this branch passed, there is no issue left, so in the branches below `ready`
        // depends on the managed workspace alone.
        row.canConfigure = false;
    } else if (match) {
        row.configurationHint =
            "Quorvel can prepare setup from the matching " + std::string(displayName(match->source)) +
            " launch in this workspace. No executable entry is needed. Credentials and tool "
            "permissions are not copied.";
        row.canConfigure = ready;
    } else if (!preset && managed) {
        row.configurationHint =
            "Configure creates a Quorvel workspace declaration. It does not start a server or change "
            "the client launch." +
            environmentNote;
        row.canConfigure = ready;
    } else if (!preset) {
        row.configurationHint = "Select a managed workspace, then discover again.";
        row.canConfigure = false;
    } else if (finding.wrapCommand) {
        // From here a preset exists. A wrapCommand means it came from the entry's own saved
        // launch; without one, and with `match` handled above, it is the fixed Context7 command.
        row.configurationHint =
            "Quorvel recovered the saved launch. Review it to restore setup in this workspace. "
            "Credentials and tool permissions are not copied.";
        row.canConfigure = ready;
    } else {
        row.configurationHint =
            "Quorvel can configure the official Context7 preset. The original launch was not "
            "retained; review this preset before applying. Credentials and tool permissions are not "
            "copied.";
        row.canConfigure = ready;
    }
    return row;
}

std::vector<MCPDiscoveredServer>
MCPDiscoveryProjection::discoveredServers(const std::vector<Finding>& findings,
                                          const std::vector<MCPServerIdentity>& declaredIdentities,
                                          const std::vector<fs::path>& managedFolders, const fs::path& home,
                                          const std::vector<MCPServerDefinition>& definitions,
                                          const std::vector<MCPServerIdentity>& blockedIdentities) {
    std::set<std::string> managedPaths;
    for (const fs::path& folder : managedFolders) {
        // Standardised in the same way as the findings' paths; otherwise the set lookup in
        // discoveredServer would miss folders written differently.
        managedPaths.insert(standardizedPath(folder.string()));
    }
    std::vector<MCPDiscoveredServer> rows;
    for (const Finding& finding : findings) {
        // Skipped entries get no row of their own but stay in the list passed along, where they
        // can still count as a conflicting project entry for HTTP enrollment.
        if (finding.status == Status::skipped) {
            continue;
        }
        if (std::optional<MCPDiscoveredServer> row = discoveredServer(
                finding, home, declaredIdentities, managedPaths, blockedIdentities, definitions, findings)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

} // namespace quorvel
