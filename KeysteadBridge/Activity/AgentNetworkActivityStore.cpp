/*
 * Keeps the network snapshots of runs in two line-based journals, one for runs still active and
 * one for finished runs. recordAll replaces a run's entry in the active journal or moves the run
 * to the history by appending, and the history is compacted when it has grown enough. snapshots
 * merges both journals and applies the age limit and the budget of entries as it reads. Both take
 * the process-wide mutex first and then a file lock on the history path, which covers the active
 * journal too. The cached history and the size noted at the last rewrite are used under that
 * mutex.
 */
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// One mutex serves every store in the process, whatever files it was given, while the file lock
// keeps other processes out. It is not recursive: a thread holding it must not call recordAll or
// snapshots.
std::mutex& networkJournalLock() {
    static std::mutex lock;
    return lock;
}

// The sort is stable, so of two lines with the same update time the one later in the file stays
// later. Where a run appears twice, that decides which line counts as the newest.
void sortByUpdate(std::vector<AgentNetworkActivityRunSnapshot>& snapshots, bool descending = false) {
    std::stable_sort(snapshots.begin(), snapshots.end(), [&](const auto& left, const auto& right) {
        return descending ? left.updatedAt > right.updatedAt : left.updatedAt < right.updatedAt;
    });
}

// A link or folder in a journal's place is never followed nor replaced.
void requireRegularOrMissing(const fs::path& file) {
    struct stat info {};
    // lstat looks at the link itself where stat would report its target. A missing file is fine,
    // as a journal that has not been written yet; other failures, such as a folder that cannot be
    // searched, are thrown and not taken for an empty journal.
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw std::system_error(errno, std::generic_category(), "look at network activity journal");
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "network activity journal " + file.string() + " is not a regular file");
    }
}

// What the records budget leaves of a run's picture, runs taken newest
// first: how many of its newest records and host names it keeps, or none
// when the run goes (one whose budget is spent, or that had something and
// kept nothing). A run with neither stays: it says its run was watched and
// connected nowhere.
struct BudgetShare {
    std::size_t records = 0;
    std::size_t domainEvidence = 0;
};
// Records are served before host names. With 5 left, a run of 3 records and 4 names keeps 3 and 2
// and leaves 0. The next run with a single record then gets nullopt, while a run with nothing
// still gets a share of 0 and 0. Only what is kept is taken from `budget`.
std::optional<BudgetShare> budgetShare(std::int64_t& budget, std::size_t records,
                                       std::size_t domainEvidence) {
    const bool hadAny = records > 0 || domainEvidence > 0;
    if (records > 0) {
        if (budget <= 0) {
            return std::nullopt;
        }
        records = std::min(records, static_cast<std::size_t>(budget));
        budget -= static_cast<std::int64_t>(records);
    } else if (domainEvidence > 0 && budget <= 0) {
        return std::nullopt;
    }
    // The floor of 0 is applied before the cast, since a negative budget turned into a size would
    // let everything through.
    domainEvidence = std::min(domainEvidence, static_cast<std::size_t>(std::max<std::int64_t>(budget, 0)));
    budget -= static_cast<std::int64_t>(domainEvidence);
    if (hadAny && records == 0 && domainEvidence == 0) {
        return std::nullopt;
    }
    return BudgetShare{records, domainEvidence};
}

// Keeps the last `count` of a list sorted by last seen.
template <class Entry>
void keepNewest(std::vector<Entry>& entries, std::size_t count) {
    // The list must be sorted oldest first, as AgentNetworkActivityRunSnapshot::make leaves it.
    // Keeping 2 of three entries drops the front one; a count at or above the size changes
    // nothing.
    if (count < entries.size()) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    }
}

} // namespace

fs::path agentNetworkActivityDirectoryURL() {
    return agent_journal::journalFolder();
}
fs::path agentNetworkActivityJournalURL() {
    return agentNetworkActivityDirectoryURL() / AgentNetworkActivityStore::historyFileName;
}
fs::path agentNetworkActiveJournalURL() {
    return agentNetworkActivityDirectoryURL() / AgentNetworkActivityStore::activeFileName;
}

