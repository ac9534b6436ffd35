/*
 * Remembers one active environment per project root in a JSON document keyed by normalised path.
 * loadState treats an absent or empty file as a fresh State and throws on anything it cannot read
 * or understand. The lookup turns such failures into "nothing selected", while the setter lets
 * them out before it writes, so a damaged store stops a change but not a read. The setter must
 * hold the lock before it loads and until the file is replaced; the lookup takes no lock.
 */
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <sys/stat.h>

namespace quorvel::WorkspaceEnvironmentSelectionSnapshot {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

constexpr std::size_t storeLimit = 16 * 1024 * 1024;

// Only unsupportedSchema uses the number, so the other kinds can be thrown with the default schema
// of 0.
std::string messageOf(SelectionStoreError::Kind kind, std::int64_t schema) {
    switch (kind) {
    case SelectionStoreError::Kind::unsupportedSchema:
        return "Workspace environment selection schema " + std::to_string(schema) + " is not supported.";
    case SelectionStoreError::Kind::invalidEnvironment:
        return "Environment names cannot be empty.";
    case SelectionStoreError::Kind::corruptedStore:
        return "The workspace environment selection store is corrupted.";
    }
    return {};
}

// For "workspace-environments.json" this gives ".workspace-environments.json.lock" in the same
// folder. The lock needs a file of its own: held on the store, it would stay with the old file
// once a replacement takes its place.
fs::path lockPath(const fs::path& location) {
    return location.parent_path() / ("." + location.filename().string() + ".lock");
}

} // namespace

SelectionStoreError::SelectionStoreError(Kind kind, std::int64_t schema)
    : platform::LocalizedError(static_cast<int>(kind), messageOf(kind, schema)), kind_(kind) {}

fs::path storeURL(const std::optional<fs::path>& location) {
    if (location) {
        return *location;
    }
    return platform::paths::dotQuorvelDirectory() / "workspace-environments.json";
}

std::string workspaceKey(const fs::path& projectRoot) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(projectRoot, error), error);
    if (error) {
        // When links cannot be resolved the key comes from the spelling of the path alone, so a
        // linked root then keeps the link's name.
        resolved = fs::absolute(projectRoot).lexically_normal();
    }
    std::string key = resolved.lexically_normal().string();
    // Normalising keeps a trailing slash, so "/work/app/" and "/work/app" would be two keys. The
    // size test leaves "/" itself intact.
    while (key.size() > 1 && key.ends_with('/')) {
        key.pop_back();
    }
    return key;
}

State loadState(const fs::path& location) {
    std::error_code error;
    const auto text = platform::files::readRegularFile(location, storeLimit, error);
    if (!text) {
        // Absence is the normal state before the first selection. Other read errors must throw, or
        // the setter would start from an empty map and write it over entries it could not read.
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw std::system_error(error, "read the workspace environment selection");
    }
    if (text->empty()) {
        return {};
    }
    State state;
    try {
        const json::Json document = json::parse(*text);
        const json::Json& object = json::requireObject(document);
        // Read inside the try, so a missing or non-integer version counts as corruption, just like
        // a malformed map.
        state.schemaVersion = json::requireInt64(object, "schemaVersion");
        const json::Json& map = json::requireObjectMember(object, "activeEnvironmentByWorkspace");
        for (const auto& [key, value] : map.items()) {
            if (!value.is_string()) {
                throw json::JsonError("activeEnvironmentByWorkspace", "expected a string");
            }
            const auto& name = value.get_ref<const json::JsonString&>();
            state.activeEnvironmentByWorkspace[std::string(key.begin(), key.end())] =
                std::string(name.begin(), name.end());
        }
    } catch (const json::JsonError&) {
        throw SelectionStoreError(SelectionStoreError::Kind::corruptedStore);
    }
    // Checked after the whole document was read: version 2 with a well-formed map is reported as
    // unsupported, version 2 without the map as corrupted.
    if (state.schemaVersion != 1) {
        throw SelectionStoreError(SelectionStoreError::Kind::unsupportedSchema, state.schemaVersion);
    }
    return state;
}

std::optional<std::string> activeEnvironment(const fs::path& projectRoot,
                                             const std::optional<fs::path>& location) {
    try {
        const State state = loadState(storeURL(location));
        const auto found = state.activeEnvironmentByWorkspace.find(workspaceKey(projectRoot));
        if (found == state.activeEnvironmentByWorkspace.end()) {
            return std::nullopt;
        }
        return found->second;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void setActiveEnvironment(const std::optional<std::string>& environment, const fs::path& projectRoot,
                          const std::optional<fs::path>& location) {
    const fs::path file = storeURL(location);
    const fs::path folder = file.parent_path();
    if (const auto failure = platform::files::createDirectories(folder, 0700)) {
        throw std::system_error(failure, "create the folder of the workspace environment selection");
    }
    // Creating the folder with a mode does nothing for one that already exists, so the permissions
    // are set here in either case.
    if (::chmod(folder.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "protect the folder of the workspace environment selection");
    }
    // The lock file lives in the store's folder, which therefore has to exist by now. The lock
    // stays in a local until the function returns, covering load, change and write.
    std::error_code lockError;
    const auto lock =
        platform::FileLock::acquire(lockPath(file), platform::FileLock::Mode::exclusive, lockError);
    if (lockError) {
        throw std::system_error(lockError, "lock the workspace environment selection");
    }
    // Loading before the lock was held could miss an entry another process had just written, and
    // the write below would then drop it.
    State state = loadState(file);
    const std::string key = workspaceKey(projectRoot);
    if (environment) {
        const auto normalized = VaultEnvironmentTags::normalized({*environment});
        // A name that normalises to nothing is refused before the write, so the earlier selection
        // stays in the file.
        if (normalized.empty()) {
            throw SelectionStoreError(SelectionStoreError::Kind::invalidEnvironment);
        }
        state.activeEnvironmentByWorkspace[key] = normalized.front();
    } else {
        // Erasing a workspace that has no entry is harmless; the file is still written.
        state.activeEnvironmentByWorkspace.erase(key);
    }
    json::Json map = json::Json::object();
    for (const auto& [workspace, name] : state.activeEnvironmentByWorkspace) {
        map[json::JsonString(workspace.begin(), workspace.end())] =
            json::JsonString(name.begin(), name.end());
    }
    json::Json document = json::Json::object();
    document["activeEnvironmentByWorkspace"] = std::move(map);
    document["schemaVersion"] = state.schemaVersion;
    const auto text = json::dumpEscapingSlashes(document, json::Style::pretty);
    platform::files::replaceAtomically(file, std::span(text.data(), text.size()), {.mode = 0600});
    // A failure here is thrown although the new selection is already in place, so an exception
    // from the setter does not prove that nothing changed.
    if (::chmod(file.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "protect the workspace environment selection");
    }
}

} // namespace quorvel::WorkspaceEnvironmentSelectionSnapshot
