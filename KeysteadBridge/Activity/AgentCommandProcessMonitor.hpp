#pragma once

#include "KeysteadBridge/Agent/AgenticProcessReference.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct AgentJITGrant;
struct AgentCommandEvent;

// One process as the process table showed it.
struct AgentCommandProcessSnapshot {
    std::int32_t pid = 0;
    std::optional<std::uint64_t> processStartTime;
    std::string processName;
    std::vector<std::string> arguments;
    std::optional<std::string> workingDirectory;
    // Its own terminal session scope or its nearest ancestor's.
    std::optional<std::string> terminalSessionScope;
    // The process first, then its parent and so on.
    std::vector<AgenticProcessReference> ancestry;

    bool operator==(const AgentCommandProcessSnapshot&) const = default;
};

// Finds the commands that run below a coding agent, in the terminal session
// of an active grant's caller, besides those the agents' hooks report. The
// processes come from a provider, so that matching runs against prepared
// snapshots as well as the live table.
struct AgentCommandProcessMonitor {
    using SnapshotProvider = std::function<std::vector<AgentCommandProcessSnapshot>()>;
    SnapshotProvider snapshotProvider;

    // The live table's processes (see agentProcessAncestry).
    static AgentCommandProcessMonitor standard();

    // In the provider's order; the provider is not asked while no grant is
    // active.
    std::vector<AgentCommandEvent> commandEvents(const std::vector<AgentJITGrant>& grants,
                                                 platform::Date now) const;
    static std::optional<AgentCommandEvent>
    commandEvent(const AgentCommandProcessSnapshot& snapshot,
                 const std::vector<const AgentJITGrant*>& activeGrants, platform::Date now);
    static const AgentJITGrant* matchingGrant(const AgentCommandProcessSnapshot& snapshot,
                                              const std::vector<const AgentJITGrant*>& activeGrants);
    static std::optional<std::string>
    ancestryAgentPlatform(const std::vector<AgenticProcessReference>& ancestry);
};

// The processes of the table, identifiers 0 and 1 left out, each with its
// ancestry (at most 8), start time and terminal scope (from the process or
// one of its seven nearest ancestors); no working directory. A process that
// ends while it is read is left out or loses what was not read in time.
std::vector<AgentCommandProcessSnapshot> agentProcessAncestry(const platform::ProcessTable& processes);
// The numeric entries of /proc, ascending, 0 and 1 left out.
std::vector<std::int32_t> listAllProcessIdentifiers();

} // namespace quorvel
