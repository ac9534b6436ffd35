#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkSocketInspector.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

// Watches one command that runs with injected secrets, from its start to
// its end: polls its process tree into the tree journal, records a command
// event for each process that appears, and, under grants, keeps the run's
// network picture in the network journal. Store errors are dropped; the
// watch goes on. Made shared: the poll thread holds it weakly, so a watcher
// let go stops polling.
class InjectedProcessTreeWatcher : public std::enable_shared_from_this<InjectedProcessTreeWatcher> {
public:
    using SampleProvider = std::function<std::vector<InjectedProcessTreeSample>(std::int32_t rootPID)>;
    using InspectionProvider = std::function<AgentNetworkInspectionResult(
        const std::vector<InjectedProcessTreeSample>&, platform::Date)>;
    // Finishes a command event before it is written (the runner adds what
    // it alone knows, such as its leak response).
    using CommandEventFinisher = std::function<void(AgentCommandEvent&)>;

    static std::shared_ptr<InjectedProcessTreeWatcher>
    make(InjectedProcessTreeStore store, AgentCommandHistoryStore commandHistoryStore,
         AgentNetworkActivityStore networkActivityStore, SampleProvider sampleProvider,
         InspectionProvider networkInspectionProvider, double pollInterval, double networkCheckpointInterval,
         double treeCheckpointInterval, InjectedProcessTreeWatchContext context,
         CommandEventFinisher finisher = {});
    ~InjectedProcessTreeWatcher();
    InjectedProcessTreeWatcher(const InjectedProcessTreeWatcher&) = delete;
    InjectedProcessTreeWatcher& operator=(const InjectedProcessTreeWatcher&) = delete;

    void start(std::int32_t rootPID, std::optional<std::string> rootExecutable,
               std::vector<std::string> rootArguments, platform::Date at);
    void finish(std::optional<std::int32_t> exitStatus, platform::Date at);

    // The run as last merged (absent before start).
    std::optional<InjectedProcessTreeRun> run() const;
    AgentNetworkCaptureCoverage networkCoverage() const;

private:
    struct Timer;
    InjectedProcessTreeWatcher(InjectedProcessTreeStore store, AgentCommandHistoryStore commandHistoryStore,
                               AgentNetworkActivityStore networkActivityStore, SampleProvider sampleProvider,
                               InspectionProvider networkInspectionProvider, double pollInterval,
                               double networkCheckpointInterval, double treeCheckpointInterval,
                               InjectedProcessTreeWatchContext context, CommandEventFinisher finisher);

    void tick();
    void sampleStep(platform::Date at);
    void recordCommandEvents(const std::vector<InjectedProcessTreeNode>& nodes, platform::Date at);
    void stopTimer();
    void saveRun(const InjectedProcessTreeRun& run, platform::Date at);

    InjectedProcessTreeStore store_;
    AgentCommandHistoryStore commandHistoryStore_;
    AgentNetworkActivityStore networkActivityStore_;
    SampleProvider sampleProvider_;
    InspectionProvider networkInspectionProvider_;
    double pollInterval_;
    double networkCheckpointInterval_;
    double treeCheckpointInterval_;
    InjectedProcessTreeWatchContext context_;
    CommandEventFinisher finisher_;

    mutable std::mutex lock_;
    std::binary_semaphore samplingSemaphore_{1};
    std::optional<InjectedProcessTreeRun> run_;
    std::shared_ptr<Timer> timer_;
    std::thread timerThread_;
    std::set<std::string> recordedCommandKeys_;
    std::vector<std::string> lastPersistedSignature_;
    std::optional<platform::Date> lastPersistedAt_;
    std::optional<AgentNetworkActivityAccumulator> networkAccumulator_;
    AgentNetworkCaptureCoverage networkCoverage_ = AgentNetworkCaptureCoverage::observed;
    std::optional<platform::Date> lastNetworkCheckpointAt_;
    std::vector<std::string> lastSurvivingDescendantIdentityKeys_;
};

} // namespace quorvel
