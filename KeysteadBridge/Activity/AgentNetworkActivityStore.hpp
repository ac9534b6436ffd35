#pragma once

#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The network pictures of injected runs in two JSON-lines files: the
// active one, a line per run still watched, and the history of finished
// runs, kept for the retention interval within a budget of records and
// domain evidence, newest runs first. Every change rewrites the active file
// atomically, and appends the runs it finishes to the history (rewritten
// whole, pruned, once it has doubled), under an exclusive lock of the
// history's ".lock" sibling, so watchers in several processes lose none of
// each other's runs. An active
// run older than the retention (its watcher died) is dropped as a finished
// one would be.
class AgentNetworkActivityStore {
public:
    static constexpr std::string_view historyFileName = "agent-network-activity.jsonl";
    static constexpr std::string_view activeFileName = "agent-network-active.jsonl";
    static constexpr std::size_t standardAggregateLimit = 10'000;
    static constexpr double standardRetentionSeconds = 2'592'000;

    struct FileFingerprint {
        std::uint64_t size = 0;
        std::optional<std::int64_t> modificationNanoseconds;
        std::uint64_t inode = 0;
        bool operator==(const FileFingerprint&) const = default;
    };

    AgentNetworkActivityStore(std::filesystem::path historyFileURL, std::filesystem::path activeFileURL,
                              std::size_t aggregateLimit = standardAggregateLimit,
                              double retentionInterval = standardRetentionSeconds);

    // Called after each successful change, outside every lock.
    std::function<void()> didChange;
    // Reads a whole file; the descriptor is the file opened for reading.
    std::function<std::string(int fd, std::uint64_t size)> dataLoader;

    // One run's change: its snapshot made the run's only line in the
    // active file, or its run moved from there to the history, finished (at
    // `endedAt` when the snapshot has no end).
    struct Change {
        AgentNetworkActivityRunSnapshot snapshot;
        bool finished = false;
        platform::Date endedAt{};
    };
    // The changes in order, with the active file rewritten once and the
    // finished runs appended to the history together.
    void recordAll(const std::vector<Change>& changes);
    // The kept history and every active run, a run once, oldest update first.
    std::vector<AgentNetworkActivityRunSnapshot> snapshots(platform::Date now);

    std::vector<AgentNetworkActivityRunSnapshot>
    retained(std::vector<AgentNetworkActivityRunSnapshot> snapshots, platform::Date now) const;
    static std::vector<AgentNetworkActivityRunSnapshot>
    snapshotsMatchingGrant(const platform::Uuid& grant,
                           const std::vector<AgentNetworkActivityRunSnapshot>& snapshots);

    const std::filesystem::path& historyFileURL() const noexcept { return historyFileURL_; }
    const std::filesystem::path& activeFileURL() const noexcept { return activeFileURL_; }

private:
    struct HistoryCache {
        std::optional<FileFingerprint> fingerprint;
        std::vector<AgentNetworkActivityRunSnapshot> snapshots;
    };

    std::vector<AgentNetworkActivityRunSnapshot> readFile(const std::filesystem::path& file) const;
    void writeFile(const std::filesystem::path& file,
                   std::vector<AgentNetworkActivityRunSnapshot> snapshots) const;
    void removeFile(const std::filesystem::path& file) const;
    std::optional<FileFingerprint> fingerprintOf(const std::filesystem::path& file) const;
    std::vector<AgentNetworkActivityRunSnapshot> history();
    void appendToHistory(const std::vector<AgentNetworkActivityRunSnapshot>& finished, platform::Date now);
    // Rewrites the history with only what its readers keep of it.
    void compactHistory(platform::Date now);

    std::filesystem::path historyFileURL_;
    std::filesystem::path activeFileURL_;
    std::size_t aggregateLimit_;
    double retentionInterval_;
    std::optional<HistoryCache> historyCache_;
    // The history's size when this store last rewrote it.
    std::optional<std::uint64_t> compactedSize_;
};

std::filesystem::path agentNetworkActivityDirectoryURL();
std::filesystem::path agentNetworkActivityJournalURL();
std::filesystem::path agentNetworkActiveJournalURL();

} // namespace quorvel
