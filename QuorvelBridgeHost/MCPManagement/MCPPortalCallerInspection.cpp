/*
 * Describes the process behind a portal connection and decides whether it must be refused. inspect
 * walks from the caller up through its parents, testing each command line for a coding agent, for
 * `quorvel exec` and for a remote-control switch, and remembers the nearest match of each. After
 * the walk those findings become at most one refusal text. Process data comes from the table and
 * the owner function passed in, so the result depends on what they report at that moment.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalCallerInspection.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// Chromium's and Firefox's switches for a browser that another program
// drives; each also with "=" and a value.
constexpr std::array<std::string_view, 11> remoteControlSwitches = {"--remote-debugging-port",
                                                                    "--remote-debugging-pipe",
                                                                    "--remote-debugging-address",
                                                                    "--remote-debugging-io-pipes",
                                                                    "--remote-allow-origins",
                                                                    "--headless",
                                                                    "--enable-automation",
                                                                    "-headless",
                                                                    "--marionette",
                                                                    "-marionette",
                                                                    "--remote-debugging-socket-name"};

std::string named(const std::optional<std::string>& executable, platform::ProcessID pid) {
    return executable.value_or("a program Quorvel cannot identify") + " (process " + std::to_string(pid) +
           ")";
}

} // namespace

std::optional<std::string>
MCPPortalCallerInspection::remoteControlFlag(const std::vector<std::string>& arguments) {
    std::vector<std::string_view> words(arguments.begin(), arguments.end());
    // Chromium rewrites its argument record into one string, its switches
    // joined by blanks after the program: read as the words it holds, or
    // an agent's headless browser would pass as the person's.
    if (arguments.size() == 1 && arguments[0].find(' ') != std::string::npos) {
        words.clear();
        std::string_view rest = arguments[0];
        // Runs of blanks give empty words, which are dropped: "chrome  --headless" becomes
        // "chrome" and "--headless".
        while (!rest.empty()) {
            const std::size_t end = rest.find(' ');
            const std::string_view word = rest.substr(0, end);
            if (!word.empty()) {
                words.push_back(word);
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    // Starts at 1 because word 0 is the program itself.
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string_view argument = words[index];
        // Past "--" come the program's operands, no longer its switches.
        if (argument == "--") {
            break;
        }
        for (const std::string_view flag : remoteControlSwitches) {
            // The character after the switch must be "=", so "--headless=new" matches and is
            // returned as "--headless", while "--headless-x" does not match. Indexing is in range:
            // an argument that starts with the switch but differs from it is longer.
            if (argument == flag || (argument.starts_with(flag) && argument[flag.size()] == '=')) {
                return std::string(argument.substr(0, argument.find('=')));
            }
        }
    }
    return std::nullopt;
}

bool MCPPortalCallerInspection::runsQuorvelExec(const std::optional<std::string>& executable,
                                                const std::vector<std::string>& arguments) {
    // "exec" counts only as the first argument, directly after the program.
    if (arguments.size() < 2 || arguments[1] != "exec") {
        return false;
    }
    const auto named = [](std::string_view path) {
        return AgenticProcessDetector::lastPathComponent(path) == "quorvel";
    };
    // Either name is enough: argument 0 is chosen by whoever starts the program, so the
    // executable's path is tested too.
    return named(arguments[0]) || (executable && named(*executable));
}

std::optional<uid_t> MCPPortalCallerInspection::realUser(const std::filesystem::path& procRoot,
                                                         platform::ProcessID pid) {
    std::ifstream status(procRoot / std::to_string(pid) / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) {
            // The line holds several user identifiers, the real one first: "Uid: 1000 0 0 0" gives
            // 1000. Text that is not a number gives none.
            std::istringstream fields(line.substr(4));
            uid_t real = 0;
            if (fields >> real) {
                return real;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

MCPPortalCaller MCPPortalCallerInspection::inspect(platform::ProcessID pid, platform::ProcessID portal,
                                                   uid_t user, const platform::ProcessTable& processes,
                                                   const Owner& owner, bool trustsBrowsersItOpens) {
    MCPPortalCaller caller;
    const auto executable = processes.executablePath(pid);
    // Without an executable path the result stays empty, with no program, no ancestors and no
    // refusal; the code using it has to handle a missing program.
    if (!executable) {
        return caller;
    }
    caller.program = named(executable, pid);
    // The start time tells this process from a later one that was given the same identifier.
    if (const auto started = processes.startAndParent(pid)) {
        caller.process = std::to_string(pid) + ":" + std::to_string(started->startTime);
    }
    std::optional<std::string> agent;
    std::optional<std::string> exec;
    std::optional<std::string> remote;
    bool openedByThePortal = false;
    std::set<platform::ProcessID> seen;
    // Begins at the caller itself, so its own command line is tested as well. `seen` ends the walk
    // if parents form a loop and also counts the steps: at most 32 processes, the caller included.
    // Identifier 1 and below are not visited.
    for (std::optional<platform::ProcessID> at = pid;
         at && *at > 1 && seen.insert(*at).second && seen.size() <= static_cast<std::size_t>(maximumDepth);
         at = processes.parentProcessID(*at)) {
        // An owner that cannot be told differs from `user` and ends the walk too. The portal is
        // exempt, so that reaching it is still noticed.
        if (*at != portal && owner(*at) != user) {
            break;
        }
        const auto path = *at == pid ? executable : processes.executablePath(*at);
        const std::string name = named(path, *at);
        // The portal is listed among the starters before the walk stops there, but its own command
        // line is not tested.
        if (*at != pid) {
            caller.startedBy.push_back(name);
        }
        if (*at == portal) {
            openedByThePortal = true;
            break;
        }
        const auto arguments = processes.arguments(*at).arguments;
        // Only the first hit going upwards is kept, so the refusal names the agent closest to the
        // caller.
        if (!agent &&
            AgenticProcessDetector::agentPlatform(
                AgenticProcessDetector::processName(*at, arguments, processes), std::nullopt, arguments)) {
            agent = name;
        }
        if (!exec && runsQuorvelExec(path, arguments)) {
            exec = name;
        }
        if (!remote) {
            if (const auto flag = remoteControlFlag(arguments)) {
                remote = name + " runs with " + *flag;
            }
        }
    }
    caller.agent = agent;
    caller.openedByTheApp = openedByThePortal;
    // The order ranks the reasons: a headless browser started by an agent is refused for the
    // agent. `trustsBrowsersItOpens` lifts only the remote-control reason, and only when the walk
    // reached the portal; agent and exec refusals stand regardless.
    if (agent) {
        caller.refusal = "it was started by the coding agent " + *agent;
    } else if (exec) {
        caller.refusal = "it was started by quorvel exec (" + *exec + "), which runs commands for agents";
    } else if (remote && !(openedByThePortal && trustsBrowsersItOpens)) {
        caller.refusal = "it is a browser another program controls: " + *remote;
    }
    return caller;
}

} // namespace quorvel
