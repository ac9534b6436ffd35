/*
 * Runs one pass that gathers grants, sessions, journals, vault items and findings into a single
 * AccessCenterRefreshSnapshot. The load holds the lock throughout and asks the bridge on its own
 * thread while readJournals reads the files beside it; the two meet at a promise carrying the
 * grants and again when the journals' result is taken. Journal lists and their merge are kept
 * between passes by file fingerprint, and the findings by the lists they were made of. A journal
 * or vault read that fails empties its list and leaves a message, whereas a failure to read the
 * agent grants ends the pass.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterSnapshotLoader.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterLoadTiming.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <system_error>

namespace quorvel {

namespace {

// How far the cutoff handed to sshTerminalHistory lies before the pass's date: a pass at 12:05:00
// hands over 12:03:00.
constexpr auto openSSHAttemptWindow = std::chrono::seconds(120);

std::string describeFailure(const std::exception_ptr& failure) {
    return failureTextForPerson(failure, "The source could not be read. Refresh to try again.",
                                "Reading an Access Center source");
}

// Fills the list from the read; a read that fails leaves it empty and its
// text in `failure`.
template <class List, class Read>
bool readInto(List& list, Read& read, std::optional<std::string>& failure) {
    try {
        list = read();
        return true;
    } catch (...) {
        list.clear();
        failure = describeFailure(std::current_exception());
        return false;
    }
}

// Work on a thread of its own, waited for when the scope ends, however it
// ends, so that it never outlives the pass's lock. With no thread to spare
// it runs in turn when its result is wanted.
template <class Value>
class Beside {
public:
    template <class Work>
    explicit Beside(const Work& work) {
        // A thread that cannot be started shows as a system_error. The work is taken by const
        // reference and copied, so it is still whole for the deferred attempt.
        try {
            future_ = std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            future_ = std::async(std::launch::deferred, work);
        }
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
        // Taking the result leaves the future invalid, so this waits only when nobody took it, as
        // when an exception leaves the scope. For deferred work the wait itself runs it.
        if (future_.valid()) {
            future_.wait();
        }
    }
    Value get() { return future_.get(); }

private:
    std::future<Value> future_;
};

// Runs the read, keeping its list or its failure, and its lap.
template <class Item, class Read>
AccessCenterSnapshotLoader::JournalRead<Item> timedRead(std::string_view label, Read read) {
    AccessCenterLoadTiming timing;
    AccessCenterSnapshotLoader::JournalRead<Item> result;
    try {
        result.list = read();
    } catch (...) {
        result.failure = std::current_exception();
    }
    // Timed after a failure too, so the log still shows what the failed read cost. The timer is
    // new for each read, so this is its only lap, such as "audit=12ms".
    timing.lap(label);
    result.lap = timing.laps().back();
    return result;
}

template <class Value>
std::vector<Value> joined(std::vector<Value> first, std::vector<Value>& then) {
    // The elements of `first` stay in front, which puts active grants before history. Those of
    // `then` are moved from, so the caller must not read them again.
    first.reserve(first.size() + then.size());
    std::move(then.begin(), then.end(), std::back_inserter(first));
    return first;
}

} // namespace

AccessCenterSnapshotLoader::AccessCenterSnapshotLoader(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

// Tells whether a journal file changed without reading its contents. The error_code overloads keep
// a missing file from throwing: it has no fingerprint, and two absent fingerprints compare equal,
// so a list cached while the file was missing is served until the file appears.
std::optional<AccessCenterSnapshotLoader::FileFingerprint>
AccessCenterSnapshotLoader::fingerprint(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        return std::nullopt;
    }
    FileFingerprint fingerprint{size, std::nullopt};
    const auto modified = std::filesystem::last_write_time(file, error);
    // When the date cannot be read, the size alone tells one state of the file from another.
    if (!error) {
        fingerprint.modificationDate = modified;
    }
    return fingerprint;
}

// Test hook: tests read how long the last load took.
std::string AccessCenterSnapshotLoader::lastTimingLine() const {
    // The load holds this lock for its whole pass, so a call made during one waits for its end. A
    // pass that throws before its line is written leaves the earlier line here.
    const std::lock_guard lock(lock_);
    return lastTimingLine_;
}

// A read that fails leaves the entry as it was: the next pass tries again,
// as the stored fingerprint still differs from the file's.
template <class Item, class Read>
SharedList<Item> AccessCenterSnapshotLoader::cached(std::optional<CacheEntry<SharedList<Item>>>& cache,
                                                    const std::filesystem::path& file, Read read) {
    const auto current = fingerprint(file);
    // A hit hands back the stored list itself, which later lets takeFindings recognise that its
    // inputs have not changed.
    if (cache && cache->fingerprint == current) {
        return cache->value;
    }
    SharedList<Item> value(read());
    cache = CacheEntry<SharedList<Item>>{fingerprint(file), value};
    return value;
}

// Records the observed commands the journal does not hold yet. It needs the grants and may replace
// commandEventsCache_, so it runs on the pass's thread once the journals' side, which uses the
// same cache, has finished.
SharedList<AgentCommandEvent>
AccessCenterSnapshotLoader::loadCommands(SharedList<AgentCommandEvent> recorded,
                                         const std::vector<AgentJITGrant>& grants, platform::Date now) {
    const auto observed = dependencies_.processEvents(grants, now);
    const auto fresh = AgentCommandHistoryQuery::unrecordedEvents(observed, recorded);
    if (fresh.empty()) {
        // With nothing new the list goes back as it came, so findings prepared over it still fit.
        return recorded;
    }
    for (const auto& event : fresh) {
        dependencies_.recordCommandEvent(event);
    }
    // The journal is read back after the writes, and the cache entry renewed with it, so that the
    // next pass need not read the file again on account of these events.
    SharedList<AgentCommandEvent> reread(dependencies_.loadCommandEvents());
    commandEventsCache_ =
        CacheEntry<SharedList<AgentCommandEvent>>{fingerprint(dependencies_.commandEventsFileURL), reread};
    return reread;
}

AccessCenterSnapshotLoader::JournalRead<AgentCommandEvent>
AccessCenterSnapshotLoader::readRecordedCommands() {
    return timedRead<AgentCommandEvent>("recordedCommands", [&] {
        return cached(commandEventsCache_, dependencies_.commandEventsFileURL,
                      dependencies_.loadCommandEvents);
    });
}

AccessCenterSnapshotLoader::JournalRead<AgentFileActivityEvent>
AccessCenterSnapshotLoader::readFileActivity() {
    return timedRead<AgentFileActivityEvent>("fileActivity", [&] {
        return cached(fileActivityCache_, dependencies_.fileActivityFileURL,
                      dependencies_.loadFileActivityEvents);
    });
}

// The four reads run in turn on one thread. Each keeps its own failure, so a lineage file that
// cannot be read does not stop the audit log from being read.
AccessCenterSnapshotLoader::SmallJournalReads
AccessCenterSnapshotLoader::readSmallJournals(platform::Date now) {
    SmallJournalReads reads;
    reads.lineage = timedRead<AgentLineageRecord>("lineage", [&] {
        return cached(lineageCache_, dependencies_.lineageFileURL, dependencies_.loadLineageRecords);
    });
    reads.processTrees = timedRead<InjectedProcessTreeRun>("processTrees", [&] {
        return cached(processTreeCache_, dependencies_.processTreeFileURL, dependencies_.loadProcessTreeRuns);
    });
    reads.network = timedRead<AgentNetworkActivityRunSnapshot>("network", [&] {
        // Network activity has two files behind it, so the entry holds a fingerprint of each: a
        // change to the active file alone is enough to load it again.
        const NetworkFingerprint current{fingerprint(dependencies_.networkHistoryFileURL),
                                         fingerprint(dependencies_.networkActiveFileURL)};
        if (networkActivityCache_ && networkActivityCache_->fingerprint == current) {
            return networkActivityCache_->value;
        }
        SharedList<AgentNetworkActivityRunSnapshot> value(dependencies_.loadNetworkActivity());
        networkActivityCache_ = NetworkCacheEntry{{fingerprint(dependencies_.networkHistoryFileURL),
                                                   fingerprint(dependencies_.networkActiveFileURL)},
                                                  value};
        return value;
    });
    reads.audit = timedRead<BridgeAuditRecord>("audit", [&] {
        return cached(auditRecordsCache_, dependencies_.auditFileURL,
                      [&] { return dependencies_.loadAuditRecords(now); });
    });
    reads.laps = {reads.lineage.lap, reads.processTrees.lap, reads.network.lap, reads.audit.lap};
    return reads;
}

// Reads commands on the calling thread, with file activity and the small journals each beside it.
// The three touch different caches, so they need no lock among themselves while the load keeps
// other passes out.
AccessCenterSnapshotLoader::JournalReads
AccessCenterSnapshotLoader::readJournals(platform::Date now, const GrantsToCome& grants) {
    Beside<JournalRead<AgentFileActivityEvent>> fileActivity([this] { return readFileActivity(); });
    Beside<SmallJournalReads> small([this, now] { return readSmallJournals(now); });
    JournalReads reads;
    reads.commands = readRecordedCommands();
    reads.fileActivity = fileActivity.get();
    reads.small = small.get();
    reads.laps = {reads.commands.lap, reads.fileActivity.lap};
    reads.laps.insert(reads.laps.end(), reads.small.laps.begin(), reads.small.laps.end());
    // Most passes find no command to record and no file activity to infer:
    // the findings are then made over these very lists, so what they share
    // is worked out now, while the bridge answers, and the grants' findings
    // as soon as the grants are in, while the rest of the bridge answers.
    // Lists the kept findings were made of are not worth it (the findings
    // are kept, or made whole when the grants changed); a preparation that
    // fails is none. What it works out is the pass's alone.
    FindingJournals lists{reads.commands.list, reads.fileActivity.list, reads.small.network.list,
                          reads.small.audit.list};
    // Lineage and process trees are not among the findings' inputs, so a failure in either does
    // not prevent the preparation.
    const bool allRead = !reads.commands.failure && !reads.fileActivity.failure &&
                         !reads.small.network.failure && !reads.small.audit.failure;
    // Reading findingInputsCache_ on this thread does not race with takeFindings, which replaces
    // it only after this function's result has been taken.
    const bool kept = findingInputsCache_ && findingInputsCache_->journals.sameListsAs(lists);
    if (!dependencies_.prepareFindings || !allRead || kept) {
        return reads;
    }
    AccessCenterLoadTiming timing;
    try {
        // An empty function in return means nothing was prepared, and takeFindings then has no
        // preparation to use.
        if (auto find = dependencies_.prepareFindings(lists.commandEvents, lists.fileActivityEvents,
                                                      lists.networkSnapshots, lists.auditRecords)) {
            reads.prepared = PreparedFindings{std::move(lists), std::move(find)};
        }
    } catch (...) {
        reads.prepared.reset();
    }
    timing.lap("findingsPrepared");
    reads.laps.push_back(timing.laps().back());
    if (!reads.prepared) {
        return reads;
    }
    // Blocks until the load hands over the grants, or hands over nothing because the pass is
    // ending early; in that case no findings are made here.
    if (const auto given = grants.get()) {
        // This lap is not passed on to the log; it only keeps the wait out of the next one. With
        // 40 ms of waiting and 5 ms of work, the log shows "findingsBeside=5ms".
        timing.lap("grantsWait");
        reads.earlyFindings = SharedList<AgentCommandFinding>(reads.prepared->find(*given));
        reads.earlyFindingsGrants = *given;
        // What the preparation worked out is let go of here, beside the
        // bridge, not at the end of the pass.
        reads.prepared->find = nullptr;
        timing.lap("findingsBeside");
        reads.laps.push_back(timing.laps().back());
    }
    return reads;
}

// Must follow loadCommands, which may renew the commands' cache entry: the fingerprints compared
// here have to belong to the lists being merged.
void AccessCenterSnapshotLoader::mergeFileActivity(AccessCenterRefreshSnapshot& snapshot,
                                                   const SharedList<AgentFileActivityEvent>& recorded,
                                                   bool bothRead) {
    const auto commandPrint = commandEventsCache_ ? commandEventsCache_->fingerprint : std::nullopt;
    const auto filePrint = fileActivityCache_ ? fileActivityCache_->fingerprint : std::nullopt;
    if (bothRead && fileActivityMergeCache_ && fileActivityMergeCache_->commandEvents == commandPrint &&
        fileActivityMergeCache_->fileActivity == filePrint) {
        snapshot.fileActivityEvents = fileActivityMergeCache_->value;
    } else {
        snapshot.fileActivityEvents = dependencies_.mergeFileActivity(snapshot.commandEvents, recorded);
        if (bothRead) {
            fileActivityMergeCache_ =
                FileActivityMergeCache{commandPrint, filePrint, snapshot.fileActivityEvents};
        } else {
            // A failed read leaves its list empty while its cache entry may still carry an earlier
            // pass's fingerprint. A merge kept under that fingerprint would later be served as if
            // it were complete.
            fileActivityMergeCache_.reset();
        }
    }
}

void AccessCenterSnapshotLoader::takeFindings(AccessCenterRefreshSnapshot& snapshot,
                                              const JournalReads& journals) {
    FindingInputs inputs{snapshot.grants,
                         {snapshot.commandEvents, snapshot.fileActivityEvents, snapshot.networkSnapshots,
                          snapshot.auditRecords}};
    // Equal inputs skip the work entirely. Otherwise the findings already made beside the bridge
    // are preferred, then the prepared function, then a full makeFindings, and the first two count
    // only if the preparation used the same journal lists.
    if (!findingInputsCache_ || !(*findingInputsCache_ == inputs)) {
        const auto& preparation = journals.prepared;
        const bool prepared = preparation && preparation->journals.sameListsAs(inputs.journals);
        if (prepared && journals.earlyFindings && journals.earlyFindingsGrants.sameListAs(inputs.grants)) {
            findingsCache_ = *journals.earlyFindings;
        } else if (prepared && preparation->find) {
            findingsCache_ = SharedList<AgentCommandFinding>(preparation->find(inputs.grants));
        } else {
            findingsCache_ = SharedList<AgentCommandFinding>(dependencies_.makeFindings(
                inputs.grants, inputs.journals.commandEvents, inputs.journals.fileActivityEvents,
                inputs.journals.networkSnapshots, inputs.journals.auditRecords));
        }
        // Stored after the findings, so if making them throws, the kept inputs and the kept
        // findings still belong together.
        findingInputsCache_ = std::move(inputs);
    }
    snapshot.findings = findingsCache_;
    for (const auto& finding : snapshot.findings) {
        // A finding without a grant stays in the full list but gets no entry in the map.
        if (finding.agentJITGrantID) {
            snapshot.findingsByGrantID[*finding.agentJITGrantID].push_back(finding);
        }
    }
}

// Calls made outside a try block or a step, such as loadSSHSessionStatus and loadHumanSessions,
// end the pass when they throw; the caller then gets the exception and no partial snapshot.
AccessCenterRefreshSnapshot AccessCenterSnapshotLoader::load(bool reloadVaultMetadata, platform::Date now) {
    const std::lock_guard lock(lock_);
    AccessCenterLoadTiming timing;
    AccessCenterRefreshSnapshot snapshot;

    // The journals need nothing of the bridge's answers, nor of each other:
    // they are read while the bridge answers, so the pass waits for the
    // longest of them instead of their sum. Each keeps to its own caches.
    std::promise<std::optional<SharedList<AgentJITGrant>>> grantsForJournals;
    // If no thread can be started, this work runs when its result is taken below. The grants have
    // been given by then, so its wait for them returns at once.
    Beside<JournalReads> journalReads(
        [this, now, grants = grantsForJournals.get_future().share()] { return readJournals(now, grants); });
    // The journals' side is told of the grants on every way out of the
    // pass, before the pass waits for it.
    struct GrantsGiven {
        std::promise<std::optional<SharedList<AgentJITGrant>>>& promise;
        bool given = false;
        void give(const SharedList<AgentJITGrant>& grants) {
            promise.set_value(grants);
            // Keeps the destructor from setting the promise a second time, which would throw out
            // of a destructor and terminate the process.
            given = true;
        }
        // Declared after journalReads, this object is destroyed before it. When an exception ends
        // the pass, the journals' side is thus released first and waited for second; the other way
        // round, the wait would never end.
        ~GrantsGiven() {
            if (!given) {
                promise.set_value(std::nullopt);
            }
        }
    } grantsGiven{grantsForJournals};

    auto grantSnapshot = dependencies_.loadGrantSnapshot();
    snapshot.grants = joined(std::move(grantSnapshot.active), grantSnapshot.history);
    grantsGiven.give(snapshot.grants);
    timing.lap("grants");

    snapshot.activeLegacySSHSessionCount = dependencies_.loadSSHSessionStatus(now).activeKeyCount;
    std::optional<platform::Date> cutoff;
    try {
        auto ssh = dependencies_.loadSSHGrantSnapshot();
        snapshot.sshPendingRequests = std::move(ssh.pending);
        snapshot.sshGrants = joined(std::move(ssh.active), ssh.history);
        snapshot.activeSSHExecutionLeaseCount = ssh.activeExecutionLeaseCount;
        // Set last in the block, so when the SSH snapshot fails sshTerminalHistory receives no
        // cutoff at all.
        cutoff = now - openSSHAttemptWindow;
    } catch (...) {
        snapshot.sshGrantLoadError =
            "SSH grants could not be refreshed. " + describeFailure(std::current_exception());
    }
    timing.lap("ssh");

    snapshot.mcpAdmissionFindings = dependencies_.loadMCPAdmissionFindings(snapshot.grants);
    timing.lap("mcpScan");
    snapshot.humanSessions = dependencies_.loadHumanSessions();
    timing.lap("sessions");

    const auto step = [&](auto& list, auto read) { return readInto(list, read, snapshot.insightLoadError); };
    auto journals = journalReads.get();
    auto& commands = journals.commands;
    auto& recordedFileActivity = journals.fileActivity;
    auto& small = journals.small;
    timing.lap("journalsWait");
    timing.add(journals.laps);
    const bool commandsRead = step(snapshot.commandEvents, [&] {
        if (commands.failure) {
            // A failure caught on the journals' thread is thrown again inside the step, so it
            // empties the list and gets its text the same way as a failure raised here.
            std::rethrow_exception(commands.failure);
        }
        return loadCommands(commands.list, snapshot.grants, now);
    });
    timing.lap("commands");
    // Each list, or its failure's text: the last failure in the pass's
    // order is the one the snapshot names.
    const auto take = [&](auto& list, auto& read) {
        step(list, [&] {
            if (read.failure) {
                std::rethrow_exception(read.failure);
            }
            return read.list;
        });
        return !read.failure;
    };
    take(snapshot.lineageRecords, small.lineage);
    SharedList<AgentFileActivityEvent> recorded;
    const bool fileActivityRead = take(recorded, recordedFileActivity);
    take(snapshot.processTreeRuns, small.processTrees);
    take(snapshot.networkSnapshots, small.network);
    take(snapshot.auditRecords, small.audit);
    // Asked only once the journals' result is in, so the audit read of this pass is over. Without
    // the callback the count is 0.
    snapshot.unreadableAuditRecords =
        dependencies_.unreadableAuditRecords ? dependencies_.unreadableAuditRecords() : 0;

    mergeFileActivity(snapshot, recorded, commandsRead && fileActivityRead);
    timing.lap("fileActivityMerge");

    step(snapshot.knownVaultItems, [&] {
        // The items have no fingerprint, so they are loaded once and then again only on request.
        // If a reload throws, this snapshot's list is empty but the kept items remain, and the
        // next pass that asks for no reload shows them.
        if (reloadVaultMetadata || !knownVaultItemsCache_) {
            knownVaultItemsCache_ =
                SharedList<AgentJITGrantItemReference>(dependencies_.loadKnownVaultItems());
        }
        return *knownVaultItemsCache_;
    });
    timing.lap("vaultItems");

    takeFindings(snapshot, journals);
    timing.lap("findings");
    // The grouping and sorting of SSH records below are not part of the logged total.
    lastTimingLine_ = timing.finish("load");

    for (const auto& record : snapshot.auditRecords) {
        if (record.sshJIT && record.sshJIT->grantID) {
            snapshot.sshAuditRecordsByGrantID[*record.sshJIT->grantID].push_back(record);
        }
    }
    for (auto& [grant, records] : snapshot.sshAuditRecordsByGrantID) {
        // A stable sort keeps records with the same timestamp in the order the audit list gave
        // them.
        std::stable_sort(records.begin(), records.end(), [](const auto& left, const auto& right) {
            return left.timestamp < right.timestamp;
        });
    }
    snapshot.sshTerminalHistory = sshTerminalHistory(snapshot.auditRecords, cutoff);
    return snapshot;
}

} // namespace quorvel
