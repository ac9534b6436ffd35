#pragma once

#include "InstalledProgramSupport.hpp"

#include "Platform/Process/Process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// A coding agent's process tree: a python3 parent carrying the variables
// agents set runs the installed tool in `bin` without a terminal.
inline platform::ProcessResult agentRuns(const std::filesystem::path& bin,
                                         const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c",
                                      "import subprocess, sys\n"
                                      "sys.exit(subprocess.run(sys.argv[1:]).returncode)\n",
                                      (bin / "quorvel").string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run({.executable = "/usr/bin/python3",
                .arguments = std::move(words),
                .environment = environmentWith(
                    {"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CODEX_SANDBOX=seatbelt"})});
}

} // namespace quorvel::testing