// The whole file is read through `dataLoader`, by readFile and compactHistory alike.
// `aggregateLimit` counts records and host names summed over all runs, not runs, and is at least
// 1. `retentionInterval` is in seconds.
AgentNetworkActivityStore::AgentNetworkActivityStore(fs::path historyFileURL, fs::path activeFileURL,
                                                     std::size_t aggregateLimit, double retentionInterval)
    : dataLoader([](int fd, std::uint64_t size) { return agent_journal::readRange(fd, 0, size); }),
      historyFileURL_(std::move(historyFileURL)), activeFileURL_(std::move(activeFileURL)),
      aggregateLimit_(std::max<std::size_t>(aggregateLimit, 1)), retentionInterval_(retentionInterval) {}

// A missing file reads as an empty list. Lines that come back in `rejected` are handed to
// keepRejected, so they are set apart from the snapshots returned here.
std::vector<AgentNetworkActivityRunSnapshot> AgentNetworkActivityStore::readFile(const fs::path& file) const {
    requireRegularOrMissing(file);
    std::optional<agent_journal::OpenJournal> open = agent_journal::openForReading(file);
    if (!open) {
        return {};
    }
    std::vector<std::string> rejected;
    std::vector<AgentNetworkActivityRunSnapshot> snapshots =
        agent_journal::decodeLines<AgentNetworkActivityRunSnapshot>(
            dataLoader(open->fd, static_cast<std::uint64_t>(open->info.st_size)),
            [](std::string_view line) {
                return AgentNetworkActivityRunSnapshot::fromJson(json::parse(line));
            },
            rejected);
    agent_journal::keepRejected(file, rejected);
    sortByUpdate(snapshots);
    return snapshots;
}

// The snapshots come by value because they are sorted here. All the text is built before the file
// is touched, so an exception while encoding leaves the journal as it was.
void AgentNetworkActivityStore::writeFile(const fs::path& file,
                                          std::vector<AgentNetworkActivityRunSnapshot> snapshots) const {
    requireRegularOrMissing(file);
    agent_journal::ensureFolder(file.parent_path());
    sortByUpdate(snapshots);
    std::string content;
    for (const AgentNetworkActivityRunSnapshot& snapshot : snapshots) {
        content += agent_journal::lineOf(snapshot.toJson());
    }
    agent_journal::rewrite(file, content);
}

void AgentNetworkActivityStore::removeFile(const fs::path& file) const {
    requireRegularOrMissing(file);
    // A file already gone counts as removed, since the outcome is the same.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "remove network activity journal");
    }
}

// Size, modification time in nanoseconds and inode together stand for a file's content. The inode
// tells a replaced file from one changed in place, even where size and time agree. A time of 5 s
// and 7 ns becomes 5000000007. A file that cannot be looked at has no fingerprint.
std::optional<AgentNetworkActivityStore::FileFingerprint>
AgentNetworkActivityStore::fingerprintOf(const fs::path& file) const {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileFingerprint{static_cast<std::uint64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                               info.st_mtim.tv_nsec,
                           static_cast<std::uint64_t>(info.st_ino)};
}

// Decodes the history again only when its fingerprint has changed. A missing file has an empty
// fingerprint, which also compares equal, so its empty list is cached too. The list is kept as
// read, before the age limit and the budget, because those depend on the `now` of each call.
std::vector<AgentNetworkActivityRunSnapshot> AgentNetworkActivityStore::history() {
    requireRegularOrMissing(historyFileURL_);
    const std::optional<FileFingerprint> before = fingerprintOf(historyFileURL_);
    if (historyCache_ && historyCache_->fingerprint == before) {
        return historyCache_->snapshots;
    }
    std::vector<AgentNetworkActivityRunSnapshot> snapshots = readFile(historyFileURL_);
    historyCache_ = HistoryCache{fingerprintOf(historyFileURL_), snapshots};
    return snapshots;
}

// Drops runs past the age limit, then spends the budget on the rest from the newest back, and
// returns what is left oldest first.
std::vector<AgentNetworkActivityRunSnapshot>
AgentNetworkActivityStore::retained(std::vector<AgentNetworkActivityRunSnapshot> snapshots,
                                    platform::Date now) const {
    const platform::Date cutOff = now - std::chrono::duration_cast<platform::Date::duration>(
                                            std::chrono::duration<double>(retentionInterval_));
    std::erase_if(snapshots, [&](const auto& snapshot) {
        // A finished run ages from its end, one without an end from its last update. A run exactly
        // at the cut-off stays.
        return snapshot.endedAt.value_or(snapshot.updatedAt) < cutOff;
    });
    sortByUpdate(snapshots, true);
    std::int64_t budget = static_cast<std::int64_t>(aggregateLimit_);
    std::vector<AgentNetworkActivityRunSnapshot> kept;
    for (AgentNetworkActivityRunSnapshot& snapshot : snapshots) {
        const auto share = budgetShare(budget, snapshot.records.size(), snapshot.domainEvidence.size());
        if (!share) {
            // The walk goes on when a run gets no share: an older run that connected nowhere costs
            // nothing and is still kept.
            continue;
        }
        keepNewest(snapshot.records, share->records);
        keepNewest(snapshot.domainEvidence, share->domainEvidence);
        kept.push_back(AgentNetworkActivityRunSnapshot::make(std::move(snapshot)));
    }
    sortByUpdate(kept);
    return kept;
}

