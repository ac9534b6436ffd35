#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
namespace text = platform::text;

namespace {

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
    return fs::path(pathText(error ? path : absolute));
}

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
    return std::string(pieces.empty() ? folder : pieces.back());
}

// A .quorvel folder of this user's, holding something named workspace.json.
bool holdsOwnProjectFile(const fs::path& folder) {
    struct stat status {};
    if (::lstat((folder / ".quorvel").c_str(), &status) != 0 || status.st_uid != ::getuid()) {
        return false;
    }
    std::error_code error;
    return fs::exists(fs::symlink_status(workspaceConfigPath(folder), error));
}

} // namespace

WorkspaceSummaryFileSignature WorkspaceSummaryFileSignature::current(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return {};
    }
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return {modified, static_cast<std::int64_t>(status.st_size)};
}

void WorkspaceSummaryCache::updateVaultInputs(const std::optional<std::set<std::string>>& knownVaultFolders,
                                              const SharedIndex& index) {
    const std::lock_guard guard(lock_);
    const bool sameIndex =
        lastVaultIndex_ == index || (lastVaultIndex_ && index && *lastVaultIndex_ == *index);
    if (hasVaultInputs_ && lastKnownVaultFolders_ == knownVaultFolders && sameIndex) {
        return;
    }
    entries_.clear();
    lastKnownVaultFolders_ = knownVaultFolders;
    lastVaultIndex_ = index;
    hasVaultInputs_ = true;
}

std::optional<WorkspaceCenterSummary> WorkspaceSummaryCache::loadWorkspaceSummary(const fs::path& root,
                                                                                  const Loader& loader) {
    const std::string key = root.string();
    std::shared_ptr<const Entry> cached;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = entries_.find(key); found != entries_.end()) {
            cached = found->second;
        }
    }
    // Attributes are read without the lock: several refreshes may run.
    if (cached && cached->dependencies.size() == cached->signatures.size()) {
        bool unchanged = true;
        for (std::size_t i = 0; i < cached->dependencies.size() && unchanged; ++i) {
            unchanged =
                WorkspaceSummaryFileSignature::current(cached->dependencies[i]) == cached->signatures[i];
        }
        if (unchanged) {
            const std::lock_guard guard(lock_);
            ++reuseCount_;
            return cached->summary;
        }
    }
    auto loaded = loader(root);
    std::shared_ptr<Entry> made;
    if (loaded) {
        made = std::make_shared<Entry>(Entry{std::move(loaded->second), {}, std::move(loaded->first)});
        for (const auto& dependency : made->dependencies) {
            made->signatures.push_back(WorkspaceSummaryFileSignature::current(dependency));
        }
    }
    const std::lock_guard guard(lock_);
    ++recomputeCount_;
    if (!made) {
        entries_.erase(key);
        return std::nullopt;
    }
    entries_.insert_or_assign(key, made);
    return made->summary;
}

std::int64_t WorkspaceSummaryCache::recomputeCount() const {
    const std::lock_guard guard(lock_);
    return recomputeCount_;
}

std::int64_t WorkspaceSummaryCache::reuseCount() const {
    const std::lock_guard guard(lock_);
    return reuseCount_;
}

std::string workspaceFolderPseudoRoot(std::string_view folder) {
    return std::string(workspaceFolderPseudoRootPrefix) + platform::percentEncode(folder);
}

bool isWorkspaceVaultFolder(std::string_view path) {
    const auto pieces = folderComponents(path);
    return pieces.size() == 2 && pieces.front() == "Workspaces";
}

std::optional<fs::path> projectRootContaining(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    fs::path current = standardized(path);
    if (fs::exists(status) && !fs::is_directory(status)) {
        current = current.parent_path();
    }
    for (;;) {
        if (holdsOwnProjectFile(current)) {
            return current;
        }
        const fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) {
            return std::nullopt;
        }
        current = parent;
    }
}

std::vector<std::string> syncedWorkspaceFolders(const std::optional<std::set<std::string>>& knownVaultFolders,
                                                const WorkspaceVaultReferenceIndex* index) {
    if (!knownVaultFolders || index == nullptr) {
        return {};
    }
    std::set<std::string> kept;
    for (const auto& folder : *knownVaultFolders) {
        const auto normal = normalizedWorkspaceFolderPath(folder);
        if (normal && isWorkspaceVaultFolder(*normal) && index->hasCredentialsInFolder(*normal)) {
            kept.insert(*normal);
        }
    }
    return {kept.begin(), kept.end()};
}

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

