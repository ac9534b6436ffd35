// The vault repository's folder moves and the workspace folders built on
// them.

#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;
using Error = VaultWorkspaceConversionError;

namespace {

constexpr std::string_view kWorkspacesFolder = "Workspaces";

// Splits at each slash. For "Workspaces/Blue" the first slash is at 10, giving "Workspaces", and
// the search goes on from 11. The last part has no slash after it; the count passed to substr is
// then larger than what is left, and substr stops at the end. The result has at least one element,
// which the callers of front() rely on.
std::vector<std::string> componentsOf(const std::string& normalizedPath) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        const auto slash = normalizedPath.find('/', start);
        components.push_back(normalizedPath.substr(start, slash - start));
        if (slash == std::string::npos) {
            return components;
        }
        start = slash + 1;
    }
}

// Folders inside Workspaces are recognised whatever their letter case.
bool isInsideWorkspaces(const std::string& normalizedPath) {
    // Only the first component decides: "workspaces" and "WORKSPACES/Blue" are inside,
    // "Work/Workspaces" is not.
    return platform::text::lowercased(componentsOf(normalizedPath).front()) ==
           platform::text::lowercased(kWorkspacesFolder);
}

// Case-insensitive "at or under", as the collision test compares.
bool isAtOrUnderIgnoringCase(const std::string& path, const std::string& folder) {
    return VaultFolderPath::isAtOrUnder(platform::text::lowercased(path), platform::text::lowercased(folder));
}

// A folder path at or under the moved folder.
bool isMovedFrom(const std::optional<std::string>& path, const std::string& source) {
    // An absent path, or one without a normal form, does not belong to the moved folder.
    const auto normalized = VaultRepository::normalizedFolderPath(path);
    return normalized && VaultFolderPath::isAtOrUnder(*normalized, source);
}

// Swaps the leading source for the destination by length alone, so the path must be in normal form
// and at or under the source. With source "Work/A" (6 characters) and destination "Home",
// "Work/A/B" becomes "Home/B" and "Work/A" itself becomes "Home".
std::string rewrittenUnder(const std::string& normalizedPath, const std::string& source,
                           const std::string& destination) {
    return destination + normalizedPath.substr(source.size());
}

// The folder lists after a move, and the states that delete the moved
// folders at their old paths and bring them in at the new ones.
struct FolderMove {
    VaultFolderMap folders;
    std::vector<VaultFolderState> states;
};

// Works out the move for each kind without storing anything. A kind's affected folders come from
// its folder list and from its items, since an item may sit in a folder that the list lacks. The
// item map is not const because looking up a kind without items adds an empty entry.
FolderMove movedFolders(const VaultFolderMap& folders,
                        std::map<VaultItemType, std::vector<std::string>>& itemFolders,
                        const std::string& source, const std::string& destination, Date now) {
    FolderMove out{folders, {}};
    auto& moved = out.folders;
    auto& states = out.states;
    for (const auto type : allVaultItemTypes) {
        const auto listed = folders.find(type);
        // The conditional yields a temporary copy, which the reference keeps alive for the whole
        // pass of the loop, so its address can be taken below.
        const auto& listedPaths = listed != folders.end() ? listed->second : std::vector<std::string>{};
        std::set<std::string> affected;
        const std::vector<std::string>* sources[] = {&listedPaths, &itemFolders[type]};
        for (const auto* paths : sources) {
            for (const auto& path : *paths) {
                if (isMovedFrom(path, source)) {
                    affected.insert(*VaultRepository::normalizedFolderPath(path));
                }
            }
        }
        // A kind with nothing under the source keeps its list as it is and gets no states.
        if (affected.empty()) {
            continue;
        }
        std::vector<std::string> paths;
        for (const auto& path : listedPaths) {
            if (!isMovedFrom(path, source)) {
                paths.push_back(path);
            }
        }
        for (const auto& path : affected) {
            paths.push_back(rewrittenUnder(path, source, destination));
        }
        // The destination is added by itself because the source may be known only through a
        // subfolder. If just "Work/A/B" is known and "Work/A" moves to "Home", the loop above
        // gives "Home/B" and this line gives "Home".
        paths.push_back(destination);
        moved[type] = normalizedFolderPaths(paths);

        // The source joins the set only now, for the same reason: its own deletion has to be
        // recorded even if only subfolders were known. Being a set, it does not hold the source
        // twice.
        affected.insert(source);
        for (const auto& path : affected) {
            // Each folder gives a pair with the same date, deleted at the old path and present at
            // the new one. The undo step in moveFolder relies on this and just flips the flags.
            states.push_back({type, path, now, true});
            states.push_back({type, rewrittenUnder(path, source, destination), now, false});
        }
    }
    return out;
}

