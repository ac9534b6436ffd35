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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <system_error>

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

// Where the marks of the runs whose records could not be written wait
// while the journals' disk is full, so that a restart of the bridge still
// finds them: a file of a fixed size in the journals' folder, its blocks
// taken while there is room and written over in place, which takes none
// more. What it holds is a JSON list of the runs' records, their processes
// left out, and then zeros.
constexpr std::string_view reserveFileName = "IncompleteRuns.reserve";
constexpr std::size_t reserveSize = 64 * 1024;

int openReserve(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Takes the file's room where it has not got it yet. A disk already full
// leaves the marks in memory alone, as before there was a reserve.
void prepareReserve(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const int fd = openReserve(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) < reserveSize) {
        const std::vector<char> zeros(reserveSize - static_cast<std::size_t>(info.st_size), '\0');
        if (::pwrite(fd, zeros.data(), zeros.size(), info.st_size) != static_cast<ssize_t>(zeros.size()) ||
            ::fsync(fd) != 0) {
            // Part of its room: it is made whole at a later start.
            (void)::ftruncate(fd, info.st_size);
        }
    }
    ::close(fd);
}

std::vector<InjectedProcessTreeRun> loadReserve(const std::filesystem::path& path) {
    const int fd = openReserve(path, O_RDONLY);
    if (fd < 0) {
        return {};
    }
    std::string text(reserveSize, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    text.resize(std::min(text.size(), text.find('\0')));
    std::vector<InjectedProcessTreeRun> runs;
    if (text.empty()) {
        return runs;
    }
    try {
        const platform::json::Json list = platform::json::parse(text);
        for (const platform::json::Json& run : list) {
            runs.push_back(InjectedProcessTreeRun::fromJson(run));
        }
    } catch (const std::exception& error) {
        activityLog().error(std::string("The runs marked incomplete could not be read back: ") +
                            error.what());
        return {};
    }
    return runs;
}

// Writes as many of `runs` as fit over the reserve, newest first; false
// where the reserve has not got its room or the write failed.
bool keepInReserve(const std::filesystem::path& path, std::vector<InjectedProcessTreeRun> runs) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& left, const auto& right) { return left.startedAt > right.startedAt; });
    std::string text = "[";
    for (InjectedProcessTreeRun& run : runs) {
        run.nodes.clear();
        const std::string record = platform::json::dump(run.toJson());
        if (text.size() + record.size() + 2 > reserveSize) {
            break;
        }
        text += text.size() > 1 ? "," : "";
        text += record;
    }
    text += "]";
    text.resize(reserveSize, '\0');
    const int fd = openReserve(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool written = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == reserveSize &&
                         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                         ::fdatasync(fd) == 0;
    ::close(fd);
    return written;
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
      reservePath_(dependencies_.journalFolder / std::string(reserveFileName)),
      writer_([this] { writeLoop(); }) {}

AgentActivityRequests::~AgentActivityRequests() {
    stop();
}

void AgentActivityRequests::stop() {
    {
        const std::lock_guard guard(queueLock_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    // The writer writes what was queued before it ends; a second caller
    // waits for the first one's join.
    std::call_once(stopped_, [this] { writer_.join(); });
}

bool AgentActivityRequests::enqueue(Pending pending) {
    {
        std::unique_lock guard(queueLock_);
        queueChanged_.wait(guard, [&] { return stopping_ || queue_.size() < maximumQueued; });
        // Nothing is queued once the writer may have looked its last.
        if (stopping_) {
            return false;
        }
        queue_.push_back(std::move(pending));
    }
    queueChanged_.notify_all();
    return true;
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
        grants = dependencies_.grants(report.grantIDs);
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
    std::shared_ptr<InjectedRunRecording> recording;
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
        recording = held->second.recording;
    }
    // Answered once written: a runner told its report was taken finds it in
    // the journals whatever ends the bridge after.
    Pending pending{std::move(recording), std::move(*report), {}, {}};
    pending.written = [respond, id = call.request.id](const Unwritten& unwritten) {
        respond(BridgeRequestHandlers::outcomeOf(
            AccessAnswer{BridgeResponseBuilder::success(
                             id, AgentActivityResultPayload{true, unwritten.journals, unwritten.failure})
                             .toJson(),
                         std::nullopt}));
    };
    if (!enqueue(std::move(pending))) {
        respond(refused(call.request, BridgeErrorCode::appUnavailable, stoppingMessage));
    }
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
    // In the journals before the read's reply goes. The run's own reports
    // come only once its command runs, after this reply.
    Pending pending{recording, std::nullopt, {}, {}};
    pending.records.run = recording->run();
    auto done = std::make_shared<std::promise<void>>();
    pending.written = [done](const Unwritten&) { done->set_value(); };
    std::future<void> written = done->get_future();
    if (enqueue(std::move(pending))) {
        written.wait();
    }
}

std::vector<AgentActivityRequests::Pending> AgentActivityRequests::cutShortLostRuns() {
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
    std::vector<Pending> cut;
    for (const auto& recording : lost) {
        cut.push_back({recording, std::nullopt, recording->cutShort(dependencies_.clock.now()), {}});
    }
    // A runner that never reported may have been killed, or may have run
    // the command in its own place, untraced, to its end: the run is over,
    // how it ended is not known.
    for (const auto& recording : unreported) {
        cut.push_back({recording, std::nullopt, recording->endedUnreported(dependencies_.clock.now()), {}});
    }
    return cut;
}

void AgentActivityRequests::cutShortUnendedRuns() {
    std::vector<InjectedProcessTreeRun> journaled;
    try {
        journaled = journals_->trees.loadRuns();
        for (const InjectedProcessTreeRun& run : journaled) {
            if (!run.endedAt) {
                journals_->trees.save(run.cutShortAt(dependencies_.clock.now()), dependencies_.clock.now());
            }
        }
    } catch (const std::exception& error) {
        activityLog().error(std::string("The runs left running could not be recorded as cut short: ") +
                            error.what());
    }
    // The runs an earlier bridge marked incomplete and could not save:
    // saved as soon as the journal takes them. A run the journal holds is
    // marked in its fuller record there; one left running is cut short, as
    // no bridge records it any longer.
    prepareReserve(reservePath_);
    for (InjectedProcessTreeRun run : loadReserve(reservePath_)) {
        const auto held =
            std::find_if(journaled.begin(), journaled.end(),
                         [&](const InjectedProcessTreeRun& other) { return other.id == run.id; });
        if (held != journaled.end()) {
            run = *held;
        }
        if (!run.endedAt) {
            run = run.cutShortAt(dependencies_.clock.now());
        }
        run.recordsIncomplete = true;
        incompleteRuns_.insert(run.id);
        unsavedIncompleteRuns_.insert_or_assign(run.id, std::move(run));
    }
    reserveHolds_ = !unsavedIncompleteRuns_.empty();
    saveIncompleteRuns();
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
    }
    queueChanged_.notify_all();
    auto lookedForLostRunners = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock guard(queueLock_);
            const bool woken = queueChanged_.wait_for(guard, lostRunnersLookedForEvery,
                                                      [&] { return stopping_ || !queue_.empty(); });
            if (woken && queue_.empty()) {
                return;
            }
            writing_ = true;
            if (!woken ||
                std::chrono::steady_clock::now() > lookedForLostRunners + lostRunnersLookedForEvery) {
                guard.unlock();
                batch = cutShortLostRuns();
                saveIncompleteRuns();
                lookedForLostRunners = std::chrono::steady_clock::now();
                guard.lock();
            }
            // All that waits, in the order taken: one write of each journal
            // for them all.
            std::move(queue_.begin(), queue_.end(), std::back_inserter(batch));
            queue_.clear();
        }
        // Room in the queue again for the runners waiting for it.
        queueChanged_.notify_all();
        write(batch);
        {
            const std::lock_guard guard(queueLock_);
            writing_ = false;
        }
        queueChanged_.notify_all();
    }
}

