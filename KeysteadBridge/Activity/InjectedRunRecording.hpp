#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// Who an injected run is recorded for, as the bridge knows it from the
// runner's connection and grants, not as the runner's reports say.
struct InjectedRunContext {
    std::vector<platform::Uuid> grantIDs{};
    std::optional<std::string> agentPlatform{};
    std::optional<std::string> terminalSessionScope{};
    std::optional<std::string> workingDirectory{};
    // The agent session and agent of the grant, which the run's lineage
    // record names.
    std::optional<std::string> sessionID{};
    std::optional<std::string> agentID{};
    // The runner's process identity key.
    std::string recordedBy{};
};

// What one report makes of its run for each journal.
struct InjectedRunRecords {
    // The run, when it changed.
    std::optional<InjectedProcessTreeRun> run{};
    std::vector<AgentCommandEvent> commands{};
    // The run's network picture: active while it runs, finished once it
    // ended (`networkFinished`).
    std::optional<AgentNetworkActivityRunSnapshot> network{};
    bool networkFinished = false;
    std::vector<AgentFileActivityEvent> files{};
    std::optional<AgentLineageRecord> lineage{};
    // A command carries the leak response's evidence.
    bool leakIncident = false;
};

// One agent's injected run as its runner's reports tell it, turned into the
// records of the activity journals: the process tree, one command event per
// program a process starts (per grant), the connections of its processes
// with the host names their command lines name, the files it left holding
// an injected value, and its line in the session's lineage.
class InjectedRunRecording {
public:
    // The run's first report (or the first this process sees); `heldAs`,
    // the run's identifier in the journals where the bridge recorded its
    // start before the runner reported it; `rootStartTime`, the root's
    // start time where it is known before any report.
    InjectedRunRecording(InjectedRunContext context, const AgentActivityReport& first,
                         std::optional<platform::Uuid> heldAs = std::nullopt,
                         std::uint64_t rootStartTime = 0);

    // The records of `report`, the next of the run's reports.
    InjectedRunRecords apply(const AgentActivityReport& report);
    // The records of a run whose recorder ended before the run's end was
    // reported: the run cut short at `foundAt`, and its command where no
    // program of it was reported.
    InjectedRunRecords cutShort(platform::Date foundAt);
    // The records of a run whose runner ended without ever reporting: the
    // run ended by `foundAt`, its exit status unknown, and its command.
    InjectedRunRecords endedUnreported(platform::Date foundAt);

    const InjectedProcessTreeRun& run() const noexcept { return run_; }
    const InjectedRunContext& context() const noexcept { return context_; }
    bool hasEnded() const noexcept { return run_.endedAt.has_value(); }

private:
    struct Process {
        std::string key;
        // The node of the run, when the run keeps one for it.
        bool hasNode = false;
        std::int64_t depth = 1;
        std::optional<std::string> executable;
        std::vector<std::string> arguments;
        std::size_t programs = 0;
    };

    Process& processOf(std::int32_t pid, std::uint64_t startTime);
    InjectedProcessTreeNode* nodeOf(const std::string& key);
    void spawned(const AgentActivityEvent& event);
    void executed(const AgentActivityEvent& event, InjectedRunRecords& records,
                  std::vector<InjectedProcessTreeSample>& started);
    void exited(const AgentActivityEvent& event);
    void finish(const AgentActivityReport::Ending& ending, InjectedRunRecords& records);
    std::optional<AgentNetworkSocketObservation> observation(const AgentActivityEvent& event);
    void recordCommand(const Process& process, const std::optional<std::string>& workingDirectory,
                       std::optional<std::int32_t> exitStatus, platform::Date at,
                       InjectedRunRecords& records);
    AgentLineageRecord lineage(platform::Date at) const;
    InjectedRunRecords endedWithoutItsEnd(platform::Date foundAt, bool recordingCutShort);

    InjectedRunContext context_;
    InjectedProcessTreeRun run_;
    std::map<std::string, InjectedProcessTreeNode> nodes_;
    std::map<std::string, Process> processes_;
    // The living process under each process identifier.
    std::map<std::int32_t, std::string> livePIDs_;
    std::set<std::string> recordedCommands_;
    std::optional<AgentNetworkActivityAccumulator> accumulator_;
    AgentNetworkCaptureCoverage coverage_ = AgentNetworkCaptureCoverage::observed;
    AgentActivityCapture connections_ = AgentActivityCapture::sampled;
    std::vector<std::string> lastSignature_;
    std::uint64_t nextSequence_ = 0;
    platform::Uuid lineageID_;
    // The command event of the command's own first program, recorded again
    // with its exit status at the end.
    std::optional<AgentCommandEvent> rootCommand_;
};

} // namespace quorvel