// Throws unless the source holds a folder and the destination is free and
// outside it.
void requireMovable(const std::vector<std::string>& known, const std::string& source,
                    const std::string& destination, std::string_view destinationPath) {
    if (std::ranges::none_of(known, [&](const std::string& path) { return isMovedFrom(path, source); })) {
        throw Error::missingSource();
    }
    // Existing folders are never merged, and folders differing only in
    // letter case count as the same.
    for (const auto& path : known) {
        // Only paths at or under the destination collide, not its parents: for "Home/New" an
        // existing "Home" is fine, but "home/new/x" is refused. A path without a normal form is
        // compared as it stands. This test runs before the next one, so moving a listed folder
        // onto itself is reported as an existing destination.
        if (isAtOrUnderIgnoringCase(VaultRepository::normalizedFolderPath(path).value_or(path),
                                    destination)) {
            throw Error::destinationExists(std::string(destinationPath));
        }
    }
    // Inside itself the folder's deleted state would hide the moved folder.
    if (isAtOrUnderIgnoringCase(destination, source)) {
        throw Error::invalidDestination();
    }
}

// Runs the steps that undo a move, the last first; false when one failed.
bool undone(const std::vector<std::function<void()>>& restoreSteps) {
    // A failed step does not stop the others, so as much as possible is put back; the result only
    // tells whether all of it was.
    bool restored = true;
    for (auto step = restoreSteps.rbegin(); step != restoreSteps.rend(); ++step) {
        try {
            (*step)();
        } catch (...) {
            restored = false;
        }
    }
    return restored;
}

} // namespace

std::string VaultRepository::createWorkspaceFolder(std::string_view folderPath,
                                                   std::string_view workspaceName) {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    const auto name = platform::text::trimWhitespace(workspaceName);
    const auto source = normalizedFolderPath(folderPath);
    // A folder that is already inside Workspaces cannot become a workspace again.
    if (!source || isInsideWorkspaces(*source)) {
        throw Error::invalidSource();
    }
    // The name has to be exactly one path component. A slash in it would create a deeper folder,
    // which convertWorkspaceToFolder would not accept as a workspace.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        platform::text::containsControlOrFormatCharacter(name)) {
        throw Error::invalidName();
    }
    auto destination = std::string(kWorkspacesFolder) + "/" + name;
    // The collision and source tests are left to moveFolder, which throws before it writes
    // anything.
    moveFolder(*source, destination);
    return destination;
}

void VaultRepository::convertWorkspaceToFolder(std::string_view workspacePath, std::string_view destination) {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    const auto source = normalizedFolderPath(workspacePath);
    if (!source) {
        throw Error::invalidSource();
    }
    const auto components = componentsOf(*source);
    // A workspace is exactly one level below the root: "Workspaces/Blue" has two components and
    // passes, while "Workspaces" with one and "Workspaces/Blue/x" with three are refused.
    if (components.size() != 2 || components.front() != kWorkspacesFolder) {
        throw Error::invalidSource();
    }
    const auto target = normalizedFolderPath(destination);
    if (!target || isInsideWorkspaces(*target)) {
        throw Error::invalidSource();
    }
    moveFolder(*source, *target);
}

