#pragma once

#include "KeysteadBridge/Audit/CallerIdentity.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>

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
    // inside a recognised terminal application: a person typing, not a
    // script or an agent.
    static bool isHumanTerminalCaller(const std::optional<CallerIdentity>& caller);

    // iTerm2's server process directly under the iTerm2 application, both
    // signed by iTerm2's team with a signing identity.
    static bool isITermServerSession(const ParentProcessInfo& parent, const ParentProcessInfo& host);

    AgentJITCallerContext() = delete;
};

} // namespace quorvel
