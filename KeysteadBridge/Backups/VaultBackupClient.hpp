#pragma once

#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the backup service reaches the vault's backup notes. A note is named
// by its identifier or by its title.
namespace quorvel {

struct VaultBackupWriteResult {
    // The identifier of the note written.
    std::string id;
    // A short confirmation; the service ignores it.
    std::string message;

    friend bool operator==(const VaultBackupWriteResult&, const VaultBackupWriteResult&) = default;
};

struct VaultBackupNoteResult {
    std::string id;
    std::string title;
    // A backup note holds a file's plaintext, secrets included.
    platform::SecretBytes content;
    platform::Date createdAt;
    platform::Date modifiedAt;
    bool isFavorite = false;
};

// Mixed into the errors of a client so that the service can tell "no such
// note" from every other failure.
class VaultBackupError {
public:
    virtual ~VaultBackupError() = default;
    virtual bool isNotFound() const noexcept = 0;
};

// Whether `failure` is a client's report that the note does not exist.
inline bool reportsNotFound(const std::exception& failure) noexcept {
    const auto* backupError = dynamic_cast<const VaultBackupError*>(&failure);
    return backupError != nullptr && backupError->isNotFound();
}

// Every operation may throw; an absent argument of updateNote leaves that
// attribute as it is.
class VaultBackupClient {
public:
    virtual ~VaultBackupClient() = default;

    virtual VaultBackupWriteResult createNote(std::string_view title, std::string_view content,
                                              bool isScraped,
                                              const std::optional<std::string>& folderPath) = 0;
    virtual VaultBackupWriteResult updateNote(std::string_view note, const std::optional<std::string>& title,
                                              const std::optional<std::string_view>& content,
                                              std::optional<bool> isScraped,
                                              const std::optional<std::string>& folderPath) = 0;
    virtual VaultBackupNoteResult readNote(std::string_view note) = 0;
    virtual VaultBackupWriteResult deleteNote(std::string_view note) = 0;
    // The backup and manifest notes, without content.
    virtual std::vector<BridgeNote> listNotes() = 0;
};

} // namespace quorvel
