#pragma once

#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// "PID:START", which names one process across samples and across reuse of
// its identifier.
std::string processIdentityKey(std::int32_t pid, std::uint64_t startTime);

// One process of an injected run.
struct InjectedProcessTreeNode {
    platform::Uuid id{};
    platform::Uuid runID{};
    std::int32_t pid = 0;
    // The parent when the node was made; 0 for a root not sampled yet.
    std::int32_t ppid = 0;
    // Whole seconds since 1970; 0 while not known.
    std::uint64_t startTime = 0;
    std::optional<std::string> executable{};
    std::vector<std::string> arguments{};
    std::int64_t depth = 0;
    platform::Date firstSeenAt{};
    platform::Date lastSeenAt{};
    // Absent while believed alive; 0 once gone from the samples.
    std::optional<std::int32_t> exitStatus{};
    // Still ran as the command ended, and was recorded on after it (as the
    // run's `processes` says: followed to its end, or looked at).
    bool outlivedCommand = false;

    // The executable cleaned to 1024 characters, the arguments redacted.
    static InjectedProcessTreeNode make(InjectedProcessTreeNode raw);

    std::string identityKey() const { return processIdentityKey(pid, startTime); }
    platform::json::Json toJson() const;
    static InjectedProcessTreeNode fromJson(const platform::json::Json& json);
    bool operator==(const InjectedProcessTreeNode&) const = default;
};

// One secret-injected command and the tree of processes it started.
struct InjectedProcessTreeRun {
    // A run keeps no more nodes than this: every save rewrites the journal,
    // and a fork bomb under an agent must not make each save bigger.
    static constexpr std::size_t maximumNodes = 4096;

    platform::Uuid id{};
    platform::Date startedAt{};
    std::optional<platform::Date> endedAt{};
    std::int32_t rootPID = 0;
    std::optional<std::string> rootExecutable{};
    std::vector<std::string> rootArguments{};
    std::optional<platform::Uuid> agentJITGrantID{};
    std::optional<std::string> terminalSessionScope{};
    std::optional<std::string> workingDirectory{};
    std::optional<std::string> agentPlatform{};
    std::optional<std::int32_t> rootExitStatus{};
    // In node order: depth, then first seen, then pid.
    std::vector<InjectedProcessTreeNode> nodes{};
    // How the processes were seen: every one through the kernel's process
    // events, or by looks at the process table, which miss the short ones.
    // Absent in runs recorded before there was a choice (looked at).
    std::optional<AgentActivityCapture> processes{};
    // The process identity key ("PID:START") of the runner whose reports
    // the run was recorded from, as the bridge identified it.
    std::optional<std::string> recordedBy{};
    // Its recorder ended before the run was told to have ended (the
    // runner or the bridge was killed, or a report was lost): `endedAt` is
    // when that was found, and the run may have done more than it holds.
    bool cutShort = false;
    // Some of the run's records could not be written as it ran (the disk
    // was full, or failed): the journals hold less than the run did.
    bool recordsIncomplete = false;

    // The context cleaned and the root arguments redacted.
    static InjectedProcessTreeRun make(InjectedProcessTreeRun raw);

    static InjectedProcessTreeRun
    started(std::int32_t rootPID, std::optional<std::string> rootExecutable,
            std::vector<std::string> rootArguments, std::optional<platform::Uuid> agentJITGrantID,
            std::optional<std::string> terminalSessionScope, std::optional<std::string> workingDirectory,
            std::optional<std::string> agentPlatform, platform::Date startedAt, std::uint64_t rootStartTime);
    InjectedProcessTreeRun finished(std::optional<std::int32_t> exitStatus, platform::Date endedAt) const;
    // Ended at `foundAt` without an exit status, cut short.
    InjectedProcessTreeRun cutShortAt(platform::Date foundAt) const;

    // One "KEY|STATUS" per node and "root|STATUS" last, "-" for no status:
    // what changes when a process appears or ends.
    std::vector<std::string> persistenceSignature() const;

    platform::json::Json toJson() const;
    // The journal's line of the run, newline-terminated: its keys and its
    // nodes' keys in the order of their tables, installed values masked as
    // in every journal.
    std::string journalLine() const;
    static InjectedProcessTreeRun fromJson(const platform::json::Json& json);
    bool operator==(const InjectedProcessTreeRun&) const = default;
};

// Sorts into node order.
void sortInNodeOrder(std::vector<InjectedProcessTreeNode>& nodes);

// One process of a sample with what it runs; "unknown" and no arguments
// when those could not be read.
struct InjectedProcessTreeSample {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint64_t startTime = 0;
    std::string executable = "unknown";
    std::vector<std::string> arguments{};

    std::string identityKey() const { return processIdentityKey(pid, startTime); }
    bool operator==(const InjectedProcessTreeSample&) const = default;
};

} // namespace quorvel
