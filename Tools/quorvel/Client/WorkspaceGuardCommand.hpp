#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

namespace quorvel::cli {

// What the guard reads of the shell it is evaluated in.
struct WorkspaceGuardFacts {
    // The project root: the guarded shell's script enters it first.
    std::filesystem::path workingDirectory;
    // PATH and, in a shell that is guarded already, the guard's variables.
    std::map<std::string, std::string> environment;
    // The folder that holds the shim folder (the runtime folder).
    std::filesystem::path shimParent;
};

// `quorvel workspace guard --print-env`: the export lines a guarded shell
// evaluates. They mark the shell guarded, keep the PATH it had, put the
// shim folder in front of it, and give each variable the project file binds
// its vault reference, never a value. Nothing but export lines goes to
// `out`; a binding the lines cannot carry safely is left out and named on
// `err`. Exit status 1, and nothing on `out`, when the working folder holds
// no readable project file.
int runWorkspaceGuard(const WorkspaceGuardFacts& facts, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
