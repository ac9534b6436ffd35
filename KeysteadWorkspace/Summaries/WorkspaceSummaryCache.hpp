#pragma once

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "Platform/Files/PathWatch.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

// The summaries of every workspace the user works with, in one list sorted
// by name: project roots found from candidate folders, "Not set up" entries
// for known folders without a project file, and placeholders for the
// vault's workspace folders that no local project is linked to. A cache
// reuses a summary while none of its files changed and the vault inputs
// are the same, so a refresh of unchanged workspaces reads no file: the
// kernel's watches of their files say none changed, and where they cannot
// tell, the files' attributes do.
namespace quorvel {

struct WorkspaceSummaryFileSignature {
    std::optional<std::chrono::system_clock::time_point> modified;
    std::optional<std::int64_t> size;
    // The time of the last change of the file or its attributes, which no
    // one can set back, and which file the path names: a file rewritten at
    // its size with its modification time put back differs here.
    std::optional<std::chrono::system_clock::time_point> changed;
    std::optional<std::uint64_t> inode;

    // All absent when the file's attributes cannot be read.
    static WorkspaceSummaryFileSignature current(const std::filesystem::path& file);

    friend bool operator==(const WorkspaceSummaryFileSignature&,
                           const WorkspaceSummaryFileSignature&) = default;
};

class WorkspaceSummaryCache {
public:
    using Loaded = std::optional<std::pair<WorkspaceCenterSummary, WorkspaceCenterSummary::Dependencies>>;
    using Loader = std::function<Loaded(const std::filesystem::path& root)>;

    // The index is built once per refresh and shared; a refresh that
    // reuses the last one passes the same object, which then needs no
    // comparison by value.
    using SharedIndex = std::shared_ptr<const WorkspaceVaultReferenceIndex>;

    // Drops every entry when either input differs from the last ones.
    void updateVaultInputs(const std::optional<std::set<std::string>>& knownVaultFolders,
                           const SharedIndex& index);
    // The cached summary while its files are unchanged, else loader's,
    // shared: the object the last call handed out while the summary is
    // reused.
    std::shared_ptr<const WorkspaceCenterSummary>
    loadSharedWorkspaceSummary(const std::filesystem::path& root, const Loader& loader);

    // Whether `root` held its project file at the last look and nothing on
    // the way to it, its .quorvel folder or the file changed since: no link,
    // rename, removal or change of the folder's owner or mode. False the
    // first time.
    bool isUnchangedProjectRoot(const std::filesystem::path& root);
    // Watches `root` from now on; `isRoot` tells what the look after this
    // call found.
    std::shared_ptr<void> watchProjectRoot(const std::filesystem::path& root);
    void keepProjectRoot(const std::filesystem::path& root, std::shared_ptr<void> watch, bool isRoot);

    // `path` made absolute and normal, made once for each absolute path: a
    // relative one follows the working folder.
    std::filesystem::path standardRoot(const std::string& path);
    // Whether `folder`, its links resolved, can be a workspace's root, as
    // isResolvedWorkspaceRootCandidate answers: checked again only once
    // the folder found there is another, or its owner or mode changed. The
    // home folder is compared every time.
    bool isResolvedRootCandidate(const std::filesystem::path& folder,
                                 const std::filesystem::path& resolvedHome);

    // The vault's workspace folders that hold credentials, made once for
    // each vault inputs.
    std::vector<std::string> syncedFolders(const std::optional<std::set<std::string>>& knownVaultFolders,
                                           const WorkspaceVaultReferenceIndex* index);
    // A folder's normal form, made once for each folder.
    std::optional<std::string> normalFolder(const std::string& folder);
    // Where each of `names` goes when they are sorted by name as a person
    // reads them, equal names in their order: made again only for other
    // names.
    std::vector<std::size_t> nameOrder(const std::vector<std::string>& names);

