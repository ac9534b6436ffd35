#pragma once

#include "Quorvel/Entry/ProgramEntry.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What every program of Quorvel does before and after its role: the main
// thread's executor, the role chosen from the arguments, the environment
// and the parent, and a failure that escapes the role logged as the end.
namespace quorvel::ProgramEntry {

using RoleRunner = std::function<int(Role role, platform::MainExecutor& executor,
                                     const std::vector<std::string>& arguments)>;

int runProgram(int argc, char** argv, const RoleRunner& runRole);

// The log of the entry and the roles.
const platform::Log& log();

// What a background role does first, in a process that holds secrets: no
// core file may keep them, and the listener's own caps, not the service
// manager's default of 1,024, bound the clients' descriptors. A failure is
// logged; the role runs on.
void guardServiceProcess();

// The program named `name` in this program's own folder, as the kernel
// names the running file: the installed programs stand together in
// libexec/quorvel/, the built ones in one folder of the build tree. Never
// found through a search path or a variable of the caller's.
std::filesystem::path programBeside(std::string_view name);

// Replaces this process by `program` with the same arguments and
// environment, keeping its identifier and so its parent: a role this
// program does not hold runs as the service manager started it. Returns
// (with status 1) only when the program cannot be run.
int handOver(const std::filesystem::path& program, char** argv);

} // namespace quorvel::ProgramEntry
