#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The list of file backups that the workspace secret migration keeps as
// secure notes. The list itself is the secret of another secure note, JSON
// in UTF-8; the current one is one note of a fixed title in the backups
// folder, and notes of older titles are gathered into it.
namespace quorvel {

struct BackupManifestEntry {
    std::string id;
    std::string originalPath;
    std::optional<std::string> folderPath;
    // A UUID in canonical text when the backup note is known by identifier.
    std::optional<std::string> backupNoteId;
    std::string backupNoteName;
    platform::Date timestamp;
    std::string description;
    // "scrape" or "sshAdoption"; other texts are kept as they are.
    std::string kind;
    // "baseline" or "latest"; other texts are kept as they are.
    std::string slot;
    std::string fileHash;
    bool isRestored = false;
    std::optional<std::string> hostname;
    std::optional<std::string> machineId;

    friend bool operator==(const BackupManifestEntry&, const BackupManifestEntry&) = default;

    // Entries written before `kind` and `slot` existed get them from the
    // description: an SSH adoption is a "latest" backup, a scrape the
    // "baseline". Any other missing or mistyped key throws
    // platform::json::JsonError.
    static BackupManifestEntry fromJson(const platform::json::Json& json);
    platform::json::Json toJson() const;
};

struct BackupManifest {
    static constexpr std::string_view kCurrentVersion = "1.0";

    std::string version{kCurrentVersion};
    platform::Date lastUpdated;
    // In the order the backups were made.
    std::vector<BackupManifestEntry> backups;

    friend bool operator==(const BackupManifest&, const BackupManifest&) = default;

    // Every key is required; one bad entry makes the whole manifest
    // unreadable (platform::json::JsonError).
    static BackupManifest fromJson(const platform::json::Json& json);
    platform::json::Json toJson() const;

    // Pretty-printed, keys sorted, "/" written "\/", dates as ISO-8601 text
    // in UTC.
    std::string encoded() const;
    static BackupManifest decode(std::string_view text);
};

namespace VaultBackupManifests {

inline constexpr std::string_view kFolder = "Quorvel Backups";
inline constexpr std::string_view kLegacyTitle = "quorvel_scrape_backups_manifest";
inline constexpr std::string_view kTitlePrefix = "quorvel_scrape_backups_manifest__";
inline constexpr std::string_view kCurrentTitle = "quorvel_scrape_backups_manifest__quorvel_backups";

} // namespace VaultBackupManifests

} // namespace quorvel