std::vector<WorkspaceCenterSummary>
loadWorkspaceSummaries(const std::vector<std::string>& candidateRoots,
                       const std::vector<std::string>& knownRoots,
                       const std::optional<std::set<std::string>>& knownVaultFolders,
                       const WorkspaceSummaryCache::SharedIndex& index, WorkspaceSummaryCache* cache,
                       const std::optional<fs::path>& homeDirectory) {
    const WorkspaceVaultReferenceIndex* indexPointer = index.get();
    if (cache != nullptr) {
        cache->updateVaultInputs(knownVaultFolders, index);
    }
    const auto loader = [&](const fs::path& root) {
        return WorkspaceCenterSummary::load(root, knownVaultFolders, indexPointer, homeDirectory);
    };
    const auto summaryOf = [&](const fs::path& root) -> std::optional<WorkspaceCenterSummary> {
        if (cache != nullptr) {
            return cache->loadWorkspaceSummary(root, loader);
        }
        if (auto loaded = loader(root)) {
            return std::move(loaded->first);
        }
        return std::nullopt;
    };

    // A root written into the lists by hand, or an agent's folder, is
    // listed only where it can be a workspace: not "/", the home folder,
    // a mount point or a folder of another user's (the system's, the
    // protected folder).
    const fs::path home = homeDirectory.value_or(fs::path());
    std::set<std::string> seen;
    std::vector<WorkspaceCenterSummary> out;
    for (const auto& path : candidateRoots) {
        const auto root = projectRootContaining(path);
        if (!root || !isWorkspaceRootCandidate(*root, home) || !seen.insert(root->string()).second) {
            continue;
        }
        if (auto summary = summaryOf(*root)) {
            out.push_back(std::move(*summary));
        }
    }
    for (const auto& path : knownRoots) {
        const fs::path root = standardized(path);
        if (!isWorkspaceRootCandidate(root, home) || !seen.insert(root.string()).second) {
            continue;
        }
        if (auto summary = summaryOf(root)) {
            out.push_back(std::move(*summary));
        } else if (auto missing = WorkspaceCenterSummary::setupMissing(root)) {
            out.push_back(std::move(*missing));
        }
    }

    const auto synced = syncedWorkspaceFolders(knownVaultFolders, indexPointer);
    const auto keyOf = [](std::string_view name) { return text::lowercased(text::trimWhitespace(name)); };
    std::map<std::string, std::string> folderByKey;
    for (const auto& folder : synced) {
        folderByKey.try_emplace(keyOf(lastFolderComponent(folder)), folder);
    }
    for (auto& summary : out) {
        if (!summary.isSetupMissing || summary.isProjectLinkMissing) {
            continue;
        }
        const auto found = folderByKey.find(keyOf(summary.name));
        if (found == folderByKey.end()) {
            continue;
        }
        WorkspaceCenterSummary linked;
        linked.rootPath = summary.rootPath;
        linked.name = summary.name;
        linked.folder = found->second;
        linked.envFiles = std::move(summary.envFiles);
        linked.envBindings = std::move(summary.envBindings);
        linked.agentRules = std::move(summary.agentRules);
        linked.guardAutoTabsEnabled = summary.guardAutoTabsEnabled;
        linked.missingQuorvelReferenceCount = summary.missingQuorvelReferenceCount;
        linked.isSetupMissing = summary.isSetupMissing;
        linked.isConfigInvalid = summary.isConfigInvalid;
        linked.hasVaultItemsInWorkspaceFolder = true;
        linked.isProjectLinkMissing = true;
        summary = std::move(linked);
    }
    std::set<std::string> used;
    for (const auto& summary : out) {
        if (auto normal = normalizedWorkspaceFolderPath(summary.folder)) {
            used.insert(std::move(*normal));
        }
    }
    for (auto& placeholder : syncedFolderPlaceholders(synced, used)) {
        out.push_back(std::move(placeholder));
    }
    std::ranges::stable_sort(out, [](const WorkspaceCenterSummary& a, const WorkspaceCenterSummary& b) {
        return text::localizedStandardCompare(a.name, b.name) < 0;
    });
    return out;
}

} // namespace quorvel