void AgentActivityRequests::applyReports(std::vector<Pending>& batch) {
    // Only this thread applies reports, so a run's are applied in the
    // order they were taken.
    for (Pending& pending : batch) {
        if (!pending.report) {
            continue;
        }
        pending.records = pending.recording->apply(*pending.report);
        if (pending.recording->hasEnded()) {
            const std::lock_guard guard(runsLock_);
            const auto held = runs_.find(pending.report->runID);
            if (held != runs_.end() && held->second.recording == pending.recording) {
                runs_.erase(held);
            }
        }
    }
}

std::vector<AgentActivityRequests::Unwritten>
AgentActivityRequests::unwrittenAnswers(std::vector<Pending>& batch,
                                        const std::set<std::string_view>& failedJournals,
                                        const std::optional<std::string>& failure) {
    // What each one's records could not be written to; its run is marked
    // incomplete, saved so as soon as the process tree journal takes it.
    const auto journalsOf = [&](const InjectedRunRecords& records) {
        std::vector<std::string> named;
        const auto add = [&](std::string_view journal, bool had) {
            if (had && failedJournals.contains(journal)) {
                named.emplace_back(journal);
            }
        };
        add("command", !records.commands.empty());
        add("file activity", !records.files.empty());
        add("process tree", records.run.has_value());
        add("network", records.network.has_value());
        add("lineage", records.lineage.has_value());
        return named;
    };
    std::vector<Unwritten> answers(batch.size());
    for (std::size_t index = 0; index < batch.size(); ++index) {
        Pending& pending = batch[index];
        Unwritten& unwritten = answers[index];
        if (!failedJournals.empty()) {
            unwritten.journals = journalsOf(pending.records);
        }
        if (!unwritten.journals.empty()) {
            unwritten.failure = failure;
            InjectedProcessTreeRun run = pending.records.run.value_or(pending.recording->run());
            run.recordsIncomplete = true;
            incompleteRuns_.insert(run.id);
            unsavedIncompleteRuns_.insert_or_assign(run.id, std::move(run));
        }
    }
    // The journal keeps only its newest runs: older ones waiting for room
    // would be pruned once saved, and while the disk stays full they would
    // only grow the bridge.
    while (unsavedIncompleteRuns_.size() > InjectedProcessTreeStore::standardRunLimit) {
        const auto oldest = std::min_element(unsavedIncompleteRuns_.begin(), unsavedIncompleteRuns_.end(),
                                             [](const auto& left, const auto& right) {
                                                 return left.second.startedAt < right.second.startedAt;
                                             });
        incompleteRuns_.erase(oldest->first);
        unsavedIncompleteRuns_.erase(oldest);
    }
    return answers;
}

