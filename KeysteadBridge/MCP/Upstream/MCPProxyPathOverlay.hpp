#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stdio MCP servers are often installed where a login shell finds them but
// an app or an AI client started from the desktop does not; their commands
// are looked up along the PATH widened with those folders.
namespace quorvel {

class MCPProxyPathOverlay {
public:
    MCPProxyPathOverlay() = delete;

    // ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, in that order.
    static std::vector<std::string> directories(const std::filesystem::path& home);
    // Every folder of `path` in its order, then the overlay folders it
    // lacks; each text once, empty pieces dropped. Folders compare as
    // written: no tilde, link or trailing-slash folding.
    static std::string apply(std::string_view path, const std::filesystem::path& home);

    // What a process started without a PATH of its own looks along.
    static constexpr std::string_view fallbackPath = "/usr/bin:/bin:/usr/sbin:/sbin";

    // The overlay of the environment's PATH, or of fallbackPath without one.
    template <typename Environment>
    static std::string applyTo(const Environment& environment, const std::filesystem::path& home) {
        const auto inherited = environment.find("PATH");
        return apply(inherited == environment.end() ? fallbackPath : std::string_view(inherited->second),
                     home);
    }

    // "NAME=value" for every variable but PATH, then PATH as `path`.
    template <typename Environment>
    static std::vector<std::string> launchEnvironment(const Environment& environment, std::string_view path) {
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment) {
            if (name != "PATH") {
                variables.push_back(name + "=" + value);
            }
        }
        variables.push_back("PATH=" + std::string(path));
        return variables;
    }
};

// What a stdio command starts: a command holding "/" is a path inside the
// workspace (links resolved, so none leads out of it); a bare name is the
// first executable file of that name along the overlaid `path`. None when
// nothing qualifies.
std::optional<std::filesystem::path> resolveMCPStdioCommand(std::string_view command,
                                                            const std::filesystem::path& workspaceRoot,
                                                            std::string_view path,
                                                            const std::filesystem::path& home);

} // namespace quorvel
