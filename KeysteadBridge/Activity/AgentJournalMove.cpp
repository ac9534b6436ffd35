/*
 * Copies each known journal from an old folder into a new one, one file at a time. A file is first
 * read and checked through one descriptor, then joined with what the target holds under the
 * target's lock, and only then deleted at the old place. The marker is written after the loop, so
 * a throw on the way leaves the work open for the next run.
 */
#include "KeysteadBridge/Activity/AgentJournalMove.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include "Platform/Files/FileIO.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <span>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Paths relative to either folder. The last one lies in a subfolder, which is why the target's
// parent is ensured for each file.
const std::array<fs::path, 6> journalNames = {
    fs::path(std::string(AgentCommandHistoryStore::fileName)),
    fs::path(std::string(AgentFileActivityStore::fileName)),
    fs::path(std::string(InjectedProcessTreeStore::fileName)),
    fs::path(std::string(AgentNetworkActivityStore::historyFileName)),
    fs::path(std::string(AgentNetworkActivityStore::activeFileName)),
    fs::path("AgentRuntimeContext") / "lineage.jsonl"};

// The whole file when it is a regular file of this user's, never through a
// link, within the size; none otherwise.
std::optional<std::string> readOwnFile(const fs::path& path) {
    // Without O_NONBLOCK, opening a FIFO put under a journal's name would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    const platform::files::Descriptor held(fd);
    struct stat info {};
    // Checked on the open descriptor, so the file judged is the file read even if the path is
    // swapped meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        static_cast<std::uintmax_t>(info.st_size) > AgentJournalMove::maximumFileSize) {
        return std::nullopt;
    }
    return agent_journal::readRange(fd, 0, static_cast<std::uint64_t>(info.st_size));
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

AgentJournalMove AgentJournalMove::run(const fs::path& from, const fs::path& to) {
    AgentJournalMove result;
    std::error_code error;
    // equivalent fails when a folder is missing; comparing the paths then still catches two equal
    // ones.
    if (fs::equivalent(from, to, error) || from == to) {
        return result;
    }
    const fs::path marker = to / markerName;
    struct stat markerInfo {};
    if (::lstat(marker.c_str(), &markerInfo) == 0) {
        return result;
    }
    for (const fs::path& name : journalNames) {
        const fs::path old = from / name;
        struct stat info {};
        if (::lstat(old.c_str(), &info) != 0) {
            continue;
        }
        const std::optional<std::string> lines = readOwnFile(old);
        if (!lines) {
            result.leftBehind.push_back(old);
            continue;
        }
        const fs::path target = to / name;
        agent_journal::ensureFolder(target.parent_path());
        std::string content = *lines;
        // Ends the last line before the target's lines follow: "a" and "b\n" would otherwise join
        // into the single line "ab\n".
        if (!content.empty() && content.back() != '\n') {
            content.push_back('\n');
        }
        {
            // Under the journal's own lock, as its writers append.
            const platform::FileLock held = agent_journal::lock(target, platform::FileLock::Mode::exclusive);
            if (auto existing = agent_journal::openForReading(target)) {
                content += agent_journal::readRange(existing->fd, 0,
                                                    static_cast<std::uint64_t>(existing->info.st_size));
            }
            agent_journal::rewrite(target, content);
        }
        // Removed only after the rewrite returned, so a failed write keeps the old lines.
        removeQuietly(old);
        removeQuietly(agent_journal::lockPathOf(old));
        removeQuietly(agent_journal::rejectedPathOf(old));
        result.moved.push_back(old);
    }
    // Written even when files were left behind, so later runs do not try those again.
    const std::string done = "moved\n";
    platform::files::replaceAtomically(
        marker,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(done.data()), done.size()),
        platform::files::ReplaceOptions{0600, false});
    return result;
}

} // namespace quorvel