// Applies the changes in order and writes each journal once for the whole batch. An empty batch
// returns before taking a lock, and without calling `didChange`.
void AgentNetworkActivityStore::recordAll(const std::vector<Change>& changes) {
    if (changes.empty()) {
        return;
    }
    {
        const std::lock_guard guard(networkJournalLock());
        agent_journal::ensureFolder(historyFileURL_.parent_path());
        const platform::FileLock held =
            agent_journal::lock(historyFileURL_, platform::FileLock::Mode::exclusive);
        std::vector<AgentNetworkActivityRunSnapshot> active = readFile(activeFileURL_);
        std::vector<AgentNetworkActivityRunSnapshot> finished;
        std::optional<platform::Date> latestEnd;
        for (const Change& change : changes) {
            // A run's earlier entry leaves both lists before the new one is added, so the last
            // change in a batch wins. An update and then the end of one run leave it only among
            // the finished, and a repeated end leaves a single entry.
            std::erase_if(active, [&](const auto& kept) { return kept.runID == change.snapshot.runID; });
            std::erase_if(finished, [&](const auto& kept) { return kept.runID == change.snapshot.runID; });
            if (!change.finished) {
                active.push_back(AgentNetworkActivityRunSnapshot::make(change.snapshot));
                continue;
            }
            AgentNetworkActivityRunSnapshot done = change.snapshot;
            // An end already in the snapshot goes before the one that came with the change.
            done.endedAt = change.snapshot.endedAt.value_or(change.endedAt);
            finished.push_back(AgentNetworkActivityRunSnapshot::make(std::move(done)));
            // The latest end in the batch serves as the present time for the age limits below, so
            // no clock is read here.
            latestEnd = std::max(latestEnd.value_or(change.endedAt), change.endedAt);
        }
        // With no run ended, only the active journal is rewritten and the history is left alone.
        if (!latestEnd) {
            writeFile(activeFileURL_, std::move(active));
        } else {
            // A watcher that died left its run active; past the retention it
            // goes to the history as it stood, to age out there.
            const platform::Date cutOff = *latestEnd - std::chrono::duration_cast<platform::Date::duration>(
                                                           std::chrono::duration<double>(retentionInterval_));
            std::vector<AgentNetworkActivityRunSnapshot> abandoned;
            // The predicate runs exactly once per element, so each abandoned run is copied once,
            // and it is copied before the erase can overwrite its place.
            std::erase_if(active, [&](const auto& kept) {
                if (kept.updatedAt < cutOff) {
                    abandoned.push_back(kept);
                    return true;
                }
                return false;
            });
            // With no active run left the file is removed, and readFile takes a missing file as an
            // empty list.
            if (active.empty()) {
                removeFile(activeFileURL_);
            } else {
                writeFile(activeFileURL_, active);
            }
            abandoned.insert(abandoned.end(), std::make_move_iterator(finished.begin()),
                             std::make_move_iterator(finished.end()));
            appendToHistory(abandoned, *latestEnd);
        }
    }
    // Called after both locks have been released, so the callback may itself call snapshots, which
    // takes the same mutex.
    if (didChange) {
        didChange();
    }
}

