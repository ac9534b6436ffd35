/*
 * Builds the sorted list of workspace summaries from project folders on disk and from vault
 * folders that have no project, and remembers the costly parts between calls.
 * loadSharedWorkspaceSummaries drives it: it hands the vault inputs to the cache, turns paths into
 * project roots, loads or reuses a summary for each accepted root, links unconfigured projects to
 * vault folders by name, adds placeholders and sorts. The cache reuses a summary while its file
 * watches are quiet or its file signatures still match. Its lock_ guards the maps and counters and
 * is released before files are read, summaries loaded or names sorted, so two threads may compute
 * the same value and the later store wins. The cache is optional: with a null pointer the same
 * steps run through the free functions.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace quorvel {

namespace fs = std::filesystem;
namespace text = platform::text;

namespace {

// Upper bound on the paths standardRoot remembers before it empties its map and starts again.
constexpr std::size_t standardRootsKept = 4096;

// Works on the text alone and follows no link: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The
// size check keeps "/" from being trimmed to nothing. Roots are compared and used as map keys as
// strings, so one folder must not appear both with and without its trailing slash.
std::string pathText(const fs::path& path) {
    std::string out = path.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

fs::path standardized(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // If the working folder cannot be read, the path stays as given and may still be relative;
    // loadSharedWorkspaceSummaries checks is_absolute before it watches such a path.
    return fs::path(pathText(error ? path : absolute));
}

// Empty pieces are dropped, so "/Workspaces//App/" gives "Workspaces" and "App". The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> folderComponents(std::string_view path) {
    std::vector<std::string_view> out;
    for (const auto piece : text::components(path, '/')) {
        if (!piece.empty()) {
            out.push_back(piece);
        }
    }
    return out;
}

std::string lastFolderComponent(std::string_view folder) {
    const auto pieces = folderComponents(folder);
    // Text without any component, such as "" or "/", comes back as it is.
    return std::string(pieces.empty() ? folder : pieces.back());
}

// A .quorvel folder of this user's, holding something named workspace.json.
bool holdsOwnProjectFile(const fs::path& folder) {
    // lstat judges a link by its own owner, not by the owner of what it points to.
    struct stat status {};
    if (::lstat((folder / ".quorvel").c_str(), &status) != 0 || status.st_uid != ::getuid()) {
        return false;
    }
    std::error_code error;
    // symlink_status does not follow a final link, so a workspace.json that is a dangling link
    // still counts as present. A failed look counts as absent.
    return fs::exists(fs::symlink_status(workspaceConfigPath(folder), error));
}

} // namespace

WorkspaceSummaryFileSignature WorkspaceSummaryFileSignature::current(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // A file that cannot be read with stat gets the empty signature, so a dependency that was
        // missing before and is still missing compares as unchanged, and one that appears compares
        // as changed.
        return {};
    }
    const auto time = [](const struct timespec& at) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
    };
    // Change time and inode stand beside modification time and size because a file can be
    // replaced, or have its modification time set back, with the same size.
    return {time(status.st_mtim), static_cast<std::int64_t>(status.st_size), time(status.st_ctim),
            static_cast<std::uint64_t>(status.st_ino)};
}

WorkspaceSummaryCache::Watches::Watches(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        files.push_back(std::make_unique<platform::files::PathWatch>(path));
    }
    // The first question of each watch starts it and is never quiet.
    (void)quiet();
}

// With no files the answer is true. The lock is the watches' own, since threads holding the same
// shared pointer may ask at once.
bool WorkspaceSummaryCache::Watches::quiet() {
    const std::lock_guard guard(lock);
    bool all = true;
    // Each is asked: an answer re-arms the watch for the next question.
    for (const auto& file : files) {
        // The call stands left of && so that it still runs once all is false; the other way round,
        // the later watches would be skipped and not re-armed.
        all = file->quiet() && all;
    }
    return all;
}

// True only for a root that keepProjectRoot stored and whose watch has seen nothing since it was
// last asked.
bool WorkspaceSummaryCache::isUnchangedProjectRoot(const fs::path& root) {
    std::shared_ptr<Watches> watches;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = roots_.find(root.string()); found != roots_.end()) {
            // The copied pointer keeps the watches alive after the lock is released, even if
            // another thread erases the entry meanwhile.
            watches = found->second;
        }
    }
    if (watches && watches->quiet()) {
        return true;
    }
    if (watches) {
        const std::lock_guard guard(lock_);
        // One change is enough to forget the root: the caller has to look at the disk again and
        // store a new watch.
        roots_.erase(root.string());
    }
    return false;
}

// The watch is handed out as void and is not stored yet. The order is to call this, then look for
// the project file, then pass the same pointer to keepProjectRoot.
std::shared_ptr<void> WorkspaceSummaryCache::watchProjectRoot(const fs::path& root) {
    // The file's watch covers every folder on its way, the .quorvel folder's
    // owner and mode among them.
    return std::make_shared<Watches>(std::vector<fs::path>{workspaceConfigPath(root)});
}

// The cast back from void is valid only for a pointer made by watchProjectRoot. A null watch or a
// path that is not itself a root removes what was held for it.
void WorkspaceSummaryCache::keepProjectRoot(const fs::path& root, std::shared_ptr<void> watch, bool isRoot) {
    const std::lock_guard guard(lock_);
    if (isRoot && watch) {
        roots_.insert_or_assign(root.string(), std::static_pointer_cast<Watches>(std::move(watch)));
    } else {
        roots_.erase(root.string());
    }
}

void WorkspaceSummaryCache::updateVaultInputs(const std::optional<std::set<std::string>>& knownVaultFolders,
                                              const SharedIndex& index) {
    const std::lock_guard guard(lock_);
    // Two indexes match if they are the same object, both null, or equal in content, so a rebuilt
    // index with the same content does not empty the cache.
    const bool sameIndex =
        lastVaultIndex_ == index || (lastVaultIndex_ && index && *lastVaultIndex_ == *index);
    // hasVaultInputs_ tells the first call apart from a later one; without it, a first call with
    // no folders and a null index could pass for unchanged.
    if (hasVaultInputs_ && lastKnownVaultFolders_ == knownVaultFolders && sameIndex) {
        return;
    }
    // Summaries and the synced list were made from the old inputs, so they go. Roots, identities,
    // normal folders and name order do not depend on the vault and stay.
    entries_.clear();
    synced_.reset();
    lastKnownVaultFolders_ = knownVaultFolders;
    lastVaultIndex_ = index;
    hasVaultInputs_ = true;
}

// Tries the quiet watches first, then the file signatures, then the loader. The result points at
// the summary inside its Entry and shares ownership of that Entry, so a caller may go on using it
// after the cache drops or replaces the entry.
std::shared_ptr<const WorkspaceCenterSummary>
WorkspaceSummaryCache::loadSharedWorkspaceSummary(const fs::path& root, const Loader& loader) {
    const std::string key = root.string();
    std::shared_ptr<const Entry> cached;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = entries_.find(key); found != entries_.end()) {
            cached = found->second;
        }
    }
    // Quiet watches say no file changed; where one cannot tell, the files'
    // attributes are read, without the lock: several refreshes may run.
    if (cached && cached->watches && cached->watches->quiet()) {
        const std::lock_guard guard(lock_);
        ++reuseCount_;
        return {cached, &cached->summary};
    }
    // The two lists are paired by index, so they can be compared only when their lengths agree.
    // The loop stops at the first file that differs.
    if (cached && cached->dependencies.size() == cached->signatures.size()) {
        bool unchanged = true;
        for (std::size_t i = 0; i < cached->dependencies.size() && unchanged; ++i) {
            unchanged =
                WorkspaceSummaryFileSignature::current(cached->dependencies[i]) == cached->signatures[i];
        }
        if (unchanged) {
            const std::lock_guard guard(lock_);
            ++reuseCount_;
            return {cached, &cached->summary};
        }
    }
    // Runs without lock_, so a slow load does not hold up other roots.
    auto loaded = loader(root);
    std::shared_ptr<Entry> made;
    if (loaded) {
        // The loader returns the summary first and its dependencies second. Watches and signatures
        // are filled in afterwards, because both are made from the dependencies now owned by the
        // entry.
        made = std::make_shared<Entry>(Entry{std::move(loaded->second), {}, std::move(loaded->first), {}});
        made->watches = std::make_shared<Watches>(made->dependencies);
        for (const auto& dependency : made->dependencies) {
            made->signatures.push_back(WorkspaceSummaryFileSignature::current(dependency));
        }
    }
    const std::lock_guard guard(lock_);
    // Counts a load that gave nothing as well.
    ++recomputeCount_;
    if (!made) {
        // A root that no longer loads must not leave its former summary behind.
        entries_.erase(key);
        return nullptr;
    }
    entries_.insert_or_assign(key, made);
    return {made, &made->summary};
}

fs::path WorkspaceSummaryCache::standardRoot(const std::string& path) {
    // Only absolute paths are remembered: the same relative text can name another folder later.
    if (!path.starts_with('/')) {
        // Relative to the working folder, which may move.
        return standardized(path);
    }
    {
        const std::lock_guard guard(lock_);
        if (const auto found = standardRoots_.find(path); found != standardRoots_.end()) {
            return found->second;
        }
    }
    auto made = standardized(path);
    const std::lock_guard guard(lock_);
    // Agents' folders come and go: the paths are made again past a bound.
    if (standardRoots_.size() >= standardRootsKept) {
        standardRoots_.clear();
    }
    standardRoots_.insert_or_assign(path, made);
    return made;
}

// Expects a folder whose links are already resolved, since "/" and the home folder are recognised
// by comparing paths. The verdict is remembered with the folder's device, inode, owner and mode,
// and is asked again when one of them differs.
bool WorkspaceSummaryCache::isResolvedRootCandidate(const fs::path& folder, const fs::path& resolvedHome) {
    if (folder == folder.root_path() || folder == resolvedHome) {
        return false;
    }
    struct stat here {};
    if (::stat(folder.c_str(), &here) != 0) {
        const std::lock_guard guard(lock_);
        // The path names nothing reachable now, so what was known about it is dropped rather than
        // applied to a later folder there.
        rootIdentities_.erase(folder.string());
        return false;
    }
    {
        const std::lock_guard guard(lock_);
        if (const auto found = rootIdentities_.find(folder.string()); found != rootIdentities_.end()) {
            const auto& seen = found->second;
            // The same folder has the same parent: a mount over the folder
            // or over a folder above it names another folder here.
            if (seen.device == here.st_dev && seen.inode == here.st_ino && seen.owner == here.st_uid &&
                seen.mode == here.st_mode) {
                return seen.isCandidate;
            }
        }
    }
    // Gets the status just read, so the verdict and the identity stored with it describe the same
    // look at the folder.
    const bool isCandidate = isResolvedWorkspaceRootCandidate(folder, resolvedHome, here);
    const std::lock_guard guard(lock_);
    rootIdentities_.insert_or_assign(
        folder.string(), RootIdentity{here.st_dev, here.st_ino, here.st_uid, here.st_mode, isCandidate});
    return isCandidate;
}

std::vector<std::string>
WorkspaceSummaryCache::syncedFolders(const std::optional<std::set<std::string>>& knownVaultFolders,
                                     const WorkspaceVaultReferenceIndex* index) {
    {
        const std::lock_guard guard(lock_);
        // Only for the inputs the cache holds: others are made afresh.
        if (synced_ && hasVaultInputs_ && lastKnownVaultFolders_ == knownVaultFolders &&
            lastVaultIndex_.get() == index) {
            return *synced_;
        }
    }
    auto made = syncedWorkspaceFolders(knownVaultFolders, index);
    const std::lock_guard guard(lock_);
    // Checked again because updateVaultInputs may have run while the list was being made; without
    // this, a list from the old inputs would be stored under the new ones.
    if (hasVaultInputs_ && lastKnownVaultFolders_ == knownVaultFolders && lastVaultIndex_.get() == index) {
        synced_ = made;
    }
    return made;
}

// A folder without a normal form is remembered too, as nullopt, so finding an entry means the
// question was asked before, not that the folder is valid.
std::optional<std::string> WorkspaceSummaryCache::normalFolder(const std::string& folder) {
    {
        const std::lock_guard guard(lock_);
        if (const auto found = normalFolders_.find(folder); found != normalFolders_.end()) {
            return found->second;
        }
    }
    auto made = normalizedWorkspaceFolderPath(folder);
    const std::lock_guard guard(lock_);
    normalFolders_.insert_or_assign(folder, made);
    return made;
}

// Returns positions, not names: for "b", "a" it gives 1, 0, meaning the second item comes first.
// Only the last list is remembered, and it must match in content and order, because the positions
// refer to that exact list.
std::vector<std::size_t> WorkspaceSummaryCache::nameOrder(const std::vector<std::string>& names) {
    {
        const std::lock_guard guard(lock_);
        if (names == lastNames_) {
            return lastOrder_;
        }
    }
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Stable, so items whose names compare equal keep the order in which they came.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return text::localizedStandardCompare(names[a], names[b]) < 0;
    });
    const std::lock_guard guard(lock_);
    lastNames_ = names;
    lastOrder_ = order;
    return order;
}

std::int64_t WorkspaceSummaryCache::recomputeCount() const {
    const std::lock_guard guard(lock_);
    return recomputeCount_;
}

std::int64_t WorkspaceSummaryCache::reuseCount() const {
    const std::lock_guard guard(lock_);
    return reuseCount_;
}

// Gives a summary that has no project folder a rootPath derived from its vault folder.
std::string workspaceFolderPseudoRoot(std::string_view folder) {
    return std::string(workspaceFolderPseudoRootPrefix) + platform::percentEncode(folder);
}

// Exactly two components are required: "Workspaces/App" passes, "Workspaces" and
// "Workspaces/App/keys" do not. The first is compared with case.
bool isWorkspaceVaultFolder(std::string_view path) {
    const auto pieces = folderComponents(path);
    return pieces.size() == 2 && pieces.front() == "Workspaces";
}

// Climbs from the path to the nearest folder that holdsOwnProjectFile accepts. For a file
// "/a/b/f.txt" it tries "/a/b", "/a" and "/". Parents are taken from the path's text, so links on
// the way are not resolved here.
std::optional<fs::path> projectRootContaining(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    fs::path current = standardized(path);
    // Only an existing non-directory is replaced by its parent. A missing path stays as the start;
    // the check fails there and the climb goes on.
    if (fs::exists(status) && !fs::is_directory(status)) {
        current = current.parent_path();
    }
    for (;;) {
        if (holdsOwnProjectFile(current)) {
            return current;
        }
        const fs::path parent = current.parent_path();
        // "/" is its own parent, and a relative path runs out to an empty one; without both tests
        // the loop would not end.
        if (parent.empty() || parent == current) {
            return std::nullopt;
        }
        current = parent;
    }
}

std::vector<std::string> syncedWorkspaceFolders(const std::optional<std::set<std::string>>& knownVaultFolders,
                                                const WorkspaceVaultReferenceIndex* index) {
    // Unknown folders or a missing index mean that nothing can be shown to be synced, so the list
    // is empty.
    if (!knownVaultFolders || index == nullptr) {
        return {};
    }
    // The set merges spellings with the same normal form and gives the result in sorted order,
    // which the name matching in loadSharedWorkspaceSummaries relies on.
    std::set<std::string> kept;
    for (const auto& folder : *knownVaultFolders) {
        const auto normal = normalizedWorkspaceFolderPath(folder);
        if (normal && isWorkspaceVaultFolder(*normal) && index->hasCredentialsInFolder(*normal)) {
            kept.insert(*normal);
        }
    }
    return {kept.begin(), kept.end()};
}

// Both lists must hold normal forms, since they are compared as plain text.
std::vector<WorkspaceCenterSummary> syncedFolderPlaceholders(const std::vector<std::string>& folders,
                                                             const std::set<std::string>& usedFolders) {
    std::vector<WorkspaceCenterSummary> out;
    for (const auto& folder : folders) {
        if (usedFolders.contains(folder)) {
            continue;
        }
        WorkspaceCenterSummary placeholder;
        placeholder.rootPath = workspaceFolderPseudoRoot(folder);
        placeholder.name = lastFolderComponent(folder);
        placeholder.folder = folder;
        placeholder.guardAutoTabsEnabled = false;
        placeholder.isSetupMissing = true;
        placeholder.hasVaultItemsInWorkspaceFolder = true;
        placeholder.isProjectLinkMissing = true;
        out.push_back(std::move(placeholder));
    }
    return out;
}

std::vector<std::shared_ptr<const WorkspaceCenterSummary>>
loadSharedWorkspaceSummaries(const std::vector<std::string>& candidateRoots,
                             const std::vector<std::string>& knownRoots,
                             const std::optional<std::set<std::string>>& knownVaultFolders,
                             const WorkspaceSummaryCache::SharedIndex& index, WorkspaceSummaryCache* cache,
                             const std::optional<fs::path>& homeDirectory) {
    using Shared = std::shared_ptr<const WorkspaceCenterSummary>;
    const WorkspaceVaultReferenceIndex* indexPointer = index.get();
    if (cache != nullptr) {
        // Has to come before any summary is asked for, because it discards those made from other
        // vault inputs.
        cache->updateVaultInputs(knownVaultFolders, index);
    }
    // Every watch asked below shares one read of the kernel's queue.
    const platform::files::PathWatch::AskTogether together;
    const auto loader = [&](const fs::path& root) {
        return WorkspaceCenterSummary::load(root, knownVaultFolders, indexPointer, homeDirectory);
    };
    const auto summaryOf = [&](const fs::path& root) -> Shared {
        if (cache != nullptr) {
            return cache->loadSharedWorkspaceSummary(root, loader);
        }
        if (auto loaded = loader(root)) {
            return std::make_shared<const WorkspaceCenterSummary>(std::move(loaded->first));
        }
        return nullptr;
    };

    // A root written into the lists by hand, or an agent's folder, is
    // listed only where it can be a workspace: not "/", the home folder,
    // a mount point or a folder of another user's (the system's, the
    // protected folder).
    std::error_code homeError;
    // Resolved because candidates are resolved too before they are compared with it.
    const fs::path home = fs::weakly_canonical(homeDirectory.value_or(fs::path()), homeError);
    // A root whose path the cache's watches saw unchanged in this call has
    // no link on it: it is its own resolved path.
    std::unordered_set<std::string> unchangedRoots;
    const auto isResolvedCandidate = [&](const fs::path& folder) {
        return cache != nullptr ? cache->isResolvedRootCandidate(folder, home)
                                : isResolvedWorkspaceRootCandidate(folder, home);
    };
    const auto isCandidate = [&](const fs::path& root) {
        if (unchangedRoots.contains(root.string())) {
            return isResolvedCandidate(root);
        }
        std::error_code error;
        // canonical fails for a path that does not exist, so a deleted root is left out. A link is
        // judged by its target: one that leads to "/" is refused like "/" itself.
        const fs::path folder = fs::canonical(root, error);
        return !error && isResolvedCandidate(folder);
    };
    const auto standardRoot = [&](const std::string& path) {
        return cache != nullptr ? cache->standardRoot(path) : standardized(path);
    };
    // Without a cache, or when the path could not be made absolute, nothing is watched and the
    // climb runs each time.
    const auto rootContaining = [&](const std::string& path) -> std::optional<fs::path> {
        const fs::path own = standardRoot(path);
        if (cache == nullptr || !own.is_absolute()) {
            return projectRootContaining(path);
        }
        if (cache->isUnchangedProjectRoot(own)) {
            unchangedRoots.insert(own.string());
            return own;
        }
        // Watched before the look, so that nothing after it goes unseen.
        auto watch = cache->watchProjectRoot(own);
        auto root = projectRootContaining(path);
        // Only a path that is itself the root is kept. For "/p/src" inside the project "/p", the
        // watch covers a file in "/p/src", not the one that was found, so the climb is repeated on
        // the next call.
        cache->keepProjectRoot(own, std::move(watch), root == own);
        return root;
    };
    // Shared by both loops, so a root reached from several paths or named in both lists appears
    // once.
    std::unordered_set<std::string> seen;
    std::vector<Shared> out;
    for (const auto& path : candidateRoots) {
        const auto root = rootContaining(path);
        if (!root || seen.contains(root->string()) || !isCandidate(*root)) {
            continue;
        }
        seen.insert(root->string());
        if (auto summary = summaryOf(*root)) {
            out.push_back(std::move(summary));
        }
    }
    for (const auto& path : knownRoots) {
        // Known roots are taken as written, with no climb to a parent. One that does not load may
        // still be listed, through setupMissing.
        const fs::path root = standardRoot(path);
        if (seen.contains(root.string()) || !isCandidate(root)) {
            continue;
        }
        seen.insert(root.string());
        if (auto summary = summaryOf(root)) {
            out.push_back(std::move(summary));
        } else if (auto missing = WorkspaceCenterSummary::setupMissing(root)) {
            out.push_back(std::make_shared<const WorkspaceCenterSummary>(std::move(*missing)));
        }
    }

    const auto synced = cache != nullptr ? cache->syncedFolders(knownVaultFolders, indexPointer)
                                         : syncedWorkspaceFolders(knownVaultFolders, indexPointer);
    const auto keyOf = [](std::string_view name) { return text::lowercased(text::trimWhitespace(name)); };
    std::map<std::string, std::string> folderByKey;
    for (const auto& folder : synced) {
        // try_emplace keeps the first folder for a key. The folders are sorted, so of
        // "Workspaces/App" and "Workspaces/app", both with the key "app", the first is used.
        folderByKey.try_emplace(keyOf(lastFolderComponent(folder)), folder);
    }
    for (auto& shared : out) {
        const auto& summary = *shared;
        // Only projects without a setup, and not yet marked as missing their link, are matched by
        // name.
        if (!summary.isSetupMissing || summary.isProjectLinkMissing) {
            continue;
        }
        const auto found = folderByKey.find(keyOf(summary.name));
        if (found == folderByKey.end()) {
            continue;
        }
        // The summary may be owned by the cache and shared with other callers, so a new one is
        // built and only this list's pointer is replaced. Fields are copied by name: one added to
        // WorkspaceCenterSummary keeps its default here until it is copied too.
        WorkspaceCenterSummary linked;
        linked.rootPath = summary.rootPath;
        linked.name = summary.name;
        linked.folder = found->second;
        linked.envFiles = summary.envFiles;
        linked.envBindings = summary.envBindings;
        linked.agentRules = summary.agentRules;
        linked.guardAutoTabsEnabled = summary.guardAutoTabsEnabled;
        linked.missingQuorvelReferenceCount = summary.missingQuorvelReferenceCount;
        linked.isSetupMissing = summary.isSetupMissing;
        linked.isConfigInvalid = summary.isConfigInvalid;
        linked.hasVaultItemsInWorkspaceFolder = true;
        linked.isProjectLinkMissing = true;
        shared = std::make_shared<const WorkspaceCenterSummary>(std::move(linked));
    }
    // Collected after the linking above, so a vault folder just matched to a project counts as
    // used and does not appear a second time as a placeholder.
    std::set<std::string> used;
    for (const auto& summary : out) {
        if (auto normal = cache != nullptr ? cache->normalFolder(summary->folder)
                                           : normalizedWorkspaceFolderPath(summary->folder)) {
            used.insert(std::move(*normal));
        }
    }
    for (auto& placeholder : syncedFolderPlaceholders(synced, used)) {
        out.push_back(std::make_shared<const WorkspaceCenterSummary>(std::move(placeholder)));
    }
    if (cache == nullptr) {
        // The same comparison and stability as in nameOrder, so the list has the same order with
        // and without a cache.
        std::ranges::stable_sort(out, [](const Shared& a, const Shared& b) {
            return text::localizedStandardCompare(a->name, b->name) < 0;
        });
        return out;
    }
    // Taken once the list is complete and in its order, because the positions from nameOrder index
    // into out.
    std::vector<std::string> names;
    for (const auto& summary : out) {
        names.push_back(summary->name);
    }
    std::vector<Shared> sorted;
    for (const auto at : cache->nameOrder(names)) {
        // Each position occurs once in the order, so no summary is moved from twice.
        sorted.push_back(std::move(out[at]));
    }
    return sorted;
}

std::vector<WorkspaceCenterSummary>
loadWorkspaceSummaries(const std::vector<std::string>& candidateRoots,
                       const std::vector<std::string>& knownRoots,
                       const std::optional<std::set<std::string>>& knownVaultFolders,
                       const WorkspaceSummaryCache::SharedIndex& index, WorkspaceSummaryCache* cache,
                       const std::optional<fs::path>& homeDirectory) {
    std::vector<WorkspaceCenterSummary> out;
    for (const auto& summary : loadSharedWorkspaceSummaries(candidateRoots, knownRoots, knownVaultFolders,
                                                            index, cache, homeDirectory)) {
        // Copies, since the shared summaries may still belong to the cache; the caller may change
        // the results freely.
        out.push_back(*summary);
    }
    return out;
}

} // namespace quorvel
