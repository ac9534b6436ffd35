#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

// The host's debug log, written only when QUORVEL_DEBUG is set (whatever
// its value): one line per message, "[<UTC time>] <message>", appended to
// $XDG_STATE_HOME/quorvel/native-host.log (default ~/.local/state), a file
// of the user's alone (0600, in a folder of 0700) that is opened anew for
// each line and never through a link. It never holds a request or a reply;
// its failures are ignored.
class DebugLog {
public:
    static constexpr std::string_view variable = "QUORVEL_DEBUG";
    static constexpr std::string_view fileName = "native-host.log";

    // From the process's environment.
    static DebugLog fromEnvironment();
    DebugLog(bool enabled, std::optional<std::filesystem::path> folder);

    void log(std::string_view message) const noexcept;

    // $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel.
    static std::optional<std::filesystem::path> defaultFolder();

private:
    bool enabled_;
    std::optional<std::filesystem::path> folder_;
};

} // namespace quorvel
