/*
 * Works out which agent, shell or terminal session stands behind a caller, and derives from it the
 * scope, fingerprint and terminal pairing that grants depend on. The caller and its relatives
 * become a list of references for the agent detector, while the scope is settled by separate tests
 * of parent and host. The fingerprint then joins that scope with the caller's names, signing facts
 * and the folder it works in. Nothing is shared between threads; the only state kept is each
 * thread's last detection result.
 */
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

namespace text = platform::text;

constexpr std::string_view agentPrefix = "agent:";
constexpr std::string_view pidMarker = ":pid:";
constexpr std::string_view sidMarker = ":sid:";

AgenticProcessReference referenceTo(const ParentProcessInfo& process) {
    std::vector<std::string> arguments;
    // An empty argument list counts as none. The executable path then stands in as the sole
    // argument, so the detector still has something to judge beyond the name and bundle
    // identifier.
    if (process.arguments && !process.arguments->empty()) {
        arguments = *process.arguments;
    } else if (process.executablePath) {
        arguments = {*process.executablePath};
    }
    return {process.processName, process.bundleIdentifier, std::move(arguments)};
}

// For "helper" and 412 this gives "agent:helper:pid:412", the form agentScopeName takes apart
// again.
std::string agentScope(std::string_view platform, std::int32_t pid) {
    return std::string(agentPrefix) + std::string(platform) + std::string(pidMarker) + std::to_string(pid);
}

std::optional<std::string> parentAgentPlatform(const ParentProcessInfo& parent) {
    // The arguments are withheld on purpose of this test: only the process name and bundle
    // identifier count, so a program merely started with an agent's name among its arguments is
    // not matched here.
    return AgenticProcessDetector::agentPlatform(parent.processName, parent.bundleIdentifier, {});
}

// A process's name as the name of an agent scope, which holds no colon:
// anything but letters, digits and "._+-" reads as "-".
std::string scopeName(std::string_view name) {
    constexpr std::size_t longest = 64;
    std::string out;
    // Works byte by byte on at most 64 bytes. "My Tool" becomes "My-Tool", and a letter that takes
    // two bytes in UTF-8 becomes two dashes. The unsigned byte matters, since std::isalnum is
    // undefined for negative values.
    for (const char c : name.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept =
            byte < 0x80 && (std::isalnum(byte) != 0 || c == '.' || c == '_' || c == '+' || c == '-');
        out += kept ? c : '-';
    }
    return out.empty() ? std::string("agent") : out;
}

// The scope of a caller that reported none, having no terminal: the agent's
// own process above it, named by the agent it is when that is known, else
// the session the caller runs in.
std::optional<std::string> terminallessScope(const CallerIdentity& caller) {
    const auto& parent = caller.parentProcess;
    const auto& host = caller.hostProcess;
    // Identifiers 0 and 1 belong to the system, and a process whose parent has exited may be
    // handed to 1, so neither can stand for an agent.
    if (parent && parent->pid >= 2) {
        if (auto platform = parentAgentPlatform(*parent)) {
            return agentScope(*platform, parent->pid);
        }
    }
    // No identifier test is needed here, as hostAgentPlatform refuses anything below 2.
    if (host) {
        if (const auto platform = AgentJITCallerContext::hostAgentPlatform(*host)) {
            return agentScope(*platform, host->pid);
        }
    }
    // The parent is tried again, now with its arguments. This comes after the host, so a host
    // known by name wins over a parent recognised only by its command line.
    if (parent && parent->pid >= 2) {
        if (const auto platform = AgenticProcessDetector::agentPlatform(
                parent->processName, parent->bundleIdentifier,
                parent->arguments.value_or(std::vector<std::string>{}))) {
            return agentScope(*platform, parent->pid);
        }
    }
    // Any other program above the tool may be one of many a person or a
    // script starts in turn: like a terminal, the session they share is
    // the scope, so a grant still covers the next of them.
    if (caller.sessionID && *caller.sessionID >= 2) {
        // A caller named "quorvel" in session 77 gets "agent:quorvel:sid:77". The ":sid:" marker
        // keeps this apart from a process scope: agentScopeName finds no ":pid:" in it and returns
        // none.
        return std::string(agentPrefix) + scopeName(caller.processName) + std::string(sidMarker) +
               std::to_string(*caller.sessionID);
    }
    return std::nullopt;
}

bool equalsIgnoringCase(const std::optional<std::string>& value, std::string_view expected) {
    return value && text::lowercased(*value) == text::lowercased(expected);
}

