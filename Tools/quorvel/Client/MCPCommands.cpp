/*
 * Finds the MCP helper relative to the running executable and hands the process over to it, so
 * that on success the helper's exit status becomes that of the command.
 */
#include "QuorvelCLI/MCPCommands.hpp"

#include "QuorvelCLI/Commands.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace quorvel::cli {

namespace fs = std::filesystem;

std::optional<fs::path> mcpHelperPath(const fs::path& tool) {
    const fs::path folder = tool.parent_path();
    // The first executable candidate wins, the tool's own folder before libexec. For
    // /usr/bin/quorvel the second one normalizes to /usr/libexec/quorvel/quorvel-mcp.
    for (const fs::path& candidate :
         {folder / mcpHelperName, folder / "../libexec/quorvel" / mcpHelperName}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

int runMCPCommands(const std::vector<std::string>& arguments) {
    std::error_code error;
    const fs::path tool = fs::read_symlink("/proc/self/exe", error);
    const std::optional<fs::path> helper = error ? std::nullopt : mcpHelperPath(tool);
    if (!helper) {
        std::cerr << "quorvel: The MCP commands are not installed with this tool (" << mcpHelperName
                  << " is missing).\n";
        return ExitStatus::failure;
    }
    std::vector<std::string> words = {helper->string(), "--tool", tool.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers reach into the strings of `words`, which must not change or grow from here
    // on; execv needs the closing null.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(helper->c_str(), argv.data());
    std::cerr << "quorvel: " << helper->string() << " could not be started: " << std::strerror(errno) << "\n";
    return ExitStatus::failure;
}

} // namespace quorvel::cli
