#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The parts of a terminal scope.
struct TerminalSessionComponents {
    // The terminal as written in the scope, trimmed; never empty.
    std::string terminalIdentifier;
    // The session leader's process identifier; absent when the scope has
    // none or it does not read as a number.
    std::optional<std::int32_t> processSessionIdentifier;

    friend bool operator==(const TerminalSessionComponents&, const TerminalSessionComponents&) = default;
};

enum class TerminalSessionLiveness { active, closed, unknown };

// Session scopes: short texts naming where a command-line call comes from.
//   "tty:" + terminal path [+ ":sid:" + session leader]   a person's terminal
//   "agent:" + agent + (":pid:" | ":sid:") + process       a coding agent
// Any other text names neither. Prefixes and markers are case-sensitive.
// Stateless; process facts come from the table handed in.
class TerminalSessionScope {
public:
    using ProcessProbe = std::function<bool(platform::ProcessID)>;
    using ScopeOfProcess = std::function<std::optional<std::string>(platform::ProcessID)>;
    using ParentOfProcess = std::function<std::optional<platform::ProcessID>(platform::ProcessID)>;

    // The process itself and up to seven ancestors.
    static constexpr int ancestryScopeLimit = 8;

    static std::optional<std::string> ttyScope(std::optional<std::string_view> terminal,
                                               std::optional<std::int32_t> sessionIdentifier);
    static std::optional<TerminalSessionComponents> components(std::optional<std::string_view> scope);
    static std::optional<std::int32_t> agentProcessID(std::optional<std::string_view> scope);

    // Whether the process a scope names (its session leader, or the agent's
    // process) still exists; unknown when it names none, or one below 2.
    // An agent's session (":sid:") lives on after its leader while any
    // process of it runs (`sessionProbe`, asked only then). Without
    // probes, the system is asked (a process of another user counts).
    static TerminalSessionLiveness liveness(std::optional<std::string_view> scope,
                                            const ProcessProbe& probe = {},
                                            const ProcessProbe& sessionProbe = {});
    // Whether a process that has not exited runs in the session `session`.
    static bool sessionHasProcess(platform::ProcessID session);

    // The scope of a process's terminal session; none without a controlling
    // terminal.
    static std::optional<std::string> scopeForProcess(platform::ProcessID pid,
                                                      const platform::ProcessTable& processes);
    // "pts/3" for /dev/pts/3.
    static std::optional<std::string> terminalDeviceName(platform::ProcessID pid,
                                                         const platform::ProcessTable& processes);
    static std::optional<std::string> controllingTerminalPath(platform::ProcessID pid,
                                                              const platform::ProcessTable& processes);
    static std::optional<std::int32_t> sessionID(platform::ProcessID pid,
                                                 const platform::ProcessTable& processes);

    // The same for this process; the terminal only when one of the standard
    // streams is a terminal.
    static std::optional<std::string> currentControllingTerminal(const platform::ProcessTable& processes);
    static std::optional<std::int32_t> currentSessionID(const platform::ProcessTable& processes);
    static std::optional<std::string> currentScope(const platform::ProcessTable& processes);

    // The first scope up the process tree from `start`, asking at most
    // `maximum` processes; none on a loop in the tree.
    static std::optional<std::string> nearestScope(platform::ProcessID start, int maximum,
                                                   const ScopeOfProcess& scopeOf,
                                                   const ParentOfProcess& parentOf);
    // The nearest scope up this process's own ancestry: a test that may run
    // from a terminal tells by it whether its own SSH logins belong to one.
    // Test hook: the tests' own terminal, which no program of this system asks for.
    static std::optional<std::string> currentAncestryScope(const platform::ProcessTable& processes);
};

// A process's start time in whole seconds since 1970; with the process
// identifier it names one process even after the identifier is reused.
std::optional<std::uint64_t> processStartTime(platform::ProcessID pid,
                                              const platform::ProcessTable& processes);
// None for a process without a parent or its own parent.
std::optional<platform::ProcessID> parentProcessID(platform::ProcessID pid,
                                                   const platform::ProcessTable& processes);

} // namespace quorvel
