#pragma once

#include "QuorvelCLI/ExecCommand.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::cli {

// Runs the command as a child with the variables in its environment and
// stays with it: every process of its tree that the sampling of /proc sees
// goes into the agent command history as an injected-tree event of the
// grant (with the leak response policy's post-tool answer where it has
// one), the command itself when it ends, with its exit status; and every
// file below the working folder that it changed and that holds one of the
// injected values goes into the file activity journal. The injected values
// are masked in all of it. Returns the command's exit status (128 + the
// signal that ended it), 127 or 126 when it could not be started.
int runAndRecord(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const ExecRun& run, std::ostream& err);

// `quorvel exec --grant ID [--scope S] [--directory D] [--inject NAME]… --
// command…`, as the tool hands an agent's exec over: the values of the
// injected names are this process's own environment's.
int runRecordedExec(const std::vector<std::string>& arguments, std::ostream& err);

} // namespace quorvel::cli
