/*
 * Writes and reads the text scopes that name a terminal or agent session, and tells whether such a
 * session is still alive. ttyScope writes the terminal form, as "tty:/dev/pts/3:sid:812", and
 * components takes it apart; agent scopes, as "agent:ab:sid:812", are only read here. liveness
 * takes the number from either form and asks a probe or the system about it. The functions for the
 * current process gather terminal and session from the process table, and nearestScope climbs from
 * a process through its parents until one has a scope.
 */
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <set>

#include <dirent.h>
#include <unistd.h>

namespace quorvel {

namespace text = platform::text;

namespace {

constexpr std::string_view terminalPrefix = "tty:";
constexpr std::string_view agentPrefix = "agent:";
constexpr std::string_view sessionMarker = ":sid:";
constexpr std::string_view processMarker = ":pid:";
constexpr std::string_view deviceFolder = "/dev/";

// An optional "+" or "-" and one or more digits, nothing else, within range.
std::optional<std::int32_t> parseDecimal(std::string_view text) noexcept {
    // from_chars accepts a minus but no plus, so the plus is removed by hand. Without the second
    // test "+-5" would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    if (text.empty() || text == "-") {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "12x" is refused, and "2147483648" fails as out of
    // range.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> TerminalSessionScope::ttyScope(std::optional<std::string_view> terminal,
                                                          std::optional<std::int32_t> sessionIdentifier) {
    if (!terminal) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*terminal);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::string scope = std::string(terminalPrefix) + trimmed;
    // Without a session number the scope ends after the terminal, and components gives it back
    // with no session.
    if (sessionIdentifier) {
        scope += std::string(sessionMarker) + std::to_string(*sessionIdentifier);
    }
    return scope;
}

std::optional<TerminalSessionComponents>
TerminalSessionScope::components(std::optional<std::string_view> scope) {
    if (!scope) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*scope);
    if (!std::string_view(trimmed).starts_with(terminalPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(trimmed).substr(terminalPrefix.size());
    // The first marker ends the terminal name; anything after it must be a number as a whole.
    const std::size_t marker = rest.find(sessionMarker);
    const std::string terminal =
        text::trimWhitespace(marker == std::string_view::npos ? rest : rest.substr(0, marker));
    if (terminal.empty()) {
        return std::nullopt;
    }
    if (marker == std::string_view::npos) {
        return TerminalSessionComponents{terminal, std::nullopt};
    }
    // An unreadable number does not spoil the terminal: "tty:/dev/pts/3:sid:x" gives the terminal
    // without a session. Callers must check the session separately, as liveness does.
    return TerminalSessionComponents{terminal, parseDecimal(rest.substr(marker + sessionMarker.size()))};
}

namespace {

// The number after the last `marker` of an agent scope, when the agent's
// identifier before it is valid.
std::optional<std::int32_t> agentNumber(std::string_view view, std::string_view marker) {
    const std::size_t found = view.rfind(marker);
    // The position test protects the subtraction below. In "agent:sid:5" the marker starts at 5,
    // inside the six characters of the prefix, and the identifier's length would wrap around.
    if (!view.starts_with(agentPrefix) || found == std::string_view::npos || found < agentPrefix.size()) {
        return std::nullopt;
    }
    const auto value = parseDecimal(view.substr(found + marker.size()));
    if (!value || *value <= 1) {
        return std::nullopt;
    }
    const std::string_view identifier = view.substr(agentPrefix.size(), found - agentPrefix.size());
    // The last marker was taken, so an earlier one ends up in the identifier.
    // "agent:a:sid:5:sid:7" leaves "a:sid:5", and the colon refuses it.
    if (identifier.empty() || identifier.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> TerminalSessionScope::agentProcessID(std::optional<std::string_view> scope) {
    if (!scope) {
        return std::nullopt;
    }
    const std::string trimmed = text::trimWhitespace(*scope);
    // The session form is tried first, then the process form. A session's number is the process
    // identifier of its leader, so both can be probed as a process.
    if (auto session = agentNumber(trimmed, sessionMarker)) {
        return session;
    }
    return agentNumber(trimmed, processMarker);
}

// An empty probe is replaced by a look at the running system, so callers pass one only to supply
// their own answers.
TerminalSessionLiveness TerminalSessionScope::liveness(std::optional<std::string_view> scope,
                                                       const ProcessProbe& probe,
                                                       const ProcessProbe& sessionProbe) {
    std::optional<std::int32_t> pid;
    bool agentSession = false;
    if (const auto parts = components(scope); parts && parts->processSessionIdentifier) {
        pid = parts->processSessionIdentifier;
    } else if (scope) {
        // A terminal scope without a number also arrives here; agentNumber refuses its prefix, and
        // the result is unknown.
        const std::string trimmed = text::trimWhitespace(*scope);
        // Set for the ":sid:" form only. With "agent:ab:pid:812" the end of process 812 closes the
        // scope.
        agentSession = agentNumber(trimmed, sessionMarker).has_value();
        pid = agentProcessID(trimmed);
    }
    // 0 and 1 are the kernel and the init process; neither ends a session.
    if (!pid || *pid < 2) {
        return TerminalSessionLiveness::unknown;
    }
    if (probe ? probe(*pid) : platform::ProcessInfo::processExists(*pid)) {
        return TerminalSessionLiveness::active;
    }
    // A session without a terminal does not end with its leader: an agent
    // started in the background keeps its programs in it, and their grant.
    if (agentSession && (sessionProbe ? sessionProbe(*pid) : sessionHasProcess(*pid))) {
        return TerminalSessionLiveness::active;
    }
    return TerminalSessionLiveness::closed;
}

// Walks the process folders in /proc and stops at the first living member of the session. The
// leader itself need not be among them.
bool TerminalSessionScope::sessionHasProcess(platform::ProcessID session) {
    if (session < 2) {
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        return false;
    }
    const platform::ProcessInfo processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto pid = parseDecimal(entry->d_name);
        // Names such as "self" do not parse and are passed over. parseDecimal allows a leading
        // plus, which is no process folder's name, hence the extra test.
        if (!pid || *pid < 2 || std::string_view(entry->d_name).starts_with('+')) {
            continue;
        }
        // A process can end between the listing and this read, in which case there is no stat and
        // the walk goes on. One that has exited but is still listed does not keep the session
        // alive.
        if (const auto stat = processes.stat(*pid); stat && stat->session == session && !stat->hasExited()) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> TerminalSessionScope::terminalDeviceName(platform::ProcessID pid,
                                                                    const platform::ProcessTable& processes) {
    return processes.controllingTerminal(pid);
}

std::optional<std::string>
TerminalSessionScope::controllingTerminalPath(platform::ProcessID pid,
                                              const platform::ProcessTable& processes) {
    const auto name = terminalDeviceName(pid, processes);
    // The process table gives the name without its folder, so "pts/3" becomes "/dev/pts/3".
    return name ? std::optional(std::string(deviceFolder) + *name) : std::nullopt;
}

std::optional<std::int32_t> TerminalSessionScope::sessionID(platform::ProcessID pid,
                                                            const platform::ProcessTable& processes) {
    return processes.sessionID(pid);
}

// The terminal decides: a process without one has no scope, even if its session is known.
std::optional<std::string> TerminalSessionScope::scopeForProcess(platform::ProcessID pid,
                                                                 const platform::ProcessTable& processes) {
    const auto terminal = controllingTerminalPath(pid, processes);
    if (!terminal) {
        return std::nullopt;
    }
    return ttyScope(*terminal, sessionID(pid, processes));
}

// Needs at least one standard stream on a terminal. With all three redirected the answer is none,
// even if the process still has a controlling terminal.
std::optional<std::string>
TerminalSessionScope::currentControllingTerminal(const platform::ProcessTable& processes) {
    constexpr std::array<int, 3> streams = {STDERR_FILENO, STDIN_FILENO, STDOUT_FILENO};
    bool anyTerminal = false;
    for (const int fd : streams) {
        anyTerminal = anyTerminal || platform::ProcessInfo::isTerminal(fd);
    }
    if (!anyTerminal) {
        return std::nullopt;
    }
    if (auto path = controllingTerminalPath(platform::ProcessInfo::currentProcessID(), processes)) {
        return path;
    }
    // Reached when the process table names no terminal; the first stream in the order above that
    // has a path supplies it.
    for (const int fd : streams) {
        if (platform::ProcessInfo::isTerminal(fd)) {
            if (auto path = platform::ProcessInfo::terminalPath(fd)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> TerminalSessionScope::currentSessionID(const platform::ProcessTable& processes) {
    return sessionID(platform::ProcessInfo::currentProcessID(), processes);
}

std::optional<std::string> TerminalSessionScope::currentScope(const platform::ProcessTable& processes) {
    const auto terminal = currentControllingTerminal(processes);
    if (!terminal) {
        return std::nullopt;
    }
    return ttyScope(*terminal, currentSessionID(processes));
}

// Asks at most `maximum` processes, counting the start. With a limit of 2, start 900 and parent
// 850, it asks 900 and 850 and then gives up. Process 1 is never asked.
std::optional<std::string> TerminalSessionScope::nearestScope(platform::ProcessID start, int maximum,
                                                              const ScopeOfProcess& scopeOf,
                                                              const ParentOfProcess& parentOf) {
    platform::ProcessID current = start;
    std::set<platform::ProcessID> visited;
    for (int count = 0; current > 1 && count < maximum; ++count) {
        // A process met twice means the parent links form a loop, so the climb ends without a
        // scope.
        if (visited.contains(current)) {
            return std::nullopt;
        }
        if (auto scope = scopeOf(current)) {
            return scope;
        }
        visited.insert(current);
        const auto parent = parentOf(current);
        if (!parent) {
            return std::nullopt;
        }
        current = *parent;
    }
    return std::nullopt;
}

std::optional<std::string>
TerminalSessionScope::currentAncestryScope(const platform::ProcessTable& processes) {
    // The climb is done before this returns, so the functions may hold the process table by
    // reference.
    return nearestScope(
        platform::ProcessInfo::currentProcessID(), ancestryScopeLimit,
        [&](platform::ProcessID pid) { return scopeForProcess(pid, processes); },
        [&](platform::ProcessID pid) { return parentProcessID(pid, processes); });
}

std::optional<std::uint64_t> processStartTime(platform::ProcessID pid,
                                              const platform::ProcessTable& processes) {
    return processes.startTime(pid);
}

std::optional<platform::ProcessID> parentProcessID(platform::ProcessID pid,
                                                   const platform::ProcessTable& processes) {
    const auto parent = processes.parentProcessID(pid);
    // A parent of 0 means there is none, and a process that is its own parent would lead nowhere.
    // Both become an empty result, which ends the climb in nearestScope.
    if (!parent || *parent == 0 || *parent == pid) {
        return std::nullopt;
    }
    return parent;
}

} // namespace quorvel