    // Test hook: tests and the benchmark count loads against reuses.
    std::int64_t recomputeCount() const;
    // Test hook: as recomputeCount.
    std::int64_t reuseCount() const;

private:
    // One watch per file, asked under its own lock: a watch is not for two
    // threads at once.
    struct Watches {
        std::mutex lock;
        std::vector<std::unique_ptr<platform::files::PathWatch>> files;

        explicit Watches(const std::vector<std::filesystem::path>& paths);
        bool quiet();
    };
    struct Entry {
        WorkspaceCenterSummary::Dependencies dependencies;
        std::vector<WorkspaceSummaryFileSignature> signatures;
        WorkspaceCenterSummary summary;
        std::shared_ptr<Watches> watches;
    };
    // A candidate root as the last check found it: which folder, whose,
    // and what the check answered.
    struct RootIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        uid_t owner = 0;
        mode_t mode = 0;
        bool isCandidate = false;
    };
    // Hashed: the paths share long beginnings.
    std::unordered_map<std::string, std::shared_ptr<Watches>> roots_;
    std::unordered_map<std::string, std::filesystem::path> standardRoots_;
    std::unordered_map<std::string, RootIdentity> rootIdentities_;
    std::optional<std::vector<std::string>> synced_;
    std::map<std::string, std::optional<std::string>> normalFolders_;
    std::vector<std::string> lastNames_;
    std::vector<std::size_t> lastOrder_;

    mutable std::mutex lock_;
    // Shared so that a look-up copies no list out from under the lock.
    std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
    std::optional<std::set<std::string>> lastKnownVaultFolders_;
    SharedIndex lastVaultIndex_;
    bool hasVaultInputs_ = false;
    std::int64_t recomputeCount_ = 0;
    std::int64_t reuseCount_ = 0;
};

// "quorvel://workspace-folder/" and the folder, every "/" escaped: the root
// of a vault workspace folder that no local project is linked to.
inline constexpr std::string_view workspaceFolderPseudoRootPrefix = "quorvel://workspace-folder/";
std::string workspaceFolderPseudoRoot(std::string_view folder);

// "Workspaces/<name>": two components, the first exactly "Workspaces".
bool isWorkspaceVaultFolder(std::string_view path);

// The nearest folder at or above `path` holding .quorvel/workspace.json.
// A .quorvel folder that another user owns is not a project's: the search
// climbs to "/", through shared folders such as /tmp.
std::optional<std::filesystem::path> projectRootContaining(const std::filesystem::path& path);

// The workspace vault folders that hold a password or an API key, sorted.
std::vector<std::string> syncedWorkspaceFolders(const std::optional<std::set<std::string>>& knownVaultFolders,
                                                const WorkspaceVaultReferenceIndex* index);
std::vector<WorkspaceCenterSummary> syncedFolderPlaceholders(const std::vector<std::string>& folders,
                                                             const std::set<std::string>& usedFolders);

// Never fails: roots without a readable project file are skipped or
// become "Not set up" entries. A summary the cache reused is the object it
// held.
std::vector<std::shared_ptr<const WorkspaceCenterSummary>>
loadSharedWorkspaceSummaries(const std::vector<std::string>& candidateRoots,
                             const std::vector<std::string>& knownRoots,
                             const std::optional<std::set<std::string>>& knownVaultFolders,
                             const WorkspaceSummaryCache::SharedIndex& index, WorkspaceSummaryCache* cache,
                             const std::optional<std::filesystem::path>& homeDirectory);
std::vector<WorkspaceCenterSummary>
loadWorkspaceSummaries(const std::vector<std::string>& candidateRoots,
                       const std::vector<std::string>& knownRoots,
                       const std::optional<std::set<std::string>>& knownVaultFolders,
                       const WorkspaceSummaryCache::SharedIndex& index, WorkspaceSummaryCache* cache,
                       const std::optional<std::filesystem::path>& homeDirectory);

} // namespace quorvel
