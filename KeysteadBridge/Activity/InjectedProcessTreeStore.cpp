/*
 * Loads and saves a list of run records, taking a process-wide mutex first and then a lock on the
 * file, in that order for reading and writing alike. A save merges the given runs by id into the
 * current list, prunes it, encodes it and replaces the file's content, then remembers the result
 * together with the file's identity. The next save uses that memory only if the file still has
 * that identity; otherwise it decodes the file again. The change callback runs last, after both
 * locks are released.
 */
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentObservedContextMatching.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

std::mutex& treeJournalLock() {
    static std::mutex lock;
    return lock;
}

// Uses lstat, so a symlink is judged itself and not its target. A path that cannot be examined
// gives nullopt, which never equals a stored identity and so leads saveAll to read the file.
template <typename Identity>
std::optional<Identity> identityOf(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Identity{static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino),
                    static_cast<long long>(info.st_size),
                    static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

void sortByStart(std::vector<InjectedProcessTreeRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& left, const auto& right) { return left.startedAt < right.startedAt; });
}

} // namespace

fs::path injectedProcessTreeJournalURL() {
    return agent_journal::journalFolder() / InjectedProcessTreeStore::fileName;
}

// A limit of 0 is raised to 1, because pruned writes to index runLimit_ - 1 and must have room for
// the run it keeps.
InjectedProcessTreeStore::InjectedProcessTreeStore(fs::path fileURL, std::size_t runLimit,
                                                   double retentionInterval)
    : fileURL_(std::move(fileURL)), runLimit_(std::max<std::size_t>(runLimit, 1)),
      retentionInterval_(retentionInterval) {}

// Takes no lock itself; loadRuns and saveAll hold both when they call it.
std::vector<InjectedProcessTreeRun> InjectedProcessTreeStore::read() const {
    std::optional<agent_journal::OpenJournal> file = agent_journal::openForReading(fileURL_);
    if (!file) {
        return {};
    }
    std::vector<std::string> rejected;
    std::vector<InjectedProcessTreeRun> runs = agent_journal::decodeLines<InjectedProcessTreeRun>(
        agent_journal::readRange(file->fd, 0, static_cast<std::uint64_t>(file->info.st_size)),
        [](std::string_view line) { return InjectedProcessTreeRun::fromJson(json::parse(line)); }, rejected);
    agent_journal::keepRejected(fileURL_, rejected);
    sortByStart(runs);
    return runs;
}

std::vector<InjectedProcessTreeRun> InjectedProcessTreeStore::loadRuns() const {
    const std::lock_guard guard(treeJournalLock());
    if (!fs::exists(fs::symlink_status(fileURL_))) {
        return {};
    }
    const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::shared);
    return read();
}

std::vector<InjectedProcessTreeRun> InjectedProcessTreeStore::pruned(std::vector<InjectedProcessTreeRun> runs,
                                                                     const platform::Uuid& keep,
                                                                     platform::Date now) const {
    const platform::Date cutOff = now - std::chrono::duration_cast<platform::Date::duration>(
                                            std::chrono::duration<double>(retentionInterval_));
    std::erase_if(runs, [&](const InjectedProcessTreeRun& run) {
        // A run without an end is judged by its start. With 100 s of retention and now at 1000, a
        // run last dated 900 stays and one dated 899 goes.
        return run.id != keep && run.endedAt.value_or(run.startedAt) < cutOff;
    });
    if (runs.size() <= runLimit_) {
        return runs;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& left, const auto& right) { return left.startedAt > right.startedAt; });
    const bool keptAmongNewest =
        std::any_of(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runLimit_),
                    [&](const auto& run) { return run.id == keep; });
    if (!keptAmongNewest) {
        const auto kept =
            std::find_if(runs.begin(), runs.end(), [&](const auto& run) { return run.id == keep; });
        if (kept != runs.end()) {
            // The kept run takes the place of the oldest that fits: with a limit of 3 and
            // newest-first A, B, C, K, the result is A, B, K.
            runs[runLimit_ - 1] = *kept;
        }
    }
    runs.resize(runLimit_);
    sortByStart(runs);
    return runs;
}

void InjectedProcessTreeStore::save(const InjectedProcessTreeRun& run, platform::Date now) const {
    saveAll({run}, now);
}

void InjectedProcessTreeStore::saveAll(const std::vector<InjectedProcessTreeRun>& saved,
                                       platform::Date now) const {
    if (saved.empty()) {
        return;
    }
    {
        const std::lock_guard guard(treeJournalLock());
        agent_journal::ensureFolder(fileURL_.parent_path());
        const platform::FileLock held = agent_journal::lock(fileURL_, platform::FileLock::Mode::exclusive);
        // Held through a shared pointer, so this const method can update it and copies of the
        // store share one memory.
        std::optional<Written>& written = *written_;
        const bool unchanged = written && identityOf<Written::Identity>(fileURL_) == written->identity;
        std::vector<InjectedProcessTreeRun> runs = unchanged ? std::move(written->runs) : read();
        std::map<platform::Uuid, std::string> lines;
        if (unchanged) {
            lines = std::move(written->lines);
        }
        // Cleared before the rewrite, so an exception there leaves nothing stale and the next save
        // reads the file.
        written.reset();
        for (const InjectedProcessTreeRun& run : saved) {
            const auto same =
                std::find_if(runs.begin(), runs.end(), [&](const auto& kept) { return kept.id == run.id; });
            if (same != runs.end()) {
                *same = run;
            } else {
                runs.push_back(run);
            }
            // Drops the old text of a replaced run, which forces it to be encoded anew below.
            lines.erase(run.id);
        }
        sortByStart(runs);
        runs = pruned(std::move(runs), saved.back().id, now);
        std::map<platform::Uuid, std::string> kept;
        std::string content;
        for (const InjectedProcessTreeRun& one : runs) {
            // After a read no lines are held, so extract gives an empty handle and each run is
            // encoded.
            auto line = lines.extract(one.id);
            std::string text = line ? std::move(line.mapped()) : one.journalLine();
            content += text;
            kept.emplace(one.id, std::move(text));
        }
        agent_journal::rewrite(fileURL_, content);
        if (const auto identity = identityOf<Written::Identity>(fileURL_)) {
            written = Written{*identity, std::move(runs), std::move(kept)};
        }
    }
    // The mutex is not recursive; calling here lets the callback use loadRuns on the same thread.
    if (didChange) {
        didChange();
    }
}

} // namespace quorvel