void AgentNetworkActivityStore::appendToHistory(const std::vector<AgentNetworkActivityRunSnapshot>& finished,
                                                platform::Date now) {
    // The finished runs are appended, and the history is rewritten (its
    // expired runs and those past the budget dropped, a run finished again
    // kept once) only once it has doubled since this store last rewrote
    // it: rewriting it whole at every run's end made each end cost the
    // whole history, which a day of an agent's runs made a second's work.
    // Readers apply the retention and the budget to what they read.
    requireRegularOrMissing(historyFileURL_);
    std::string lines;
    for (const AgentNetworkActivityRunSnapshot& snapshot : finished) {
        lines += agent_journal::lineOf(snapshot.toJson());
    }
    agent_journal::appendLine(historyFileURL_, std::move(lines));
    // The cached list lacks the lines just appended, so it is dropped whether or not a rewrite
    // follows.
    historyCache_.reset();
    const auto after = fingerprintOf(historyFileURL_);
    constexpr std::uint64_t rewrittenBelow = 256 * 1024;
    // The floor keeps a small history from being rewritten over and over. After a rewrite to 200
    // KiB the next comes at 400 KiB; after one to 50 KiB it comes at 256 KiB, not at 100. With no
    // size noted yet, or no fingerprint to be had, the rewrite is done at once.
    if (compactedSize_ && after &&
        after->size < std::max<std::uint64_t>(*compactedSize_ * 2, rewrittenBelow)) {
        return;
    }
    compactHistory(now);
    const auto compacted = fingerprintOf(historyFileURL_);
    compactedSize_ = compacted ? compacted->size : 0;
}

void AgentNetworkActivityStore::compactHistory(platform::Date now) {
    // What the rewrite keeps is what a reader of the history would: each
    // run once (its newest line), within the retention and the records
    // budget. It is found from one small entry per line, each line decoded
    // on its own and let go, and only the lines kept are decoded again as
    // they are written: decoding the whole history at once held every run
    // of an agent's day in small blocks all over the bridge's heap, which
    // kept megabytes of it long after the rewrite.
    std::optional<agent_journal::OpenJournal> open = agent_journal::openForReading(historyFileURL_);
    if (!open) {
        return;
    }
    // Each Line below holds a view into this string, so it must stay unchanged and outlive them
    // until the last kept line has been decoded.
    const std::string text = dataLoader(open->fd, static_cast<std::uint64_t>(open->info.st_size));
    open.reset();
    // What choosing needs to know about one line: its run, its times and how many entries it
    // holds. `position` is its index after sorting by update, and `kept` its share of the budget.
    struct Line {
        std::string_view text;
        platform::Uuid runID;
        platform::Date updatedAt;
        std::optional<platform::Date> endedAt;
        std::size_t records = 0;
        std::size_t domainEvidence = 0;
        std::size_t position = 0;
        BudgetShare kept;
    };
    std::vector<Line> lines;
    // One more than the newlines, for a last line that does not end in one.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::vector<std::string> rejected;
    const auto decode = [](std::string_view line) {
        return AgentNetworkActivityRunSnapshot::fromJson(json::parse(line));
    };
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t end = text.find('\n', offset);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = std::string_view(text).substr(offset, end - offset);
        // Steps over the newline. In "ab\ncd" the lines start at 0 and 3; the second has no
        // newline, so its end is the size, 5, and the offset of 6 ends the loop.
        offset = end + 1;
        if (line.empty()) {
            continue;
        }
        try {
            const AgentNetworkActivityRunSnapshot snapshot = decode(line);
            lines.push_back({line,
                             snapshot.runID,
                             snapshot.updatedAt,
                             snapshot.endedAt,
                             snapshot.records.size(),
                             snapshot.domainEvidence.size(),
                             lines.size(),
                             {}});
        } catch (const std::exception&) {
            // A line that does not decode is set aside by itself and the others go on.
            // keepRejected receives these lines before the rewrite, which leaves them out of the
            // history.
            rejected.emplace_back(line);
        }
    }
    agent_journal::keepRejected(historyFileURL_, rejected);
    const auto byUpdate = [](const Line& left, const Line& right) {
        return left.updatedAt < right.updatedAt;
    };
    std::stable_sort(lines.begin(), lines.end(), byUpdate);
    // A run in the history twice keeps the line that sorts last.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        lines[index].position = index;
    }
    // Indices are sorted by run in place of the lines. The sort is stable, so within a run they
    // stay in order of update and the last of each group is the newest. Lines of runs A, B, A at
    // 0, 1, 2 give 0, 2, 1, and `newest` is set for 2 and 1.
    std::vector<std::size_t> byRun(lines.size());
    for (std::size_t index = 0; index < byRun.size(); ++index) {
        byRun[index] = index;
    }
    std::stable_sort(byRun.begin(), byRun.end(), [&](std::size_t left, std::size_t right) {
        return lines[left].runID < lines[right].runID;
    });
    std::vector<bool> newest(lines.size(), false);
    for (std::size_t index = 0; index < byRun.size(); ++index) {
        if (index + 1 == byRun.size() || lines[byRun[index + 1]].runID != lines[byRun[index]].runID) {
            newest[byRun[index]] = true;
        }
    }
    byRun = {};
    const platform::Date cutOff = now - std::chrono::duration_cast<platform::Date::duration>(
                                            std::chrono::duration<double>(retentionInterval_));
    std::vector<Line> once;
    once.reserve(lines.size());
    for (const Line& line : lines) {
        // Age is judged on a run's newest line alone, so when that line has expired an older line
        // of the run does not take its place.
        if (newest[line.position] && line.endedAt.value_or(line.updatedAt) >= cutOff) {
            once.push_back(line);
        }
    }
    lines = {};
    // Newest first, as in retained, so the same budgetShare spends the budget on the newest runs.
    // The result is turned back to oldest first before writing.
    std::stable_sort(once.begin(), once.end(),
                     [](const Line& left, const Line& right) { return left.updatedAt > right.updatedAt; });
    std::int64_t budget = static_cast<std::int64_t>(aggregateLimit_);
    std::vector<Line> kept;
    kept.reserve(once.size());
    for (Line& line : once) {
        if (const auto share = budgetShare(budget, line.records, line.domainEvidence)) {
            // Only the numbers are noted here; the entries themselves are cut once the line is
            // decoded again.
            line.kept = *share;
            kept.push_back(line);
        }
    }
    once = {};
    std::stable_sort(kept.begin(), kept.end(), byUpdate);
    std::string content;
    content.reserve(text.size());
    for (const Line& line : kept) {
        // Decoding sorts the lists by last seen, which keepNewest needs to drop the oldest
        // entries.
        AgentNetworkActivityRunSnapshot snapshot = decode(line.text);
        keepNewest(snapshot.records, line.kept.records);
        keepNewest(snapshot.domainEvidence, line.kept.domainEvidence);
        content += agent_journal::lineOf(AgentNetworkActivityRunSnapshot::make(std::move(snapshot)).toJson());
    }
    agent_journal::ensureFolder(historyFileURL_.parent_path());
    // The new text is complete by now, so a failure in choosing or decoding leaves the old history
    // in place.
    agent_journal::rewrite(historyFileURL_, content);
}

