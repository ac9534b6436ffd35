#pragma once

#include "KeysteadBridge/Backups/VaultBackupClient.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Why the bridge's backup client refused. It carries no text for users: the
// backup service decides what its callers see.
class BackupAccessError final : public std::exception, public VaultBackupError {
public:
    enum class Kind {
        // No accessible backup note matches the key.
        notFound,
        // The note is closed to the command line, the client is read-only,
        // or the title or folder is not allowed.
        denied,
    };

    explicit BackupAccessError(Kind kind) : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    bool isNotFound() const noexcept override { return kind_ == Kind::notFound; }
    const char* what() const noexcept override {
        return kind_ == Kind::notFound ? "backup note not found" : "backup note access denied";
    }

private:
    Kind kind_;
};

// The backup service's way into the vault inside the bridge. It touches
// only secure notes that are recognisably backups or manifests, open to the
// command line, creates and moves them only into "Quorvel Backups", and
// writes nothing when made read-only. A request makes one per request
// (writable for imports and migrations, read-only for restores).
//
// Like the repository, it is used on the repository's thread only.
class WorkspaceBackupVaultClient final : public VaultBackupClient {
public:
    static constexpr std::string_view backupPrefix = "quorvel_backup_";
    static constexpr std::string_view manifestPrefix = "quorvel_scrape_backups_manifest";
    static constexpr std::string_view backupFolder = "Quorvel Backups";

    WorkspaceBackupVaultClient(VaultRepositoryProviding& repository, bool readOnly,
                               const platform::Clock& clock);

    VaultBackupWriteResult createNote(std::string_view title, std::string_view content, bool isScraped,
                                      const std::optional<std::string>& folderPath) override;
    VaultBackupWriteResult updateNote(std::string_view note, const std::optional<std::string>& title,
                                      const std::optional<std::string_view>& content,
                                      std::optional<bool> isScraped,
                                      const std::optional<std::string>& folderPath) override;
    VaultBackupNoteResult readNote(std::string_view note) override;
    VaultBackupWriteResult deleteNote(std::string_view note) override;
    // Never fails.
    std::vector<BridgeNote> listNotes() override;

    static bool hasBackupPrefix(std::string_view title) noexcept;

private:
    // The first note, in repository order, whose upper-case id or else title
    // equals `key` and whose title has a backup prefix.
    const SecureNoteMetadata& backupNote(std::string_view key) const;
    void requireWritable() const;

    VaultRepositoryProviding& repository_;
    bool readOnly_;
    const platform::Clock& clock_;
};

} // namespace quorvel
