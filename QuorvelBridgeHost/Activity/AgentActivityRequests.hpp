#pragma once

#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Activity/InjectedRunRecording.hpp"
#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "Platform/Files/Date.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

// The reports of the runners of agents' `quorvel exec`, written into the
// agent activity journals, which behind the protection boundary only the
// bridge and the app can reach. A report is taken only from the runner the
// grants it names were made for (its caller matches each grant's caller),
// and what it records is that runner's: the grants, terminal session and
// agent platform are the bridge's own view of the caller, never the
// report's word, and a run stays with the runner that began it. The
// journals are written on a thread of their own, in the order the reports
// came, many reports' records at once; a report is answered once its
// records are in the journals (so a run the runner was told was taken
// outlives the bridge, whatever ends it), and the answer names the journals
// that could not be written. Those runs are shown incomplete, once the
// process tree journal can be written again: until then their marks are
// kept in a file whose room the bridge took at its start, written over in
// place, so a restart meanwhile still finds them.
class AgentActivityRequests {
public:
    struct Dependencies {
        const platform::Clock& clock;
        // The grants the store holds of these ids, ended ones included.
        std::function<std::vector<AgentJITGrant>(std::span<const platform::Uuid>)> grants;
        std::function<std::optional<AgentJITCallerFingerprint>(const BridgeRequest&,
                                                               const std::optional<CallerIdentity>&)>
            callerFingerprint;
        std::function<std::optional<std::string>(std::int32_t pid)> callerWorkingDirectory;
        // The process identity key ("PID:START") of a running process.
        std::function<std::optional<std::string>(std::int32_t pid)> processIdentity;
        // The folder of the journals.
        std::filesystem::path journalFolder;
        // After each batch written, and after one that recorded a leak
        // response's incident.
        std::function<void()> activityWritten = {};
        std::function<void()> leakIncidentRecorded = {};
    };

    static constexpr std::string_view restrictedMessage =
        "Agent activity is taken only from the runner its grants were made for";
    static constexpr std::string_view unknownRunMessage = "This run belongs to another runner";
    static constexpr std::string_view lostRunMessage =
        "This run's earlier reports were lost: it is recorded as cut short";
    static constexpr std::string_view stoppingMessage = "The bridge is stopping: this report was not taken";
    // Reports taken and not yet written, at most: past it, the runners
    // wait for their answers rather than the bridge's memory grow.
    static constexpr std::size_t maximumQueued = 256;

    explicit AgentActivityRequests(Dependencies dependencies);
    ~AgentActivityRequests();
    AgentActivityRequests(const AgentActivityRequests&) = delete;
    AgentActivityRequests& operator=(const AgentActivityRequests&) = delete;

    // Answers once the report is applied to its run and its records are
    // written (or have failed to be), in the order taken; refused at once
    // when it names another runner's run or grants.
    void handle(const BridgeCall& call, const BridgeRequestHandlers::Respond& respond);

    // The start of the run a runner of `quorvel exec` reads a value for
    // under an agent's grant, in the journals before the value goes out
    // (it returns once it is written): a run nothing reports afterwards is
    // still there, its root the runner itself, and is recorded as ended,
    // with no exit status, once its runner has gone. `command` is the
    // runner's command line word for word, the values it reads masked.
    void readServed(const BridgeCall& call, const platform::Uuid& grantID,
                    const std::vector<std::string>& command);

    // Waits until every report taken so far is in the journals.
    // Test hook: journals are written on a queue of their own; a test waits for them.
    void waitUntilWritten();
    // Writes every report taken so far and takes no more (they are refused):
    // for the bridge's stop. Returns once the writer has ended.
    void stop();

private:
    struct Journals;
    struct Held {
        std::shared_ptr<InjectedRunRecording> recording;
        platform::Date touched{};
    };
    // The journals a write could not write, and why the first failed.
    struct Unwritten {
        std::vector<std::string> journals;
        std::optional<std::string> failure;
    };
    // What the writer writes: a report taken, which it applies to its run
    // first, or records already made (a run's start, a run cut short); then
    // `written`, when there is one, is told how it went.
    struct Pending {
        std::shared_ptr<InjectedRunRecording> recording;
        std::optional<AgentActivityReport> report;
        InjectedRunRecords records;
        std::function<void(const Unwritten&)> written;
    };

    std::optional<InjectedRunContext> contextOf(const BridgeCall& call, const AgentActivityReport& report);
    // Queues `pending` for the writer, waiting while the queue is full;
    // false once the bridge stops.
    bool enqueue(Pending pending);
    // Writes the batch's records, each journal once for them all.
    void write(std::vector<Pending>& batch);
    void applyReports(std::vector<Pending>& batch);
    // Which journals each one's records could not be written to; its run is
    // marked incomplete, and only the newest such runs are kept waiting.
    std::vector<Unwritten> unwrittenAnswers(std::vector<Pending>& batch,
                                            const std::set<std::string_view>& failedJournals,
                                            const std::optional<std::string>& failure);
    // Saves the incomplete runs' records not saved yet.
    void saveIncompleteRuns();
    // Keeps the marks of the incomplete runs not saved yet where a restart
    // finds them.
    void keepIncompleteMarks();
    void writeLoop();
    // Runs whose runner has gone without reporting their end, cut short.
    std::vector<Pending> cutShortLostRuns();
    // Runs the journals hold as running, which no bridge before this one
    // can still be recording, cut short; and the runs an earlier bridge
    // marked incomplete and could not save, taken up to be saved so.
    void cutShortUnendedRuns();

    Dependencies dependencies_;
    std::unique_ptr<Journals> journals_;
    std::mutex runsLock_;
    std::map<platform::Uuid, Held> runs_;
    // Runs begun at a read and not reported yet, by their runner's process
    // identity key: its first report continues the run.
    std::map<std::string, std::shared_ptr<InjectedRunRecording>> begun_;

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Pending> queue_;
    // From the start until the runs left running are cut short.
    bool writing_ = true;
    bool stopping_ = false;
    std::once_flag stopped_;
    // Runs some of whose records could not be written, and the latest
    // record of each that is not saved yet marked incomplete: only the
    // writer's thread reaches them.
    std::set<platform::Uuid> incompleteRuns_;
    std::map<platform::Uuid, InjectedProcessTreeRun> unsavedIncompleteRuns_;
    std::filesystem::path reservePath_;
    // Whether the reserve may hold marks.
    bool reserveHolds_ = false;
    std::thread writer_;
};

// Registers agentActivity, which comes by addItem, behind its checks.
void addAgentActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             AgentActivityRequests& activity);

} // namespace quorvel