// Returns one snapshot per run, oldest update first, from both journals as they stand under one
// shared lock.
std::vector<AgentNetworkActivityRunSnapshot> AgentNetworkActivityStore::snapshots(platform::Date now) {
    const std::lock_guard guard(networkJournalLock());
    std::optional<platform::FileLock> held;
    // Reading does not create the folder, as recordAll does, so the lock is taken only where the
    // folder is there. symlink_status does not follow links, so a link whose target is missing
    // still counts as present.
    if (fs::exists(fs::symlink_status(historyFileURL_.parent_path()))) {
        held = agent_journal::lock(historyFileURL_, platform::FileLock::Mode::shared);
    }
    std::map<platform::Uuid, AgentNetworkActivityRunSnapshot> byRun;
    for (AgentNetworkActivityRunSnapshot& snapshot : retained(history(), now)) {
        const platform::Uuid run = snapshot.runID;
        // retained returns the oldest first, so where the history holds a run twice the later line
        // replaces the earlier. The run's identifier is copied out beforehand because the snapshot
        // is moved.
        byRun.insert_or_assign(run, std::move(snapshot));
    }
    const platform::Date cutOff = now - std::chrono::duration_cast<platform::Date::duration>(
                                            std::chrono::duration<double>(retentionInterval_));
    // Active runs come second and replace a history entry of the same run. They are held to the
    // age limit by their last update but do not draw on the budget.
    for (AgentNetworkActivityRunSnapshot& snapshot : readFile(activeFileURL_)) {
        if (snapshot.updatedAt < cutOff) {
            continue;
        }
        const platform::Uuid run = snapshot.runID;
        byRun.insert_or_assign(run, std::move(snapshot));
    }
    std::vector<AgentNetworkActivityRunSnapshot> all;
    for (auto& [run, snapshot] : byRun) {
        all.push_back(std::move(snapshot));
    }
    // The map yields runs by identifier, so the order of update has to be made again.
    sortByUpdate(all);
    return all;
}

} // namespace quorvel