// A detection is a function of the references alone, and one request asks
// it of the same caller several times over (its denial, its decision, its
// fingerprint): each thread keeps its last answer beside what it was given.
template <bool (*Detect)(const std::vector<AgenticProcessReference>&)>
bool lastDetection(std::vector<AgenticProcessReference> references) {
    // Each Detect has its own instantiation and so its own slot; the two detections do not
    // overwrite each other's answer. Being thread-local, the slot needs no lock.
    thread_local std::optional<std::pair<std::vector<AgenticProcessReference>, bool>> last;
    if (last && last->first == references) {
        return last->second;
    }
    const bool detected = Detect(references);
    // Must follow the detection, since the references are moved away here.
    last.emplace(std::move(references), detected);
    return detected;
}

} // namespace

std::string AgentJITCallerContext::antigravityRequirement(std::string_view identifier) {
    // Demands three things together: the signing identifier, a certificate chain anchored at
    // Apple, and the team as the leaf certificate's organisational unit. The identifier is placed
    // between the quotes as given, so it must not contain a quote.
    return "identifier \"" + std::string(identifier) +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
           std::string(antigravityTeamIdentifier) + "\"";
}

std::vector<AgenticProcessReference>
AgentJITCallerContext::processReferences(const std::optional<CallerIdentity>& caller) {
    if (!caller) {
        return {};
    }
    // The caller itself is listed without arguments, so it is judged by name and bundle identifier
    // alone, unlike its parent and host.
    std::vector<AgenticProcessReference> references{{caller->processName, caller->bundleIdentifier, {}}};
    if (caller->parentProcess) {
        references.push_back(referenceTo(*caller->parentProcess));
    }
    if (caller->hostProcess) {
        references.push_back(referenceTo(*caller->hostProcess));
    }
    return references;
}

bool AgentJITCallerContext::hasAgentPlatformProcess(const std::optional<CallerIdentity>& caller) {
    return lastDetection<&AgenticProcessDetector::containsAgenticProcess>(processReferences(caller));
}

bool AgentJITCallerContext::hasAgenticAncestry(const std::optional<CallerIdentity>& caller) {
    return lastDetection<&AgenticProcessDetector::isAgenticAncestry>(processReferences(caller));
}

std::optional<std::string> AgentJITCallerContext::hostAgentPlatform(const ParentProcessInfo& host) {
    // Without a path the bundle test below cannot be made, so such a host is not taken for an
    // agent.
    if (host.pid < 2 || !host.executablePath) {
        return std::nullopt;
    }
    // An application bundle's main program is an editor, not an agent tool.
    if (text::lowercased(*host.executablePath).find(".app/contents/macos/") != std::string::npos) {
        return std::nullopt;
    }
    return AgenticProcessDetector::agentPlatform(host.processName, std::nullopt, {});
}

std::optional<std::string> AgentJITCallerContext::agentScopeName(std::string_view scope) {
    if (!scope.starts_with(agentPrefix)) {
        return std::nullopt;
    }
    // In "agent:helper:pid:412" the marker is found at 12, which leaves "helper" from 6 to 11 and
    // "412" from 17 on.
    const auto marker = scope.rfind(pidMarker);
    // In "agent:pid:5" the marker begins at 5, on the prefix's own colon. Without the second test
    // the length computed below would wrap around.
    if (marker == std::string_view::npos || marker < agentPrefix.size()) {
        return std::nullopt;
    }
    const std::string_view name = scope.substr(agentPrefix.size(), marker - agentPrefix.size());
    std::string_view pidText = scope.substr(marker + pidMarker.size());
    if (name.empty() || name.find(':') != std::string_view::npos || pidText.empty()) {
        return std::nullopt;
    }
    // std::from_chars does not accept a leading plus, so one is removed: "+412" reads as 412,
    // while "++412" is still refused.
    if (pidText.front() == '+') {
        pidText.remove_prefix(1);
    }
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    // The whole text must be a positive number that fits 32 bits. "12x" fails on the end pointer,
    // "2147483648" on the error code, "-5" on the sign, and a lone "+" is empty by now.
    if (pidText.empty() || error != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) {
        return std::nullopt;
    }
    return std::string(name);
}

