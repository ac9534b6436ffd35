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
// report's word, and a run stays with the runner that began it. The reply
// goes back before the journals are written, on a thread of their own, in
// the order the reports came.
class AgentActivityRequests {
public:
    struct Dependencies {
        const platform::Clock& clock;
        // Every grant the store holds, ended ones included.
        std::function<std::vector<AgentJITGrant>()> grants;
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

    explicit AgentActivityRequests(Dependencies dependencies);
    ~AgentActivityRequests();
    AgentActivityRequests(const AgentActivityRequests&) = delete;
    AgentActivityRequests& operator=(const AgentActivityRequests&) = delete;

    // Answers once, as soon as it knows the report's runner and run: the
    // report is applied to its run and written after, in the order taken.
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
    void waitUntilWritten();

private:
    struct Journals;
    struct Held {
        std::shared_ptr<InjectedRunRecording> recording;
        platform::Date touched{};
    };
    // A report taken and answered, for the writer to apply to its run and
    // write.
    struct Taken {
        platform::Uuid runID;
        std::shared_ptr<InjectedRunRecording> recording;
        AgentActivityReport report;
    };

    std::optional<InjectedRunContext> contextOf(const BridgeCall& call, const AgentActivityReport& report);
    void write(const InjectedRunRecords& records);
    void writeLoop();
    // Runs whose runner has gone without reporting their end, cut short.
    void cutShortLostRuns();
    // Runs the journals hold as running, which no bridge before this one
    // can still be recording, cut short.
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
    std::deque<Taken> queue_;
    // Set once the runs left running by an earlier bridge are cut short,
    // before which no run of this bridge is written.
    bool earlierRunsSettled_ = false;
    // From the start until the runs left running are cut short.
    bool writing_ = true;
    bool stopping_ = false;
    std::thread writer_;
};

// Registers agentActivity, which comes by addItem, behind its checks.
void addAgentActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             AgentActivityRequests& activity);

} // namespace quorvel