void AgentActivityRequests::write(std::vector<Pending>& batch) {
    applyReports(batch);
    // The records of all, journal by journal; a run already known to be
    // incomplete stays marked so in each record of it.
    std::vector<AgentCommandEvent> commands;
    std::vector<AgentFileActivityEvent> files;
    std::vector<InjectedProcessTreeRun> runs;
    std::vector<AgentNetworkActivityStore::Change> network;
    std::vector<AgentLineageRecord> lineage;
    bool leakIncident = false;
    const platform::Date now = dependencies_.clock.now();
    for (Pending& pending : batch) {
        InjectedRunRecords& records = pending.records;
        commands.insert(commands.end(), records.commands.begin(), records.commands.end());
        files.insert(files.end(), records.files.begin(), records.files.end());
        if (records.run) {
            if (incompleteRuns_.contains(records.run->id)) {
                records.run->recordsIncomplete = true;
                unsavedIncompleteRuns_.erase(records.run->id);
            }
            runs.push_back(*records.run);
        }
        if (records.network) {
            network.push_back(
                {*records.network, records.networkFinished, records.network->endedAt.value_or(now)});
        }
        if (records.lineage) {
            lineage.push_back(*records.lineage);
        }
        leakIncident = leakIncident || records.leakIncident;
    }
    // Each journal on its own: one that cannot be written keeps none of the
    // others from theirs. What failed is named, never what it held.
    Unwritten failed;
    std::set<std::string_view> failedJournals;
    const auto attempt = [&](std::string_view journal, bool any, const std::function<void()>& work) {
        if (!any) {
            return false;
        }
        try {
            work();
            return true;
        } catch (const std::exception& error) {
            activityLog().error("The " + std::string(journal) +
                                " journal could not be written: " + error.what());
            failedJournals.insert(journal);
            if (!failed.failure) {
                const auto* system = dynamic_cast<const std::system_error*>(&error);
                failed.failure = system != nullptr ? system->code().message() : std::string(error.what());
            }
            return false;
        }
    };
    Journals& journals = *journals_;
    bool wrote = false;
    wrote = attempt("command", !commands.empty(), [&] { journals.commands.appendAll(commands); }) || wrote;
    wrote = attempt("file activity", !files.empty(), [&] { journals.files.appendAll(files); }) || wrote;
    wrote = attempt("process tree", !runs.empty(), [&] { journals.trees.saveAll(runs, now); }) || wrote;
    wrote = attempt("network", !network.empty(), [&] { journals.network.recordAll(network); }) || wrote;
    wrote = attempt("lineage", !lineage.empty(), [&] { journals.lineage.appendAll(lineage); }) || wrote;

    const std::vector<Unwritten> answers = unwrittenAnswers(batch, failedJournals, failed.failure);
    if (failedJournals.empty()) {
        saveIncompleteRuns();
    }
    // Kept before any runner is told: a run it was told was recorded
    // incomplete is shown so after a restart too.
    keepIncompleteMarks();
    for (std::size_t index = 0; index < batch.size(); ++index) {
        if (batch[index].written) {
            batch[index].written(answers[index]);
        }
    }
    if (wrote && dependencies_.activityWritten) {
        dependencies_.activityWritten();
    }
    if (leakIncident && dependencies_.leakIncidentRecorded) {
        dependencies_.leakIncidentRecorded();
    }
}