bool AgentJITCallerContext::isAgentHostedParent(const ParentProcessInfo& parent,
                                                const std::optional<ParentProcessInfo>& host) {
    // A parent that is an agent by itself needs no host; the cases below hold only for a
    // particular parent under a particular host.
    if (parentAgentPlatform(parent)) {
        return true;
    }
    if (!host) {
        return false;
    }
    if (equalsIgnoringCase(parent.processName, "Cursor Helper (Plugin)") &&
        equalsIgnoringCase(host->processName, "Cursor") &&
        (equalsIgnoringCase(host->bundleIdentifier, "com.todesktop.230313mzl4w4u92") ||
         equalsIgnoringCase(host->bundleIdentifier, "com.cursor"))) {
        return true;
    }
    const std::string parentName = text::lowercased(parent.processName);
    // The underscore or dash is part of the prefix, so "language_server_arm" matches but
    // "language_servers" does not.
    if (parentName == "antigravity helper (plugin)" || parentName == "agy-desktop-helper" ||
        parentName == "language_server" || parentName.starts_with("language_server_") ||
        parentName.starts_with("language_server-")) {
        const std::string hostName = text::lowercased(host->processName);
        const std::string hostBundle = text::lowercased(host->bundleIdentifier.value_or(""));
        // The closing dot in the prefix admits identifiers below this one, but not a longer name
        // that merely begins the same way.
        return (hostName == "antigravity" || hostName == "antigravity helper" ||
                hostName == "antigravity helper (plugin)") &&
               host->bundleIdentifier &&
               (hostBundle == "com.google.antigravity" || hostBundle.starts_with("com.google.antigravity."));
    }
    return false;
}

std::optional<std::string>
AgentJITCallerContext::effectiveSessionScope(const BridgeRequest& request,
                                             const std::optional<CallerIdentity>& caller,
                                             const RequirementCheck& satisfiesRequirement) {
    const std::optional<std::string>& scope = request.context.sessionScope;
    // Without a caller both are none, every branch below is passed over, and the reported scope is
    // returned as it is.
    const auto& parent = caller ? caller->parentProcess : std::nullopt;
    const auto& host = caller ? caller->hostProcess : std::nullopt;
    // Concerns only a reported scope that reads as a terminal's. The parent is tried before the
    // host, so the agent nearest the tool gives its identifier to the scope.
    if (TerminalSessionScope::components(scope)) {
        if (parent && parent->pid >= 2) {
            if (const auto platform = parentAgentPlatform(*parent)) {
                return agentScope(*platform, parent->pid);
            }
        }
        if (host) {
            if (const auto platform = hostAgentPlatform(*host)) {
                return agentScope(*platform, host->pid);
            }
        }
        // The code-signing checks stand last, so they run only when the recorded identifiers and
        // teams already agree. satisfiesRequirement must hold a function by then, since calling an
        // empty one throws. The scope takes the parent's identifier, not the host's.
        if (parent && host && parent->pid >= 2 && host->pid >= 2 &&
            parent->bundleIdentifier == "language_server" &&
            parent->signingTeamId == antigravityTeamIdentifier &&
            host->bundleIdentifier == "com.google.antigravity" &&
            host->signingTeamId == antigravityTeamIdentifier &&
            satisfiesRequirement(parent->pid, antigravityRequirement("language_server")) &&
            satisfiesRequirement(host->pid, antigravityRequirement("com.google.antigravity"))) {
            return agentScope("antigravity", parent->pid);
        }
    }
    if (scope && parent && parent->pid >= 2) {
        // Keeps the reported name but not the reported number: "agent:helper:pid:999" from a tool
        // whose agent-hosted parent is 412 becomes "agent:helper:pid:412".
        if (const auto name = agentScopeName(*scope); name && isAgentHostedParent(*parent, host)) {
            return agentScope(*name, parent->pid);
        }
    }
    // Without a terminal the tool reports no scope, as an agent runs it
    // through pipes; the kernel still tells the process it runs under.
    if (!scope && caller) {
        return terminallessScope(*caller);
    }
    return scope;
}

namespace {

// The script the nearest shell above the caller runs ("deploy.sh" of
// "bash ./deploy.sh"), else that shell's name; none without a shell.
std::optional<std::string> nearestShellCaller(const CallerIdentity& caller) {
    if (!caller.shellAncestryPrefix || caller.shellAncestryPrefix->empty()) {
        return std::nullopt;
    }
    const auto& shell = caller.shellAncestryPrefix->front();
    const auto& arguments = shell.arguments.value_or(std::vector<std::string>{});
    // Only the argument right after the program name is looked at, and an option there means no
    // script is taken: "bash -c ls" and "bash -x deploy.sh" both give the shell's name.
    if (arguments.size() >= 2 && !arguments[1].empty() && !arguments[1].starts_with('-')) {
        return AgenticProcessDetector::lastPathComponent(arguments[1]);
    }
    return shell.processName;
}

} // namespace

