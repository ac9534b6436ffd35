#pragma once

#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

using platform::json::Json;

// One environment variable bound to a vault item.
struct TemporaryWorkspaceBinding {
    enum class Field { username };

    std::string envName;
    TemporarySecretKind kind = TemporarySecretKind::apiKey;
    platform::Uuid itemID;
    std::string itemName;
    std::optional<std::string> folderPath;
    // The item existed before and was only bound.
    bool adopted = false;
    // None: the item's secret.
    std::optional<Field> field;

    // "quorvel://password/<id>/password" (".../username" for the username),
    // "quorvel://api-key/<id>/key"; then "?folder=" and the folder when set.
    std::string referenceURI() const;

    Json toJson() const;
    static TemporaryWorkspaceBinding fromJson(const Json& value);
    friend bool operator==(const TemporaryWorkspaceBinding&, const TemporaryWorkspaceBinding&) = default;
};

// A workspace made for an agent's values, torn down when the agent is done
// with it or at its hard expiry.
struct TemporaryWorkspaceRecord {
    platform::Uuid id;
    std::string repoRoot;
    std::string vaultFolder;
    std::string agentPlatform;
    platform::Date createdAt{};
    platform::Date hardExpiresAt{};
    std::optional<platform::Date> graceUntil;
    std::vector<TemporaryWorkspaceBinding> bindings;

    Json toJson() const;
    static TemporaryWorkspaceRecord fromJson(const Json& value);
    friend bool operator==(const TemporaryWorkspaceRecord&, const TemporaryWorkspaceRecord&) = default;
};

namespace TemporaryWorkspacePolicy {

inline constexpr double hardLifetimeSeconds = 86400;
inline constexpr double graceIntervalSeconds = 900;
inline constexpr std::string_view folderRoot = "Workspaces/Temporary";

struct Grace {
    platform::Date until;
    friend bool operator==(const Grace&, const Grace&) = default;
};
struct Attached {
    friend bool operator==(const Attached&, const Attached&) = default;
};
struct Expired {
    friend bool operator==(const Expired&, const Expired&) = default;
};
using Phase = std::variant<Grace, Attached, Expired>;

// Trimmed, made absolute and standard, symbolic links resolved as far as the
// path exists; "" for an empty path.
std::string normalizedRepoRoot(std::string_view path);
// "Workspaces/Temporary/<slug of the folder's name>-<first eight of the id>".
std::string vaultFolder(std::string_view repoRoot, const platform::Uuid& id);
bool isTemporaryWorkspaceFolder(std::string_view folder);
Phase phase(const TemporaryWorkspaceRecord& record, bool attached, platform::Date now);

} // namespace TemporaryWorkspacePolicy

class TemporaryWorkspaceStoreError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The temporary workspace records, in one file that the bridge and the app
// share: every operation holds the process's lock and an inter-process lock
// on a sibling file, and every change replaces the file atomically, so a
// record is removed by exactly one of two racing teardowns.
class TemporaryWorkspaceStore {
public:
    explicit TemporaryWorkspaceStore(std::filesystem::path file = defaultFile());

    // "temporary-workspaces.json" in the folder the protection boundary
    // keeps (the application-support folder in development mode).
    static std::filesystem::path defaultFile();

    // In file order; throws TemporaryWorkspaceStoreError on a read or
    // decoding failure.
    std::vector<TemporaryWorkspaceRecord> records() const;
    // The first record of the repository, whatever its phase.
    std::optional<TemporaryWorkspaceRecord> activeRecord(std::string_view repoRoot) const;
    // A fresh record, not stored.
    static TemporaryWorkspaceRecord recordForRequest(std::string_view repoRoot, std::string agentPlatform,
                                                     platform::Date now, const platform::Uuid& id);
    // Merges the bindings into the stored record of the same id, root and
    // folder (a binding of the same variable is replaced), or stores
    // `record` with only these bindings; clears the grace date. Gives the
    // stored record.
    TemporaryWorkspaceRecord attachBindings(const std::vector<TemporaryWorkspaceBinding>& bindings,
                                            const TemporaryWorkspaceRecord& record);
    std::optional<TemporaryWorkspaceRecord> removeRecord(const platform::Uuid& id);
    std::optional<TemporaryWorkspaceRecord>
    updateRecord(const platform::Uuid& id, const std::function<void(TemporaryWorkspaceRecord&)>& change);
    // Adds the record, or gives the stored one the bindings of variables it
    // lacks.
    void upsertRecord(const TemporaryWorkspaceRecord& record);

private:
    template <class Work>
    auto locked(Work&& work) const;
    std::vector<TemporaryWorkspaceRecord> read() const;
    void write(const std::vector<TemporaryWorkspaceRecord>& records) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace quorvel
