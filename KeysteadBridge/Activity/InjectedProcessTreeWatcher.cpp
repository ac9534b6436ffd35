/*
 * Follows a running command from two threads: the caller's, in start and finish, and a poll thread
 * that calls tick. Each sample copies the run state, asks the providers for processes and sockets,
 * merges the answers and writes the state back, then saves what changed or is due and records
 * commands not yet recorded. lock_ guards the shared fields and is not held during provider calls
 * or store writes, while samplingSemaphore_ keeps samples from overlapping. finish stops the poll
 * thread before it takes the last sample and closes the run, so a late tick cannot reopen it.
 */
#include "KeysteadBridge/Activity/InjectedProcessTreeWatcher.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeSampler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

namespace quorvel {

namespace {

// NaN needs its own test, since comparing it with 0 is false; both NaN and negative values become
// 0, an interval that has passed at once.
double nonNegative(double seconds) {
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

platform::Date::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

AgentNetworkActivityRunSnapshot snapshotOf(const AgentNetworkActivityAccumulator& accumulator,
                                           AgentNetworkCaptureCoverage coverage, platform::Date updatedAt,
                                           std::optional<platform::Date> endedAt,
                                           std::vector<std::string> surviving) {
    return AgentNetworkActivityRunSnapshot::make({accumulator.runID(), accumulator.grantIDs(), coverage,
                                                  updatedAt, endedAt, std::move(surviving),
                                                  accumulator.records(), accumulator.domainEvidence()});
}

} // namespace

// The poll thread's side of the timer: a monotonic deadline it sleeps to,
// and the flag that ends it.
struct InjectedProcessTreeWatcher::Timer {
    // Shared by the watcher and the thread, so the mutex and condition stay alive for a thread
    // that was detached while the watcher goes.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

// Calls new directly because std::make_shared cannot reach the private constructor; the shared
// ownership is what makes weak_from_this work in start.
std::shared_ptr<InjectedProcessTreeWatcher> InjectedProcessTreeWatcher::make(
    InjectedProcessTreeStore store, AgentCommandHistoryStore commandHistoryStore,
    AgentNetworkActivityStore networkActivityStore, SampleProvider sampleProvider,
    InspectionProvider networkInspectionProvider, double pollInterval, double networkCheckpointInterval,
    double treeCheckpointInterval, InjectedProcessTreeWatchContext context, CommandEventFinisher finisher) {
    return std::shared_ptr<InjectedProcessTreeWatcher>(new InjectedProcessTreeWatcher(
        std::move(store), std::move(commandHistoryStore), std::move(networkActivityStore),
        std::move(sampleProvider), std::move(networkInspectionProvider), pollInterval,
        networkCheckpointInterval, treeCheckpointInterval, std::move(context), std::move(finisher)));
}

InjectedProcessTreeWatcher::InjectedProcessTreeWatcher(
    InjectedProcessTreeStore store, AgentCommandHistoryStore commandHistoryStore,
    AgentNetworkActivityStore networkActivityStore, SampleProvider sampleProvider,
    InspectionProvider networkInspectionProvider, double pollInterval, double networkCheckpointInterval,
    double treeCheckpointInterval, InjectedProcessTreeWatchContext context, CommandEventFinisher finisher)
    : store_(std::move(store)), commandHistoryStore_(std::move(commandHistoryStore)),
      networkActivityStore_(std::move(networkActivityStore)), sampleProvider_(std::move(sampleProvider)),
      networkInspectionProvider_(std::move(networkInspectionProvider)), pollInterval_(pollInterval),
      networkCheckpointInterval_(nonNegative(networkCheckpointInterval)),
      treeCheckpointInterval_(nonNegative(treeCheckpointInterval)), context_(std::move(context)),
      finisher_(std::move(finisher)) {}

InjectedProcessTreeWatcher::~InjectedProcessTreeWatcher() {
    stopTimer();
}

// Moves the timer and thread out under lock_, so a second call finds nothing to stop. The join
// happens after lock_ is released, because the tick being waited for takes lock_ itself.
void InjectedProcessTreeWatcher::stopTimer() {
    std::shared_ptr<Timer> timer;
    std::thread thread;
    {
        const std::lock_guard guard(lock_);
        timer = std::move(timer_);
        thread = std::move(timerThread_);
    }
    if (timer) {
        // The flag is set under the mutex the poll thread waits with, so the wake cannot fall
        // between its check and its sleep.
        const std::lock_guard guard(timer->mutex);
        timer->cancelled = true;
        timer->wake.notify_all();
    }
    if (thread.joinable()) {
        // The poll thread may be the one letting the last reference go.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself. Detached, it goes back to its loop, sees cancelled and
            // returns, touching only its own captures.
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::optional<InjectedProcessTreeRun> InjectedProcessTreeWatcher::run() const {
    const std::lock_guard guard(lock_);
    return run_;
}

AgentNetworkCaptureCoverage InjectedProcessTreeWatcher::networkCoverage() const {
    const std::lock_guard guard(lock_);
    return networkCoverage_;
}

void InjectedProcessTreeWatcher::saveRun(const InjectedProcessTreeRun& run, platform::Date at) {
    try {
        store_.save(run, at);
    } catch (const std::exception&) {
    }
}

// Saves the run and records its root before the first sample, then starts polling, so a command
// that ends at once still leaves both a journal entry and an event.
void InjectedProcessTreeWatcher::start(std::int32_t rootPID, std::optional<std::string> rootExecutable,
                                       std::vector<std::string> rootArguments, platform::Date at) {
    // The run names only the first grant, while the accumulator and the command events get the
    // whole list.
    const std::optional<platform::Uuid> grant =
        context_.agentJITGrantIDs.empty() ? std::nullopt : std::optional(context_.agentJITGrantIDs.front());
    InjectedProcessTreeRun run = InjectedProcessTreeRun::started(
        rootPID, std::move(rootExecutable), std::move(rootArguments), grant, context_.terminalSessionScope,
        context_.workingDirectory, context_.agentPlatform, at, 0);
    {
        const std::lock_guard guard(lock_);
        run_ = run;
        recordedCommandKeys_.clear();
        networkAccumulator_.reset();
        if (!context_.agentJITGrantIDs.empty()) {
            networkAccumulator_.emplace(run.id, context_.agentJITGrantIDs, 2048, 4096, 512);
        }
        networkCoverage_ = AgentNetworkCaptureCoverage::observed;
        lastNetworkCheckpointAt_.reset();
        lastSurvivingDescendantIdentityKeys_.clear();
        lastPersistedSignature_ = run.persistenceSignature();
        lastPersistedAt_ = at;
    }
    saveRun(run, at);
    recordCommandEvents({run.nodes.front()}, at);
    samplingSemaphore_.acquire();
    sampleStep(at);
    samplingSemaphore_.release();

    auto timer = std::make_shared<Timer>();
    const std::weak_ptr<InjectedProcessTreeWatcher> weak = weak_from_this();
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(pollInterval_, 0.0)));
    std::thread thread([weak, timer, period] {
        auto deadline = std::chrono::steady_clock::now() + period;
        for (;;) {
            {
                std::unique_lock held(timer->mutex);
                // Gives true only when cancelled; on a timeout the predicate is false and the loop
                // goes on to tick.
                if (timer->wake.wait_until(held, deadline, [&] { return timer->cancelled; })) {
                    return;
                }
            }
            // With a 1 s period and a tick running from 10 to 12.5, the wait for 11 ends at once,
            // the sum gives 12 and the max below lifts it to 12.5.
            deadline += period;
            // A tick that overran its period does not queue up the ones it
            // missed.
            deadline = std::max(deadline, std::chrono::steady_clock::now());
            // The strong reference lasts for the tick. If it has become the last one, the
            // destructor runs here, on the poll thread.
            if (const std::shared_ptr<InjectedProcessTreeWatcher> watcher = weak.lock()) {
                watcher->tick();
            } else {
                return;
            }
        }
    });
    const std::lock_guard guard(lock_);
    timer_ = std::move(timer);
    // The member must hold no joinable thread at this point, as assigning over one terminates the
    // process; finish clears it for a later start.
    timerThread_ = std::move(thread);
}

void InjectedProcessTreeWatcher::tick() {
    const platform::Date at = platform::systemClock().now();
    if (!samplingSemaphore_.try_acquire()) {
        return;
    }
    sampleStep(at);
    samplingSemaphore_.release();
}

// Needs samplingSemaphore_ held by the caller: the state is copied, changed without lock_ and put
// back whole, so two samples at once would lose one's result.
void InjectedProcessTreeWatcher::sampleStep(platform::Date at) {
    std::optional<InjectedProcessTreeRun> run;
    std::optional<AgentNetworkActivityAccumulator> accumulator;
    AgentNetworkCaptureCoverage coverage = AgentNetworkCaptureCoverage::observed;
    {
        const std::lock_guard guard(lock_);
        if (!run_) {
            return;
        }
        run = run_;
        accumulator = networkAccumulator_;
        coverage = networkCoverage_;
    }
    const std::vector<InjectedProcessTreeSample> processes = sampleProvider_(run->rootPID);
    const std::vector<InjectedProcessTreeSampleWithDepth> withDepth =
        InjectedProcessTreeSampler::descendants(run->rootPID, processes);
    InjectedProcessTreeApplyResult merged = InjectedProcessTreeMerger::apply(*run, withDepth, at);
    std::vector<InjectedProcessTreeSample> plain;
    std::vector<std::string> surviving;
    for (const auto& [sample, depth] : withDepth) {
        plain.push_back(sample);
        if (depth >= 1) {
            surviving.push_back(sample.identityKey());
        }
    }
    std::sort(surviving.begin(), surviving.end());

    if (accumulator) {
        const AgentNetworkInspectionResult inspection = networkInspectionProvider_(plain, at);
        const bool observationsKept = accumulator->recordObservations(inspection.observations);
        const bool evidenceKept = accumulator->recordDomainEvidence(plain, at);
        // Coverage only gets worse over a run: unavailable stays, and partial follows from a
        // partial inspection or from data the accumulator did not keep. A partial run whose next
        // inspection is fully observed remains partial.
        if (coverage == AgentNetworkCaptureCoverage::unavailable ||
            inspection.coverage == AgentNetworkCaptureCoverage::unavailable) {
            coverage = AgentNetworkCaptureCoverage::unavailable;
        } else if (coverage == AgentNetworkCaptureCoverage::partial ||
                   inspection.coverage == AgentNetworkCaptureCoverage::partial || !observationsKept ||
                   !evidenceKept) {
            coverage = AgentNetworkCaptureCoverage::partial;
        }
    }

    std::optional<AgentNetworkActivityRunSnapshot> checkpoint;
    bool due = false;
    {
        const std::lock_guard guard(lock_);
        if (accumulator) {
            networkAccumulator_ = accumulator;
            networkCoverage_ = coverage;
            // The first sample checkpoints at once. With an interval of 5 s and the last one at
            // 100, a sample at 104 waits and one at 105 is due.
            if (!lastNetworkCheckpointAt_ ||
                *lastNetworkCheckpointAt_ + secondsOf(networkCheckpointInterval_) <= at) {
                lastNetworkCheckpointAt_ = at;
                checkpoint = snapshotOf(*accumulator, coverage, at, std::nullopt, {});
            }
        }
        lastSurvivingDescendantIdentityKeys_ = surviving;
        run_ = merged.run;
        const std::vector<std::string> signature = merged.run.persistenceSignature();
        // Due on a changed signature, or after the interval even if nothing changed. The marks are
        // set before the save, and saveRun drops errors, so a failed save is tried again only when
        // one of these holds anew.
        due = signature != lastPersistedSignature_ || !lastPersistedAt_ ||
              *lastPersistedAt_ + secondsOf(treeCheckpointInterval_) <= at;
        if (due) {
            lastPersistedSignature_ = signature;
            lastPersistedAt_ = at;
        }
    }
    if (due) {
        saveRun(merged.run, at);
    }
    if (checkpoint) {
        try {
            networkActivityStore_.upsertActive(*checkpoint);
        } catch (const std::exception&) {
        }
    }
    // A fork seen before its exec() is recorded once it runs its program.
    std::vector<InjectedProcessTreeNode> commands;
    // A process has one event per grant, keyed without its program, so recording a bare fork would
    // use up the key and hide the program it then starts.
    for (const InjectedProcessTreeNode& node : merged.newlySeenNodes) {
        if (!isUnstartedFork(node, merged.run.nodes)) {
            commands.push_back(node);
        }
    }
    commands.insert(commands.end(), merged.startedProgramNodes.begin(), merged.startedProgramNodes.end());
    recordCommandEvents(commands, at);
}

// Stops polling first, then waits for the semaphore and takes a last sample, so the tree and the
// survivors are those seen at the end. Without an earlier start there is no run, and nothing is
// written.
void InjectedProcessTreeWatcher::finish(std::optional<std::int32_t> exitStatus, platform::Date at) {
    stopTimer();
    samplingSemaphore_.acquire();
    sampleStep(at);
    samplingSemaphore_.release();
    InjectedProcessTreeRun finished;
    std::optional<AgentNetworkActivityAccumulator> accumulator;
    AgentNetworkCaptureCoverage coverage = AgentNetworkCaptureCoverage::observed;
    std::vector<std::string> surviving;
    {
        const std::lock_guard guard(lock_);
        if (!run_) {
            return;
        }
        run_ = run_->finished(exitStatus, at);
        finished = *run_;
        accumulator = networkAccumulator_;
        coverage = networkCoverage_;
        surviving = lastSurvivingDescendantIdentityKeys_;
        lastPersistedSignature_ = finished.persistenceSignature();
        lastPersistedAt_ = at;
    }
    saveRun(finished, at);
    if (accumulator) {
        try {
            networkActivityStore_.finishRun(snapshotOf(*accumulator, coverage, at, at, std::move(surviving)),
                                            at);
        } catch (const std::exception&) {
        }
    }
}

void InjectedProcessTreeWatcher::recordCommandEvents(const std::vector<InjectedProcessTreeNode>& nodes,
                                                     platform::Date at) {
    // With no grants a single empty entry stands in, so the event is still written once. Two nodes
    // under three grants give six events.
    std::vector<std::optional<platform::Uuid>> grants(context_.agentJITGrantIDs.begin(),
                                                      context_.agentJITGrantIDs.end());
    if (grants.empty()) {
        grants.emplace_back();
    }
    for (const InjectedProcessTreeNode& node : nodes) {
        for (const std::optional<platform::Uuid>& grant : grants) {
            const std::string key = node.runID.uppercaseString() + ":" + node.identityKey() + ":" +
                                    (grant ? grant->uppercaseString() : std::string("nil"));
            {
                const std::lock_guard guard(lock_);
                // The key is taken before the append and kept if that fails, so an event is tried
                // once; insert under lock_ makes check and claim one step.
                if (!recordedCommandKeys_.insert(key).second) {
                    continue;
                }
            }
            AgentCommandEvent event;
            event.id = platform::Uuid::random();
            event.recordedAt = at;
            event.agentPlatform = context_.agentPlatform;
            event.agentJITGrantID = grant;
            event.captureSource = AgentCommandCaptureSource::injectedTree;
            event.workingDirectory = context_.workingDirectory;
            event.terminalSessionScope = context_.terminalSessionScope;
            event.executable = node.executable;
            event.arguments = node.arguments;
            std::string line;
            for (const std::string& argument : node.arguments) {
                // Joined by spaces without quoting: the arguments git, commit, -m and "a b" become
                // git commit -m a b.
                line += (line.empty() ? "" : " ") + argument;
            }
            event.command = node.arguments.empty() ? node.executable : std::optional<std::string>(line);
            event.exitStatus = node.exitStatus;
            // Runs before sanitized, so that what the finisher adds passes through it as well.
            if (finisher_) {
                finisher_(event);
            }
            try {
                commandHistoryStore_.append(AgentCommandEvent::sanitized(std::move(event)));
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace quorvel
