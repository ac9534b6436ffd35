#include "QuorvelBridgeHost/Activity/AgentActivityRequests.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <chrono>

namespace quorvel {

namespace {

// A run whose runner has said nothing for this long has lost its runner
// (it was killed); its state goes.
constexpr auto abandonedAfter = std::chrono::hours(24);
// How often the writer looks for runs whose runner has gone.
constexpr auto lostRunnersLookedForEvery = std::chrono::seconds(2);

// The command a runner's command line starts: the words after its "--".
std::vector<std::string> commandOf(const std::vector<std::string>& line) {
    const auto marker = std::find(line.begin(), line.end(), "--");
    return marker == line.end() ? line : std::vector<std::string>(marker + 1, line.end());
}

// The process identifier of a "PID:START" key.
std::optional<std::int32_t> pidOfKey(const std::string& key) {
    try {
        return static_cast<std::int32_t>(std::stol(key.substr(0, key.find(':'))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The start time of a "PID:START" key; 0 when it names none.
std::uint64_t startOfKey(const std::string& key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string::npos) {
        return 0;
    }
    try {
        return std::stoull(key.substr(colon + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

const platform::Log& activityLog() {
    static const platform::Log log("AgentActivity");
    return log;
}

BridgeRequestOutcome refused(const BridgeRequest& request, BridgeErrorCode code, std::string_view message) {
    return BridgeRequestOutcome::of(
        {BridgeResponseBuilder::failure(request.id, code, std::string(message)).toJson(), std::nullopt});
}

} // namespace

// The journals, each kept open by the one thread that writes them.
struct AgentActivityRequests::Journals {
    Journals(const std::filesystem::path& folder, const platform::Clock& clock)
        : commands(folder / std::string(AgentCommandHistoryStore::fileName)),
          files(folder / std::string(AgentFileActivityStore::fileName)),
          trees(folder / std::string(InjectedProcessTreeStore::fileName)),
          network(folder / std::string(AgentNetworkActivityStore::historyFileName),
                  folder / std::string(AgentNetworkActivityStore::activeFileName)),
          lineage(folder / "AgentRuntimeContext" / "lineage.jsonl", [&clock] { return clock.now(); }) {}

    AgentCommandHistoryStore commands;
    AgentFileActivityStore files;
    InjectedProcessTreeStore trees;
    AgentNetworkActivityStore network;
    AgentLineageStore lineage;
};

AgentActivityRequests::AgentActivityRequests(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      journals_(std::make_unique<Journals>(dependencies_.journalFolder, dependencies_.clock)),
      writer_([this] { writeLoop(); }) {}

AgentActivityRequests::~AgentActivityRequests() {
    {
        const std::lock_guard guard(queueLock_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    writer_.join();
}

std::optional<InjectedRunContext> AgentActivityRequests::contextOf(const BridgeCall& call,
                                                                   const AgentActivityReport& report) {
    if (!call.caller) {
        return std::nullopt;
    }
    const auto fingerprint = dependencies_.callerFingerprint(call.request, call.caller);
    if (!fingerprint) {
        return std::nullopt;
    }
    std::vector<AgentJITGrant> grants;
    try {
        grants = dependencies_.grants();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<const AgentJITGrant*> named;
    for (const platform::Uuid& id : report.grantIDs) {
        const auto found = std::find_if(grants.begin(), grants.end(),
                                        [&](const AgentJITGrant& grant) { return grant.id == id; });
        if (found == grants.end() || !found->callerFingerprint.matches(*fingerprint)) {
            return std::nullopt;
        }
        named.push_back(&*found);
    }
    const auto identity = dependencies_.processIdentity(call.caller->pid);
    if (!identity) {
        return std::nullopt;
    }
    InjectedRunContext context;
    context.grantIDs = report.grantIDs;
    context.terminalSessionScope = fingerprint->sessionScope;
    context.workingDirectory = dependencies_.callerWorkingDirectory(call.caller->pid);
    if (!context.workingDirectory) {
        context.workingDirectory = fingerprint->workingDirectory;
    }
    context.recordedBy = *identity;
    const AgentJITGrant& first = *named.front();
    std::optional<AgentRuntimeContext> agent = first.agentRuntimeContext;
    if (!agent || !agent->sessionID()) {
        agent = agentRuntimeContextOf(call.request.context);
    }
    if (agent) {
        context.sessionID = agent->sessionID();
        context.agentID = agent->agentID();
        context.agentPlatform = agent->platform();
    }
    if (!context.agentPlatform) {
        const auto& parent = call.caller->parentProcess;
        const auto& host = call.caller->hostProcess;
        for (const auto* process : {&host, &parent}) {
            if (!*process || context.agentPlatform) {
                continue;
            }
            context.agentPlatform = AgenticProcessDetector::agentPlatform(
                (*process)->processName,
                (*process)->bundleIdentifier ? std::optional<std::string_view>(*(*process)->bundleIdentifier)
                                             : std::nullopt,
                (*process)->arguments.value_or(std::vector<std::string>{}));
        }
    }
    return context;
}

void AgentActivityRequests::handle(const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
    std::optional<AgentActivityReport> report;
    if (call.request.body) {
        report = BridgeCoder::tryDecode<AgentActivityReport>(call.request.body->span());
    }
    if (!report || !report->isAcceptable()) {
        respond(refused(call.request, BridgeErrorCode::invalidRequest, AgentActivityReport::invalidMessage));
        return;
    }
    auto context = contextOf(call, *report);
    if (!context) {
        respond(refused(call.request, BridgeErrorCode::policyDenied, restrictedMessage));
        return;
    }
    const platform::Date now = dependencies_.clock.now();
    Taken taken{report->runID, nullptr, {}};
    {
        const std::lock_guard guard(runsLock_);
        std::erase_if(runs_, [&](const auto& entry) { return entry.second.touched + abandonedAfter < now; });
        auto held = runs_.find(report->runID);
        if (held == runs_.end()) {
            // A run this bridge never heard of past its start lost what
            // came before: it stays as it was found, cut short.
            if (report->sequence > 0) {
                respond(refused(call.request, BridgeErrorCode::policyDenied, lostRunMessage));
                return;
            }
            std::optional<platform::Uuid> heldAs;
            if (const auto begun = begun_.find(context->recordedBy); begun != begun_.end()) {
                heldAs = begun->second->run().id;
                begun_.erase(begun);
            }
            held = runs_
                       .emplace(report->runID,
                                Held{std::make_shared<InjectedRunRecording>(*context, *report, heldAs), now})
                       .first;
        } else if (held->second.recording->context().recordedBy != context->recordedBy) {
            respond(refused(call.request, BridgeErrorCode::policyDenied, unknownRunMessage));
            return;
        }
        held->second.touched = now;
        taken.recording = held->second.recording;
    }
    // Queued before the reply goes: a caller told "recorded" (and anyone it
    // tells) finds the report among what is being written, never before it.
    taken.report = std::move(*report);
    {
        const std::lock_guard guard(queueLock_);
        queue_.push_back(std::move(taken));
    }
    queueChanged_.notify_all();
    respond(BridgeRequestHandlers::outcomeOf(AccessAnswer{
        BridgeResponseBuilder::success(call.request.id, AgentActivityResultPayload{true}).toJson(),
        std::nullopt}));
}

void AgentActivityRequests::readServed(const BridgeCall& call, const platform::Uuid& grantID,
                                       const std::vector<std::string>& command) {
    // An MCP proxy's reads start no run of an agent's command.
    if (const auto agent = agentRuntimeContextOf(call.request.context);
        agent && agent->agentType() == AgentJITGrant::mcpProxyAgentType) {
        return;
    }
    AgentActivityReport start;
    start.runID = platform::Uuid::random();
    start.grantIDs = {grantID};
    start.startedAt = dependencies_.clock.now();
    start.rootArguments = commandOf(command);
    const auto context = contextOf(call, start);
    if (!context) {
        return;
    }
    // Until the runner reports, all the bridge knows of the run is the
    // runner: the process that reads the values, which a runner that
    // starts the command in its own place becomes.
    start.rootPID = call.caller->pid;
    std::shared_ptr<InjectedRunRecording> recording;
    {
        const std::lock_guard guard(runsLock_);
        // Its later reads belong to the run begun at the first.
        if (begun_.contains(context->recordedBy)) {
            return;
        }
        recording = std::make_shared<InjectedRunRecording>(*context, start, std::nullopt,
                                                           startOfKey(context->recordedBy));
        begun_.emplace(context->recordedBy, recording);
    }
    InjectedRunRecords records;
    records.run = recording->run();
    // Written here, before the read's reply, rather than queued: the reply
    // then waits for this run's start alone, not for the reports other
    // runs queued (their ends), which nobody waits for. The run's own
    // reports come only once its command runs, after this reply.
    {
        std::unique_lock guard(queueLock_);
        queueChanged_.wait(guard, [&] { return earlierRunsSettled_; });
    }
    write(records);
}

void AgentActivityRequests::cutShortLostRuns() {
    const auto gone = [&](const InjectedRunRecording& recording) {
        const std::string& runner = recording.context().recordedBy;
        const auto pid = pidOfKey(runner);
        return !pid || dependencies_.processIdentity(*pid) != runner;
    };
    std::vector<std::shared_ptr<InjectedRunRecording>> lost;
    std::vector<std::shared_ptr<InjectedRunRecording>> unreported;
    {
        const std::lock_guard guard(runsLock_);
        for (auto begun = begun_.begin(); begun != begun_.end();) {
            if (gone(*begun->second)) {
                unreported.push_back(begun->second);
                begun = begun_.erase(begun);
            } else {
                ++begun;
            }
        }
        for (auto held = runs_.begin(); held != runs_.end();) {
            if (gone(*held->second.recording)) {
                lost.push_back(held->second.recording);
                held = runs_.erase(held);
            } else {
                ++held;
            }
        }
    }
    for (const auto& recording : lost) {
        write(recording->cutShort(dependencies_.clock.now()));
    }
    // A runner that never reported may have been killed, or may have run
    // the command in its own place, untraced, to its end: the run is over,
    // how it ended is not known.
    for (const auto& recording : unreported) {
        write(recording->endedUnreported(dependencies_.clock.now()));
    }
}

void AgentActivityRequests::cutShortUnendedRuns() {
    try {
        for (const InjectedProcessTreeRun& run : journals_->trees.loadRuns()) {
            if (!run.endedAt) {
                journals_->trees.save(run.cutShortAt(dependencies_.clock.now()), dependencies_.clock.now());
            }
        }
    } catch (const std::exception& error) {
        activityLog().error(std::string("The runs left running could not be recorded as cut short: ") +
                            error.what());
    }
}

void AgentActivityRequests::waitUntilWritten() {
    std::unique_lock guard(queueLock_);
    queueChanged_.wait(guard, [&] { return queue_.empty() && !writing_; });
}

void AgentActivityRequests::writeLoop() {
    // Before any run this bridge records is written.
    cutShortUnendedRuns();
    {
        const std::lock_guard guard(queueLock_);
        writing_ = false;
        earlierRunsSettled_ = true;
    }
    queueChanged_.notify_all();
    auto lookedForLostRunners = std::chrono::steady_clock::now();
    for (;;) {
        Taken taken;
        {
            std::unique_lock guard(queueLock_);
            const bool woken = queueChanged_.wait_for(guard, lostRunnersLookedForEvery,
                                                      [&] { return stopping_ || !queue_.empty(); });
            if (woken && queue_.empty()) {
                return;
            }
            if (!woken ||
                std::chrono::steady_clock::now() > lookedForLostRunners + lostRunnersLookedForEvery) {
                writing_ = true;
                guard.unlock();
                cutShortLostRuns();
                lookedForLostRunners = std::chrono::steady_clock::now();
                guard.lock();
                writing_ = false;
                if (queue_.empty()) {
                    guard.unlock();
                    queueChanged_.notify_all();
                    continue;
                }
            }
            taken = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
        }
        // Only this thread applies reports, so a run's are applied in the
        // order they were taken.
        const InjectedRunRecords records = taken.recording->apply(taken.report);
        if (taken.recording->hasEnded()) {
            const std::lock_guard guard(runsLock_);
            const auto held = runs_.find(taken.runID);
            if (held != runs_.end() && held->second.recording == taken.recording) {
                runs_.erase(held);
            }
        }
        write(records);
        {
            const std::lock_guard guard(queueLock_);
            writing_ = false;
        }
        queueChanged_.notify_all();
    }
}

void AgentActivityRequests::write(const InjectedRunRecords& records) {
    // Each journal on its own: one that cannot be written keeps none of the
    // others from theirs. What failed is named, never what it held.
    const auto attempt = [](std::string_view journal, const std::function<void()>& work) {
        try {
            work();
            return true;
        } catch (const std::exception& error) {
            activityLog().error("The " + std::string(journal) +
                                " journal could not be written: " + error.what());
            return false;
        }
    };
    Journals& journals = *journals_;
    bool wrote = false;
    if (!records.commands.empty()) {
        wrote = attempt("command", [&] { journals.commands.appendAll(records.commands); }) || wrote;
    }
    if (!records.files.empty()) {
        wrote = attempt("file activity", [&] { journals.files.appendAll(records.files); }) || wrote;
    }
    if (records.run) {
        wrote =
            attempt("process tree", [&] { journals.trees.save(*records.run, dependencies_.clock.now()); }) ||
            wrote;
    }
    if (records.network) {
        wrote = attempt("network",
                        [&] {
                            if (records.networkFinished) {
                                journals.network.finishRun(*records.network, *records.network->endedAt);
                            } else {
                                journals.network.upsertActive(*records.network);
                            }
                        }) ||
                wrote;
    }
    if (records.lineage) {
        wrote = attempt("lineage", [&] { journals.lineage.append(*records.lineage); }) || wrote;
    }
    if (wrote && dependencies_.activityWritten) {
        dependencies_.activityWritten();
    }
    if (records.leakIncident && dependencies_.leakIncidentRecorded) {
        dependencies_.leakIncidentRecorded();
    }
}

void addAgentActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             AgentActivityRequests& activity) {
    handlers.serve<BridgeRequestType::agentActivity>(
        [&activity](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            activity.handle(call, respond);
        },
        {.checks = writes.checks(),
         // Nothing of it waits for the main thread.
         .answerHere = [&activity](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
             activity.handle(call, respond);
             return true;
         }});
}

} // namespace quorvel
