#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgenticProcessReference.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Date.hpp"

#include <cstdint>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Who is calling, judged from the caller's identity and its relatives.
class AgentJITCallerContext {
public:
    // Compared with lower-cased process names.
    static const std::set<std::string, std::less<>>& interactiveShellNames();

    // iTerm2's published signing team, which its server process shares.
    static constexpr std::string_view iTermTeamIdentifier = "H7V7XYVQ7D";

    // The identifiers the command-line tool is signed with.
    static const std::set<std::string, std::less<>>& commandLineToolIdentifiers();

    // A terminal application of this system: an operating-system program of
    // a known terminal's name.
    static bool isRecognizedTerminalApplication(const ParentProcessInfo& process);

    // The signed command-line tool, run from an interactive shell directly
    // inside a recognised terminal application, or through wrappers such a
    // shell started (CallerIdentity::wrappedTerminal): a person typing, not
    // an agent.
    static bool isHumanTerminalCaller(const std::optional<CallerIdentity>& caller);

    // iTerm2's server process directly under the iTerm2 application, both
    // signed by iTerm2's team with a signing identity.
    static bool isITermServerSession(const ParentProcessInfo& parent, const ParentProcessInfo& host);

    // Answers whether a process satisfies a code-signing requirement text.
    using RequirementCheck = std::function<bool(std::int32_t, std::string_view)>;
    // A process's start time in whole seconds; none when it has exited.
    using StartTimeProbe = std::function<std::optional<std::uint64_t>(std::int32_t)>;

    static constexpr std::string_view antigravityTeamIdentifier = "EQHXZ8M8AV";
    static std::string antigravityRequirement(std::string_view identifier);

    // The caller, then its parent and its host, for the agent detector.
    static std::vector<AgenticProcessReference>
    processReferences(const std::optional<CallerIdentity>& caller);
    static bool hasAgentPlatformProcess(const std::optional<CallerIdentity>& caller);
    static bool hasAgenticAncestry(const std::optional<CallerIdentity>& caller);

    // The scope the request reported, except that a terminal scope of a
    // call an agent really made, or an agent scope whose agent really hosts
    // the caller, is pinned to the agent's own process: an agent cannot
    // borrow a person's terminal scope, nor name another process.
    static std::optional<std::string> effectiveSessionScope(const BridgeRequest& request,
                                                            const std::optional<CallerIdentity>& caller,
                                                            const RequirementCheck& satisfiesRequirement);
    // Where a process works, as the kernel shows it; none when that cannot
    // be read.
    using WorkingDirectoryProbe = std::function<std::optional<std::string>(std::int32_t)>;

    // The folder the caller really works in (by `probe`, never the one its
    // request reports), or the workspace root its request names when that
    // holds the folder; standardised. None without a probe or when the
    // folder cannot be read.
    static std::optional<std::string> workspaceRoot(const BridgeRequest& request,
                                                    const CallerIdentity& caller,
                                                    const WorkingDirectoryProbe& probe);

    // What a grant of this caller binds to; none without a caller. The
    // working directory is its workspaceRoot: a caller cannot take another
    // folder's grant by reporting that folder.
    static std::optional<AgentJITCallerFingerprint>
    callerFingerprint(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                      const RequirementCheck& satisfiesRequirement, const WorkingDirectoryProbe& probe);
    // The agent name of an "agent:<name>:pid:<pid>" scope.
    static std::optional<std::string> agentScopeName(std::string_view scope);
    static bool isAgentHostedParent(const ParentProcessInfo& parent,
                                    const std::optional<ParentProcessInfo>& host);
    static std::optional<std::string> hostAgentPlatform(const ParentProcessInfo& host);

    // The first valid pairing that vouches for the caller: the same
    // terminal, and the very anchor shell (identifier and start time) still
    // running among the caller's shells. Never for a call that reports an
    // agent context or has an agent among its relatives.
    static std::optional<TerminalPairing>
    matchingTerminalPairing(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                            const std::vector<TerminalPairing>& pairings, platform::Date now,
                            const StartTimeProbe& processStartTime);
    static bool hasMatchingTerminalPairing(const BridgeRequest& request,
                                           const std::optional<CallerIdentity>& caller,
                                           const std::vector<TerminalPairing>& pairings, platform::Date now,
                                           const StartTimeProbe& processStartTime) {
        return matchingTerminalPairing(request, caller, pairings, now, processStartTime).has_value();
    }

    // The app's own import helper, as the request alone tells; the caller
    // is checked apart.
    static constexpr std::string_view appVaultImportCommand = "vault-import-session";
    static bool isAppVaultImportRequest(const BridgeRequest& request);
    // A request of the tool's workspace commands (the listing, the
    // migration and the restore), which the app's workspace wizards run the
    // tool for; again the caller is checked apart.
    static bool isWorkspaceCommandRequest(const BridgeRequest& request);

    AgentJITCallerContext() = delete;
};

} // namespace quorvel
