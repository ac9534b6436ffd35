#pragma once

#include "QuorvelCLI/ExecCommand.hpp"

#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::cli {

// The runner's reports go to an ActivityReporter (ExecCommand.hpp), one at
// a time, in order: the bridge, which alone writes the activity journals.

// Said once on standard error when a report of the run did not reach the
// bridge; nothing more of the run is reported after it.
inline constexpr std::string_view undeliveredReportMessage =
    "The activity of this run could not be recorded: Quorvel did not take its report. "
    "Quorvel shows the run as cut short.";

// Said once on standard error when the bridge took a report of the run
// but could not write some of its records (its disk was full, or failed):
// the journals named and why.
std::string unwrittenRecordsText(const std::vector<std::string>& journals,
                                 const std::optional<std::string>& failure);

struct ExecRecordingOptions {
    // Whether to ask the kernel to follow the tree; without (or where it
    // refuses), the tree is looked at every `pollInterval`.
    bool trace = true;
    std::chrono::milliseconds pollInterval{50};
    // How long what was seen may wait before it is reported, while the
    // command runs; all of it is reported once it has ended.
    std::chrono::milliseconds reportInterval{1000};
};

// Runs the command as this process's child with the variables in its
// environment and stays with it. The command starts before anything is
// recorded. Every process of its tree (each program it starts, with its
// arguments and working folder, and its end), every socket of the tree
// connected somewhere, and every file below the working folder that the
// run changed and that holds an injected value go to `report`, the
// injected values masked in all of it; what the tree does is followed
// through the kernel's process events and held connect() calls, else
// sampled, and the reports say which. The tree is recorded to its end:
// what outlives the command is followed (or looked at) on until it has
// ended too, and the last report names what still ran as the command
// ended. Returns the
// command's exit status (128 + the signal that ended it), 127 or 126 when
// it could not be started.
int runAndRecord(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const ExecRun& run, const ActivityReporter& report, const ExecRecordingOptions& options,
                 std::ostream& err);

} // namespace quorvel::cli
