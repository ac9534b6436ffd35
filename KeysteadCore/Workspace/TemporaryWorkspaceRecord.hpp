#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// One environment variable of a temporary workspace bound to a vault item.
struct TemporaryWorkspaceBinding {
    enum class Kind { apiKey, password };
    enum class Field { username };

    std::string envName;
    Kind kind = Kind::apiKey;
    platform::Uuid itemID;
    std::string itemName;
    std::optional<std::string> folderPath;
    // The item existed before and was only bound: a teardown never deletes it.
    bool adopted = false;
    // Password items only; none: the password itself.
    std::optional<Field> field;

    // "quorvel://password/<id>/password" (".../username" for the username)
    // or "quorvel://api-key/<id>/key", the id being the item's upper-case
    // UUID or, without one, its name, percent-encoded; then "?folder=" and
    // the folder when one is given.
    static std::string referenceURI(Kind kind, std::string_view itemName,
                                    const std::optional<std::string>& folderPath, std::optional<Field> field,
                                    const std::optional<platform::Uuid>& itemID);
    std::string referenceURI() const;

    static std::string_view kindText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    platform::json::Json toJson() const;
    static TemporaryWorkspaceBinding fromJson(const platform::json::Json& value);
    friend bool operator==(const TemporaryWorkspaceBinding&, const TemporaryWorkspaceBinding&) = default;
};

// A workspace made for an agent's temporary secrets, torn down when the
// agent is done with it or at its hard expiry.
struct TemporaryWorkspaceRecord {
    platform::Uuid id;
    std::string repoRoot;
    std::string vaultFolder;
    std::string agentPlatform;
    platform::Date createdAt{};
    platform::Date hardExpiresAt{};
    std::optional<platform::Date> graceUntil;
    std::vector<TemporaryWorkspaceBinding> bindings;

    // A new workspace: its canonical folder, 24 hours to live, no bindings.
    static TemporaryWorkspaceRecord makeNew(std::string_view repoRoot, std::string agentPlatform,
                                            platform::Date createdAt, const platform::Uuid& id);

    // Replaces the binding of the same variable or adds one, keeping the
    // bindings sorted by variable name.
    void upsertBinding(TemporaryWorkspaceBinding binding);
    // The folder is the one the root and id give; a record that fails this
    // was not made here, and no item of it is deleted.
    bool hasCanonicalVaultFolder() const;

    platform::json::Json toJson() const;
    // Taken as stored: the root is not normalised again.
    static TemporaryWorkspaceRecord fromJson(const platform::json::Json& value);
    friend bool operator==(const TemporaryWorkspaceRecord&, const TemporaryWorkspaceRecord&) = default;
};

namespace TemporaryWorkspacePolicy {

inline constexpr std::string_view rootFolder = "Workspaces/Temporary";
inline constexpr std::chrono::seconds hardTimeToLive{86400};
inline constexpr std::chrono::seconds gracePeriod{900};
inline constexpr std::chrono::seconds grantLifetime{1800};
inline constexpr std::size_t shortIDLength = 8;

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

Phase phase(const TemporaryWorkspaceRecord& record, bool attached, platform::Date now);
bool isTemporaryWorkspaceFolder(std::optional<std::string_view> folder);
// Trimmed, made absolute and standard, symbolic links resolved as far as
// the path exists, no trailing slash; "" for a blank path.
std::string normalizedRepoRoot(std::string_view path);
// "Workspaces/Temporary/<slug of the root's name>-<first eight of the id>".
std::string vaultFolder(std::string_view repoRoot, const platform::Uuid& id);
// An upper-case letter, then up to 63 upper-case letters, digits or "_".
bool isValidEnvName(std::string_view text);

} // namespace TemporaryWorkspacePolicy

} // namespace quorvel