std::optional<AgentJITCallerFingerprint> AgentJITCallerContext::callerFingerprint(
    const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
    const RequirementCheck& satisfiesRequirement, const WorkingDirectoryProbe& probe) {
    if (!caller) {
        return std::nullopt;
    }
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = caller->processName;
    fingerprint.bundleIdentifier = caller->bundleIdentifier;
    fingerprint.signingTeamId = caller->signingTeamId;
    fingerprint.signingIdentity = caller->signingIdentity;
    // A known parent takes precedence over the shells. In the shell case only the name is filled
    // in, as no bundle identifier goes with a script.
    if (const auto& parent = caller->parentProcess) {
        fingerprint.parentProcessName = parent->processName;
        fingerprint.parentBundleIdentifier = parent->bundleIdentifier;
    } else if (auto shell = nearestShellCaller(*caller)) {
        // Only shells stand above the tool: the shell, or the script it
        // runs, is the caller, and the grant is bound to it, not to the
        // tool's own name.
        fingerprint.parentProcessName = std::move(shell);
    }
    if (const auto& host = caller->hostProcess) {
        fingerprint.hostProcessName = host->processName;
        fingerprint.hostBundleIdentifier = host->bundleIdentifier;
    }
    // The settled scope is bound, not the reported one, so a scope pinned to an agent's process is
    // pinned in the grant as well.
    fingerprint.sessionScope = effectiveSessionScope(request, caller, satisfiesRequirement);
    fingerprint.workingDirectory = workspaceRoot(request, *caller, probe);
    return fingerprint;
}

std::optional<std::string> AgentJITCallerContext::workspaceRoot(const BridgeRequest& request,
                                                                const CallerIdentity& caller,
                                                                const WorkingDirectoryProbe& probe) {
    // An empty std::function tests false here; calling it below would throw
    // std::bad_function_call.
    if (!probe) {
        return std::nullopt;
    }
    // The folder is read for the caller's own process, and the path the request names goes along
    // only as a second input.
    return WorkspaceAuthority::resolvedRoot(probe(caller.pid), request.context.workspaceAuthorityPath);
}

std::optional<TerminalPairing>
AgentJITCallerContext::matchingTerminalPairing(const BridgeRequest& request,
                                               const std::optional<CallerIdentity>& caller,
                                               const std::vector<TerminalPairing>& pairings,
                                               platform::Date now, const StartTimeProbe& processStartTime) {
    // These tests concern the call itself and rule out every pairing at once. An empty list of
    // shells gets past them but finds no anchor below, so the result is still none.
    if (request.context.agentRuntimeContext || !caller || !caller->controllingTerminal ||
        hasAgentPlatformProcess(caller) || !caller->shellAncestryPrefix) {
        return std::nullopt;
    }
    const auto& shells = *caller->shellAncestryPrefix;
    for (const auto& pairing : pairings) {
        // A pairing that expires at this very moment no longer counts.
        if (!(pairing.expiresAt > now) || pairing.controllingTerminal != *caller->controllingTerminal) {
            continue;
        }
        // Process identifiers are reused. If anchor 500 started at 1000 and another process with
        // identifier 500 started at 2000, the start times differ and the pairing is skipped.
        const auto started = processStartTime(pairing.anchorShellPID);
        if (!started || *started != pairing.anchorShellStartTime) {
            continue;
        }
        // A running anchor is not enough, as it must also be one of this caller's shells. started
        // holds a value here, so a shell whose start time is unknown never matches.
        const bool anchorAmongShells =
            std::any_of(shells.begin(), shells.end(), [&](const ParentProcessInfo& shell) {
                return shell.pid == pairing.anchorShellPID && shell.startTimeSeconds == started;
            });
        if (anchorAmongShells) {
            return pairing;
        }
    }
    return std::nullopt;
}

bool AgentJITCallerContext::isAppVaultImportRequest(const BridgeRequest& request) {
    // Type and command must both agree, so an ordinary import under another command is not taken
    // for the app's helper.
    return request.type == BridgeRequestType::vaultImport && request.context.requestedCommand &&
           *request.context.requestedCommand == appVaultImportCommand;
}

bool AgentJITCallerContext::isWorkspaceCommandRequest(const BridgeRequest& request) {
    // An absent command compares unequal to "workspace", so a plain listing request without one
    // does not count.
    return (request.type == BridgeRequestType::list || request.type == BridgeRequestType::workspaceMigrate ||
            request.type == BridgeRequestType::workspaceRestore) &&
           request.context.requestedCommand == "workspace";
}

} // namespace quorvel
