#pragma once

#include "QuorvelNativeHostCore/CodeIdentity.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Running the trusted tool as the host's direct child.
namespace quorvel {

struct ToolOutputLimits {
    // More than this on standard output is no answer the host reads: its
    // largest reply is a megabyte.
    std::size_t standardOutput = 8 * 1024 * 1024;
    // What is kept of standard error for the failure's text; the rest is
    // read and dropped.
    std::size_t standardError = 64 * 1024;
};

struct ToolRun {
    // The exit status, or the number of the signal that ended the tool.
    std::int32_t status = 0;
    // Wiped when it goes: it may hold a secret.
    SecretText standardOutput;
    std::string standardError;
};

// Runs the tool open at `tool` (by its descriptor, never its path again)
// with `arguments` after its name, with the host's environment and working
// folder, standard input on /dev/null (never the browser's channel) and
// both outputs read to their end while it runs; waits for it without a time
// limit. Throws CLIToolFailure when it cannot be started or writes more to
// standard output than the limit (it is then killed).
ToolRun runTool(const TrustedTool& tool, const std::vector<std::string>& arguments,
                const ToolOutputLimits& limits = {});

// Starts `program` detached from the host: in a session of its own, its
// parent gone before it runs, with its standard streams on /dev/null and no
// other descriptor of the host's, so it neither writes into the browser's
// channel nor ends with the host. Nothing is waited for or reported.
void startDetached(const std::filesystem::path& program);

} // namespace quorvel
