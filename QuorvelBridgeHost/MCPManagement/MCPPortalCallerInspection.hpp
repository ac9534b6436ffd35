#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPPortalCaller.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Who asks to trade the portal's link for a session: the program at the
// other end of the connection and the processes that started it, as the
// kernel shows them, and whether it is refused whatever the person would
// say. Every program of the user can read the link; an agent that starts a
// browser of its own, or has `quorvel exec` run one, must not pass for the
// person's browser.
namespace quorvel {

class MCPPortalCallerInspection {
public:
    // The furthest ancestor looked at.
    static constexpr int maximumDepth = 32;

    // The user a process runs as; none when it cannot be told.
    using Owner = std::function<std::optional<uid_t>(platform::ProcessID)>;

    // The caller whose process is `pid`. The walk up its ancestors ends at
    // `portal`, this process: whatever started the app is not the caller's
    // doing. A browser under remote control is refused even when the app's
    // own opener started it: that opener follows the user's default-browser
    // files, which any program of the user may rewrite. The walk ends as
    // well at a process not of `user`, the portal's (the service manager, a
    // login, another user's program): the user's agents run as the user.
    // `trustsBrowsersItOpens` lets a remote-controlled browser that the
    // app's opener started through to the question (the test suite's
    // protected install only, see MCPPortalTestHook).
    static MCPPortalCaller inspect(platform::ProcessID pid, platform::ProcessID portal, uid_t user,
                                   const platform::ProcessTable& processes, const Owner& owner,
                                   bool trustsBrowsersItOpens = false);
    // The real user of /proc/PID/status under `procRoot`.
    static std::optional<uid_t> realUser(const std::filesystem::path& procRoot, platform::ProcessID pid);

    // The flag on a command line that puts a browser under another
    // program's control (remote debugging, headless, automation), as
    // written; none for a command line without one.
    static std::optional<std::string> remoteControlFlag(const std::vector<std::string>& arguments);
    // Whether the command line is the command-line tool's `exec`.
    static bool runsQuorvelExec(const std::optional<std::string>& executable,
                                const std::vector<std::string>& arguments);
};

} // namespace quorvel