void VaultRepository::moveFolder(std::string_view sourcePath, std::string_view destinationPath) {
    requireMainThread();
    // The move writes whole lists in which it dates the moved items now; from
    // lists older than the store they would overwrite other processes' later
    // changes and bring back items deleted meanwhile.
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    // The prefix arithmetic below needs both paths in normal form.
    const auto normalizedSource = normalizedFolderPath(sourcePath);
    if (!normalizedSource) {
        throw Error::missingSource();
    }
    const auto normalizedDestination = normalizedFolderPath(destinationPath);
    if (!normalizedDestination) {
        throw Error::invalidDestination();
    }
    const std::string& source = *normalizedSource;
    const std::string& destination = *normalizedDestination;
    const auto isMoved = [&](const std::optional<std::string>& path) { return isMovedFrom(path, source); };
    const auto rewritten = [&](const std::string& normalizedPath) {
        return rewrittenUnder(normalizedPath, source, destination);
    };

    // The folders are collected from the items before any is changed, so movedFolders still sees
    // the old paths after the items have been written.
    std::map<VaultItemType, std::vector<std::string>> itemFolders;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        for (const auto& record : heldList<Type>()) {
            if (record.common.folderPath) {
                itemFolders[Type].push_back(*record.common.folderPath);
            }
        }
    });
    // The folders of all kinds are pooled, so one kind is enough to provide the source, and a
    // folder of any kind blocks the destination.
    std::vector<std::string> known;
    for (const auto& [type, paths] : folders_) {
        known.insert(known.end(), paths.begin(), paths.end());
    }
    for (const auto& [type, paths] : itemFolders) {
        known.insert(known.end(), paths.begin(), paths.end());
    }

    // The last check before the first write; what it throws needs no undo.
    requireMovable(known, source, destination, destinationPath);

    // One date for the moved items and the folder states, so the move counts as a single change.
    const Date now = currentTime();
    std::vector<std::function<void()>> restoreSteps;
    try {
        vaultkinds::forEachKind([&]<VaultItemType Type>() {
            // A copy on purpose: the held list keeps its old records until the refresh after the
            // writes, and the undo step below takes its records from it.
            auto list = listOf<Type>();
            std::set<Uuid> moved;
            for (auto& record : list) {
                if (isMoved(record.common.folderPath)) {
                    // The rewrite needs the normal form, and isMoved has just shown that there is
                    // one, so the optional holds a value.
                    record.common.folderPath = rewritten(*normalizedFolderPath(record.common.folderPath));
                    record.common.modifiedAt = now;
                    moved.insert(record.id());
                }
            }
            if (moved.empty()) {
                return;
            }
            // Dated when it runs, so the old records win the merge over the
            // moved ones.
            restoreSteps.emplace_back([this, before = listOf<Type>(), moved] {
                // The captured list is const inside the lambda, so a second copy takes the new
                // dates. Only moved records are dated anew; the others keep their dates and do not
                // pass for fresh changes.
                auto restored = before;
                const Date restoredAt = currentTime();
                for (auto& record : restored) {
                    if (moved.contains(record.id())) {
                        record.common.modifiedAt = restoredAt;
                    }
                }
                Kind<Type>::merge(metadataStore_, restored);
            });
            // The undo step is queued before this write, so a merge that fails partway is undone
            // as well.
            Kind<Type>::merge(metadataStore_, list);
        });

        const FolderMove change = movedFolders(folders_, itemFolders, source, destination, now);
        const VaultFolderMap& moved = change.folders;
        const std::vector<VaultFolderState>& states = change.states;
        // The states, the old map and the new map are captured by value, since the step may run
        // after the locals it came from are gone.
        restoreSteps.emplace_back([this, states, before = folders_, moved] {
            auto inverted = states;
            const Date restoredAt = currentTime();
            for (auto& state : inverted) {
                // For a move from "Work/A" to "Home", the deleted "Work/A" is present again and
                // the present "Home" is deleted. The later date lets these states replace the ones
                // the move wrote.
                state.isDeleted = !state.isDeleted;
                state.modifiedAt = restoredAt;
            }
            metadataStore_.saveFolderStates(inverted);
            // The arguments are those of the forward call swapped, so the change from old to new
            // is taken back.
            metadataStore_.changeFolders(moved, before);
        });
        metadataStore_.saveFolderStates(states);
        metadataStore_.changeFolders(folders_, moved);

        // Neither the lists nor the folder map in memory were changed above; they take over the
        // move from the store here. This is still inside the try block, so a failed refresh or
        // snapshot undoes the move too.
        ensureReconciledForMutation();
        refreshIfNeeded(currentTime());
        refreshCLIMetadataSnapshot();
    } catch (...) {
        // Kept before the undo starts, because the undo and the refresh below handle exceptions of
        // their own.
        const auto failure = std::current_exception();
        const bool restoreFailed = !undone(restoreSteps);
        try {
            ensureReconciledForMutation();
            refreshIfNeeded(currentTime());
        } catch (...) {
            // Memory is brought back to the store by the next refresh.
        }
        try {
            refreshCLIMetadataSnapshot();
        } catch (...) {
            // Rewritten by the next change.
        }
        // This error takes precedence over the first failure, since the store may now hold part of
        // the move. Otherwise the caller gets the original exception.
        if (restoreFailed) {
            throw Error::restoreFailed();
        }
        std::rethrow_exception(failure);
    }

    // Posted outside the try block, so an exception from it does not undo a finished move. The
    // names of all kinds go out, whether or not they had items in the folder.
    notifier_.post(
        {VaultExternalChangeNotifier::passwordsDidChange, VaultExternalChangeNotifier::apiKeysDidChange,
         VaultExternalChangeNotifier::certificatesDidChange, VaultExternalChangeNotifier::notesDidChange,
         VaultExternalChangeNotifier::sshKeysDidChange, VaultExternalChangeNotifier::foldersDidChange});
}

} // namespace quorvel