void AgentActivityRequests::saveIncompleteRuns() {
    if (unsavedIncompleteRuns_.empty()) {
        return;
    }
    std::vector<InjectedProcessTreeRun> runs;
    for (const auto& [id, run] : unsavedIncompleteRuns_) {
        runs.push_back(run);
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& left, const auto& right) { return left.startedAt < right.startedAt; });
    try {
        journals_->trees.saveAll(runs, dependencies_.clock.now());
    } catch (const std::exception&) {
        // Still full: tried again at the next write, and every few seconds.
        return;
    }
    for (const InjectedProcessTreeRun& run : runs) {
        // An ended run's record is final: nothing marks it again.
        if (run.endedAt) {
            incompleteRuns_.erase(run.id);
        }
    }
    unsavedIncompleteRuns_.clear();
    keepIncompleteMarks();
    if (dependencies_.activityWritten) {
        dependencies_.activityWritten();
    }
}

void AgentActivityRequests::keepIncompleteMarks() {
    if (unsavedIncompleteRuns_.empty() && !reserveHolds_) {
        return;
    }
    std::vector<InjectedProcessTreeRun> runs;
    for (const auto& [id, run] : unsavedIncompleteRuns_) {
        runs.push_back(run);
    }
    const bool kept = keepInReserve(reservePath_, std::move(runs));
    // A reserve that could not be written may still hold older marks:
    // written again at the next chance.
    reserveHolds_ = !unsavedIncompleteRuns_.empty() || !kept;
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
