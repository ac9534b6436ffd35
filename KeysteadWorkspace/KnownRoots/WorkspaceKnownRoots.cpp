#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"

#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace quorvel {

namespace json = platform::json;

namespace {

std::string storedText(platform::UserDefaults& defaults) {
    return defaults.value<std::string>(workspaceKnownRootsKey).value_or("[]");
}

void storeIfChanged(platform::UserDefaults& defaults, const std::string& before, const std::string& after) {
    if (after != before) {
        (void)defaults.set(workspaceKnownRootsKey, after);
    }
}

template <class Work>
void ignoringStoreErrors(Work&& work) {
    try {
        work();
    } catch (const std::exception&) {
        // The store is a mirror: the defaults stay the list of record.
    }
}

} // namespace

std::vector<std::string> decodeWorkspacePathList(std::string_view text) {
    const auto document = json::tryParse(text);
    if (!document || !document->is_array()) {
        return {};
    }
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& element : *document) {
        if (!element.is_string()) {
            return {};
        }
        const auto& value = element.get_ref<const json::JsonString&>();
        std::string trimmed = platform::text::trimWhitespace(std::string_view(value.data(), value.size()));
        if (!trimmed.empty() && seen.insert(trimmed).second) {
            paths.push_back(std::move(trimmed));
        }
    }
    return paths;
}

std::string encodeWorkspacePathList(const std::vector<std::string>& paths) {
    json::Json array = json::Json::array();
    for (const auto& path : paths) {
        array.push_back(json::JsonString(path.begin(), path.end()));
    }
    const auto bytes = json::dumpEscapingSlashes(array);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string addingWorkspacePath(std::string_view path, std::string_view text) {
    const std::string trimmed = platform::text::trimWhitespace(path);
    if (trimmed.empty()) {
        return std::string(text);
    }
    auto paths = decodeWorkspacePathList(text);
    if (std::ranges::find(paths, trimmed) == paths.end()) {
        paths.push_back(trimmed);
    }
    return encodeWorkspacePathList(paths);
}

std::string removingWorkspacePath(std::string_view path, std::string_view text) {
    const std::string trimmed = platform::text::trimWhitespace(path);
    auto paths = decodeWorkspacePathList(text);
    std::erase(paths, trimmed);
    return encodeWorkspacePathList(paths);
}

std::vector<std::string> loadKnownWorkspaceRoots(platform::UserDefaults& defaults,
                                                 const std::vector<std::string>* storeRoots,
                                                 WorkspaceKnownRootsStore* store) {
    auto roots = decodeWorkspacePathList(storedText(defaults));
    std::vector<std::string> extra;
    if (storeRoots != nullptr) {
        extra = *storeRoots;
    } else if (store != nullptr) {
        ignoringStoreErrors([&] { extra = store->load(); });
    }
    if (extra.empty()) {
        // Decoded already: trimmed, without blanks or repeats.
        return roots;
    }
    roots.insert(roots.end(), extra.begin(), extra.end());
    return decodeWorkspacePathList(encodeWorkspacePathList(roots));
}

std::vector<std::string> loadKnownWorkspaceRoots(platform::UserDefaults& defaults) {
    // A separate suite never touches the store.
    bool isStandard = false;
    try {
        isStandard = &defaults == &platform::UserDefaults::standard();
    } catch (const std::logic_error&) {
    }
    if (!isStandard) {
        return loadKnownWorkspaceRoots(defaults, nullptr, nullptr);
    }
    WorkspaceKnownRootsStore store;
    return loadKnownWorkspaceRoots(defaults, nullptr, &store);
}

void addKnownWorkspaceRoots(const std::vector<std::string>& paths, platform::UserDefaults& defaults,
                            WorkspaceKnownRootsStore* store) {
    const std::string raw = storedText(defaults);
    // Read and written once, as adding each path in turn would leave it.
    std::vector<std::string> list;
    std::unordered_set<std::string> listed;
    bool added = false;
    for (const auto& path : paths) {
        std::string trimmed = platform::text::trimWhitespace(path);
        if (trimmed.empty()) {
            continue;
        }
        if (!added) {
            list = decodeWorkspacePathList(raw);
            listed.insert(list.begin(), list.end());
            added = true;
        }
        if (listed.insert(trimmed).second) {
            list.push_back(std::move(trimmed));
        }
    }
    if (added) {
        storeIfChanged(defaults, raw, encodeWorkspacePathList(list));
    }
    if (store != nullptr) {
        ignoringStoreErrors([&] { store->mergeRoots(paths); });
    }
}

void rememberKnownWorkspaceRoot(std::string_view root, platform::UserDefaults& defaults,
                                WorkspaceKnownRootsStore* store) {
    const std::string raw = storedText(defaults);
    const std::string trimmed = platform::text::trimWhitespace(root);
    if (!trimmed.empty()) {
        auto list = decodeWorkspacePathList(raw);
        std::erase(list, trimmed);
        list.insert(list.begin(), trimmed);
        storeIfChanged(defaults, raw, encodeWorkspacePathList(list));
    }
    if (store != nullptr) {
        ignoringStoreErrors([&] { store->addRoot(root); });
    }
}

void removeWorkspaceRootOnDelete(std::string_view path, platform::UserDefaults& defaults,
                                 WorkspaceKnownRootsStore* store) {
    const std::string raw = storedText(defaults);
    storeIfChanged(defaults, raw, removingWorkspacePath(path, raw));
    if (store != nullptr) {
        ignoringStoreErrors([&] { store->removeRoot(path); });
    }
}

std::vector<std::string> pruneMissingKnownWorkspaceRoots(platform::UserDefaults& defaults,
                                                         WorkspaceKnownRootsStore* store) {
    std::vector<std::string> missing;
    for (const auto& root : loadKnownWorkspaceRoots(defaults, nullptr, store)) {
        std::error_code error;
        if (!std::filesystem::is_directory(root, error)) {
            missing.push_back(root);
        }
    }
    for (const auto& root : missing) {
        removeWorkspaceRootOnDelete(root, defaults, store);
    }
    return missing;
}

} // namespace quorvel
