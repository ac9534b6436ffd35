#pragma once

#include "InstalledProgramSupport.hpp"

#include "Platform/Process/Process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// The variables coding agents set in the environment of what they run.
inline const std::vector<std::string> agentsVariables = {"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli",
                                                         "CODEX_SANDBOX=seatbelt"};

// The words of a coding agent's process tree: a python3 parent that runs
// the installed tool in `bin` with `arguments`, without a terminal.
inline std::vector<std::string> agentsWords(const std::filesystem::path& bin,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c",
                                      "import subprocess, sys\n"
                                      "sys.exit(subprocess.run(sys.argv[1:]).returncode)\n",
                                      (bin / "quorvel").string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// A coding agent's process tree runs the installed tool in `bin`.
inline platform::ProcessResult agentRuns(const std::filesystem::path& bin,
                                         const std::vector<std::string>& arguments) {
    return run({.executable = "/usr/bin/python3",
                .arguments = agentsWords(bin, arguments),
                .environment = environmentWith(agentsVariables)});
}

} // namespace quorvel::testing
