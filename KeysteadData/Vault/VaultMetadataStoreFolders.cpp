// The folder lists and folder states of the vault metadata store.

#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;

namespace {

// Keeps, for each item kind, a list of folder paths and a separate list of dated states marking a
// path as deleted or live, both as keychain values. Loading unites the lists of the candidates
// that hold data, then hides the paths that the states mark as deleted. Changes are read, altered
// and written back inside lock_, so two of them cannot overwrite each other's result. Paths are
// compared as exact strings, which is why lists and states both go through normalizedFolderPaths
// first.
constexpr const char* kUndecodableFolders = "Unable to decode vault folders";

// A state's identity: the kind and the path in normal form.
std::string identityOf(const VaultFolderState& state) {
    // The kind is part of the key, so the same path under two kinds gives two separate states. The
    // path is taken as it stands; callers must normalize the state beforehand.
    return std::string(rawValue(state.type)) + ":" + state.path;
}

// One element that is not a string rejects the whole array, while an empty array gives an empty
// list rather than nullopt.
std::optional<std::vector<std::string>> stringArray(const Json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const Json& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<VaultFolderState> sortedStates(std::vector<VaultFolderState> states) {
    // Paths that differ only in case compare as equal here, so a stable sort is needed to keep
    // their relative order.
    std::ranges::stable_sort(states, &VaultMetadataStore::folderStateOrder);
    return states;
}

} // namespace

bool VaultMetadataStore::folderStateOrder(const VaultFolderState& a, const VaultFolderState& b) {
    if (a.type != b.type) {
        return rawValue(a.type) < rawValue(b.type);
    }
    return platform::text::localizedCaseInsensitiveCompare(a.path, b.path) < 0;
}

// Nullopt means the bytes are not a folder list at all, which loadFolders turns into an error; an
// empty map means a readable list with nothing usable in it.
std::optional<VaultFolderMap> VaultMetadataStore::decodeFolderMap(std::string_view bytes) {
    const auto document = json::tryParse(bytes);
    if (!document) {
        return std::nullopt;
    }
    if (document->is_object()) {
        VaultFolderMap folders;
        for (const auto& [key, value] : document->items()) {
            // The value is checked before the key, so even an unknown kind must hold an array of
            // strings or the whole document is rejected.
            const auto paths = stringArray(value);
            if (!paths) {
                return std::nullopt;
            }
            const auto type = vaultItemTypeFromRawValue(key);
            if (!type) {
                // An unknown kind is skipped without failing the rest, so the next save writes the
                // list without it.
                continue;
            }
            auto normalized = normalizedFolderPaths(*paths);
            if (!normalized.empty()) {
                folders[*type] = std::move(normalized);
            }
        }
        return folders;
    }
    // An older form listed paths without their kinds; they cannot be placed.
    if (stringArray(*document)) {
        return VaultFolderMap{};
    }
    return std::nullopt;
}

VaultFolderMap VaultMetadataStore::normalizedFolderMap(const VaultFolderMap& folders) {
    VaultFolderMap out;
    for (const auto& [type, paths] : folders) {
        auto normalized = normalizedFolderPaths(paths);
        if (!normalized.empty()) {
            out[type] = std::move(normalized);
        }
    }
    return out;
}

// A union: a path missing from one side is never removed. Accumulated paths come first and
// incoming ones are appended before normalizing.
VaultFolderMap VaultMetadataStore::mergeFolderMaps(const VaultFolderMap& incoming,
                                                   const VaultFolderMap& accumulated) {
    VaultFolderMap merged = accumulated;
    for (const auto& [type, paths] : incoming) {
        auto& list = merged[type];
        list.insert(list.end(), paths.begin(), paths.end());
        list = normalizedFolderPaths(list);
    }
    // This second pass reaches the kinds found only in accumulated, and drops kinds left empty by
    // merged[type] above.
    return normalizedFolderMap(merged);
}

std::vector<VaultFolderState>
VaultMetadataStore::normalizedFolderStates(const std::vector<VaultFolderState>& states) {
    std::vector<VaultFolderState> out;
    for (const auto& state : states) {
        // Each path is normalized on its own so that it stays paired with its date and deletion
        // flag. A state whose path normalizes to nothing is dropped, but duplicates are kept for
        // the callers to resolve.
        auto path = normalizedFolderPaths({state.path});
        if (!path.empty()) {
            out.push_back({state.type, std::move(path.front()), state.modifiedAt, state.isDeleted});
        }
    }
    return out;
}

// The states must all be of the path's own kind, with at most one live state per path, since only
// the first match is read. With "Work" deleted at 10, "Work/Bank" is hidden, while "Workshop" is
// not, because its character at index 4 is not a slash.
bool VaultMetadataStore::isFolderVisible(const std::string& path,
                                         const std::vector<VaultFolderState>& statesOfKind) {
    std::optional<Date> latestDeletion;
    for (const auto& state : statesOfKind) {
        // A deletion covers the folder itself and everything below it, not a
        // sibling whose name merely begins the same way.
        const bool covers =
            state.path == path || (path.size() > state.path.size() && path.starts_with(state.path) &&
                                   path[state.path.size()] == '/');
        if (state.isDeleted && covers && (!latestDeletion || *latestDeletion < state.modifiedAt)) {
            latestDeletion = state.modifiedAt;
        }
    }
    if (!latestDeletion) {
        return true;
    }
    const auto restored = std::ranges::find_if(
        statesOfKind, [&](const VaultFolderState& state) { return !state.isDeleted && state.path == path; });
    // The restore must be strictly newer and name this exact path. After a deletion of "Work" at
    // 10, a live state for "Work/Bank" at 12 shows it, one at 10 does not, and one for "Work"
    // leaves "Work/Bank" hidden.
    return restored != statesOfKind.end() && restored->modifiedAt > *latestDeletion;
}

VaultFolderMap VaultMetadataStore::applyFolderStates(const VaultFolderMap& folders,
                                                     const std::vector<VaultFolderState>& states) {
    std::map<VaultItemType, std::vector<VaultFolderState>> byType;
    for (const auto& state : states) {
        byType[state.type].push_back(state);
    }
    VaultFolderMap out;
    for (const auto& [type, paths] : folders) {
        // A kind without states gets an empty list here, which leaves all its paths visible.
        const auto& kindStates = byType[type];
        std::vector<std::string> visible;
        for (const auto& path : paths) {
            if (isFolderVisible(path, kindStates)) {
                visible.push_back(path);
            }
        }
        if (!visible.empty()) {
            out[type] = std::move(visible);
        }
    }
    return out;
}

VaultFolderMap VaultMetadataStore::loadFolders() {
    const auto candidates = readCandidatesForLoad(kFoldersKey);
    if (std::ranges::none_of(candidates, [](const KeychainDataCandidate& c) { return c.data.has_value(); })) {
        return {};
    }
    VaultFolderMap accumulated;
    for (const auto& candidate : candidates) {
        if (!candidate.data) {
            continue;
        }
        const auto decoded = decodeFolderMap(candidate.data->view());
        if (!decoded) {
            // Skipping the unreadable candidate would let mergeFolders and changeFolders write
            // back a list that lacks its paths; throwing stops them before the write.
            throw MetadataLoadError::decodeFailed(kUndecodableFolders);
        }
        accumulated = mergeFolderMaps(*decoded, accumulated);
    }
    // States are applied after the union, so a deleted path still listed by one candidate stays
    // hidden.
    return applyFolderStates(accumulated, loadFolderStates());
}

// Replaces the stored value as a whole, without merging; an empty map is written as an empty
// object.
void VaultMetadataStore::saveFolders(const VaultFolderMap& folders) {
    Json object = Json::object();
    for (const auto& [type, paths] : normalizedFolderMap(folders)) {
        object[rawValue(type)] = paths;
    }
    const std::string text = json::dump(object);
    lock_.run([&] { keychain_.writeKeychainValue(platform::crypto::bytesOf(text), kFoldersKey); });
}

void VaultMetadataStore::mergeFolders(const VaultFolderMap& folders) {
    // The lock spans both load and save. saveFolders enters lock_ again, so the lock has to be
    // re-entrant.
    lock_.run([&] { saveFolders(mergeFolderMaps(folders, loadFolders())); });
}

// Applies only the difference between before and after to what is stored now. With before A, B,
// after B, C and stored A, B, D, the result holds B, C and D: D was added elsewhere and survives.
VaultFolderMap VaultMetadataStore::changeFolders(const VaultFolderMap& before, const VaultFolderMap& after) {
    const auto from = normalizedFolderMap(before);
    const auto to = normalizedFolderMap(after);
    const auto pathsOf = [](const VaultFolderMap& folders, VaultItemType type) {
        const auto found = folders.find(type);
        return found == folders.end() ? std::set<std::string>{}
                                      : std::set<std::string>(found->second.begin(), found->second.end());
    };
    // Kinds from both sides are needed, or a kind emptied in after would never have its paths
    // removed.
    std::set<VaultItemType> types;
    for (const auto* map : {&from, &to}) {
        for (const auto& [type, paths] : *map) {
            types.insert(type);
        }
    }
    return lock_.run([&] {
        auto folders = loadFolders();
        for (const auto type : types) {
            const auto was = pathsOf(from, type);
            const auto now = pathsOf(to, type);
            auto& list = folders[type];
            std::erase_if(list,
                          [&](const std::string& path) { return was.contains(path) && !now.contains(path); });
            for (const auto& path : now) {
                if (!was.contains(path)) {
                    list.push_back(path);
                }
            }
        }
        folders = normalizedFolderMap(folders);
        saveFolders(folders);
        return folders;
    });
}

std::vector<VaultFolderState> VaultMetadataStore::loadFolderStates() {
    std::vector<VaultFolderState> held;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& candidate : readCandidatesForLoad(kFolderStatesKey)) {
        if (!candidate.data) {
            continue;
        }
        for (auto& state : normalizedFolderStates(decodeList<VaultFolderState>(*candidate.data))) {
            // held.size() is the slot the state takes if it is pushed next, so index always points
            // at the right entry. Replacing in place and sorting only at the end keep those
            // positions valid.
            const auto [found, inserted] = index.try_emplace(identityOf(state), held.size());
            if (inserted) {
                held.push_back(std::move(state));
            } else if (held[found->second].modifiedAt < state.modifiedAt) {
                held[found->second] = std::move(state);
            }
        }
    }
    return sortedStates(std::move(held));
}

// Merges into the stored states, so those not passed in are kept.
void VaultMetadataStore::saveFolderStates(const std::vector<VaultFolderState>& states) {
    lock_.run([&] {
        auto held = loadFolderStates();
        std::unordered_map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < held.size(); ++i) {
            index.emplace(identityOf(held[i]), i);
        }
        for (auto& state : normalizedFolderStates(states)) {
            const auto [found, inserted] = index.try_emplace(identityOf(state), held.size());
            if (inserted) {
                held.push_back(std::move(state));
            } else if (!(held[found->second].modifiedAt > state.modifiedAt)) {
                held[found->second] = std::move(state);
            }
        }
        const auto text = encodeList(sortedStates(std::move(held)));
        keychain_.writeKeychainValue(platform::crypto::bytesOf(text), kFolderStatesKey);
    });
}

} // namespace quorvel
