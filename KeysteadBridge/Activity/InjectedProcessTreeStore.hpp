#pragma once

#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct AgentJITGrant;

namespace InjectedProcessTreeQuery {
// The runs of the grant: those that name it, and those whose agent platform,
// terminal scope and folder are its caller's; oldest first.
std::vector<InjectedProcessTreeRun> runsMatchingGrant(const AgentJITGrant& grant,
                                                      const std::vector<InjectedProcessTreeRun>& runs);
} // namespace InjectedProcessTreeQuery

// The journal of injected runs and their process trees: one JSON line per
// run, oldest start first, rewritten whole and atomically by every save
// under an exclusive lock of its ".lock" sibling, so parallel runs of
// several processes lose none of each other's saves. A line that does not
// decode is set aside in the ".rejected" sibling and dropped by the next
// save, instead of stopping every later recording.
class InjectedProcessTreeStore {
public:
    static constexpr std::string_view fileName = "injected-process-trees.jsonl";
    static constexpr std::size_t standardRunLimit = 200;
    static constexpr double standardRetentionSeconds = 2'592'000;

    explicit InjectedProcessTreeStore(std::filesystem::path fileURL, std::size_t runLimit = standardRunLimit,
                                      double retentionInterval = standardRetentionSeconds);

    // Called after each successful save, outside every lock.
    std::function<void()> didChange;

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    void save(const InjectedProcessTreeRun& run, platform::Date now) const;
    // Saves each run as save would, in order, with one rewrite of the
    // journal for them all: the bridge's writer saves what many runs'
    // reports changed at once. The last run is the one pruning keeps.
    void saveAll(const std::vector<InjectedProcessTreeRun>& runs, platform::Date now) const;
    std::vector<InjectedProcessTreeRun> loadRuns() const;
    static std::vector<InjectedProcessTreeRun>
    runsMatchingGrant(const AgentJITGrant& grant, const std::vector<InjectedProcessTreeRun>& runs) {
        return InjectedProcessTreeQuery::runsMatchingGrant(grant, runs);
    }
    // Keeps the run `keep`, those within the retention and at most the run
    // limit of the newest.
    std::vector<InjectedProcessTreeRun> pruned(std::vector<InjectedProcessTreeRun> runs,
                                               const platform::Uuid& keep, platform::Date now) const;

private:
    // What this store last wrote: the runs and each one's line, with the
    // file's identity then. A save that finds the file as it left it (no
    // other process wrote since) starts from these instead of reading and
    // decoding every run again, and encodes only the run it saves.
    struct Written {
        struct Identity {
            unsigned long device = 0;
            unsigned long inode = 0;
            long long size = -1;
            long long modifiedNanoseconds = 0;
            bool operator==(const Identity&) const = default;
        };
        Identity identity;
        std::vector<InjectedProcessTreeRun> runs;
        std::map<platform::Uuid, std::string> lines;
    };

    std::vector<InjectedProcessTreeRun> read() const;

    std::filesystem::path fileURL_;
    std::shared_ptr<std::optional<Written>> written_ = std::make_shared<std::optional<Written>>();
    std::size_t runLimit_;
    double retentionInterval_;
};

std::filesystem::path injectedProcessTreeJournalURL();

} // namespace quorvel
