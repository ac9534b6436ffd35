/*
 * Creates, changes, reads, deletes and lists backup notes through the vault repository, holding no
 * notes itself. Methods given a key resolve it through backupNote, which applies the prefix and
 * command-line checks before the full note is fetched or removed. Methods that write call
 * requireWritable first, so a read-only client answers denied even for a key that matches nothing.
 */
#include "QuorvelBridgeHost/Backups/WorkspaceBackupVaultClient.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace {

BackupAccessError denied() {
    return BackupAccessError(BackupAccessError::Kind::denied);
}

bool isBackupFolder(const std::optional<std::string>& folder) {
    // Exact: a backup never lands in a look-alike folder.
    return folder && *folder == WorkspaceBackupVaultClient::backupFolder;
}

} // namespace

WorkspaceBackupVaultClient::WorkspaceBackupVaultClient(VaultRepositoryProviding& repository, bool readOnly,
                                                       const platform::Clock& clock)
    : repository_(repository), readOnly_(readOnly), clock_(clock) {}

bool WorkspaceBackupVaultClient::hasBackupPrefix(std::string_view title) noexcept {
    // Two tests are needed: the manifest title begins "quorvel_scrape_", so backupPrefix does not
    // cover it.
    return title.starts_with(backupPrefix) || title.starts_with(manifestPrefix);
}

void WorkspaceBackupVaultClient::requireWritable() const {
    if (readOnly_) {
        throw denied();
    }
}

const SecureNoteMetadata& WorkspaceBackupVaultClient::backupNote(std::string_view key) const {
    for (const auto& note : repository_.notes()) {
        // The comparison is exact, so an id typed in lower case matches only if some note has that
        // very text as its title.
        const bool matches = note.id().uppercaseString() == key || note.title == key;
        if (!matches || !hasBackupPrefix(note.title)) {
            continue;
        }
        // A match that is closed to the command line ends the search with denied, even if a later
        // note has the same title. A match without a backup prefix is passed over instead, and so
        // can end as notFound.
        if (!note.common.isCliEnabled) {
            throw denied();
        }
        return note;
    }
    throw BackupAccessError(BackupAccessError::Kind::notFound);
}

VaultBackupWriteResult WorkspaceBackupVaultClient::createNote(std::string_view title,
                                                              std::string_view content, bool isScraped,
                                                              const std::optional<std::string>& folderPath) {
    requireWritable();
    // The folder is required here: a call with no folder is refused just like one naming another
    // folder.
    if (!hasBackupPrefix(title) || !isBackupFolder(folderPath)) {
        throw denied();
    }
    const auto id = platform::Uuid::random();
    // One reading, so that a new note is never modified before it was made.
    const auto createdAt = platform::floorToWholeSeconds(clock_.now());
    // Both dates are whole seconds: a clock reading 12.9 seconds past the minute is stored as 12
    // in each.
    const auto modifiedAt = createdAt;
    repository_.addNote(SecureNoteItem(id, {.title = std::string(title),
                                            .content = platform::SecretBytes(content),
                                            .common = {.folderPath = folderPath,
                                                       .createdAt = createdAt,
                                                       .modifiedAt = modifiedAt,
                                                       .isFavorite = false,
                                                       .isCliEnabled = true,
                                                       .isScraped = isScraped}}));
    return {id.uppercaseString(), "Backup stored"};
}

VaultBackupWriteResult WorkspaceBackupVaultClient::updateNote(std::string_view key,
                                                              const std::optional<std::string>& title,
                                                              const std::optional<std::string_view>& content,
                                                              std::optional<bool> isScraped,
                                                              const std::optional<std::string>& folderPath) {
    requireWritable();
    // Title and folder are checked only when given, since an absent value means leave it as it is.
    // This comes before the lookup, so a forbidden title is denied whether or not the key exists.
    if ((title && !hasBackupPrefix(*title)) || (folderPath && !isBackupFolder(folderPath))) {
        throw denied();
    }
    // The edits below are made to this local item; the repository receives them together in
    // updateNote.
    SecureNoteItem note = repository_.note(backupNote(key));
    if (title) {
        note.title = *title;
    }
    if (content) {
        note.content = platform::SecretBytes(*content);
    }
    if (isScraped) {
        note.common.isScraped = *isScraped;
    }
    if (folderPath) {
        note.common.folderPath = folderPath;
    }
    note.common.modifiedAt = platform::floorToWholeSeconds(clock_.now());
    repository_.updateNote(note);
    return {note.id().uppercaseString(), "Backup updated"};
}

VaultBackupNoteResult WorkspaceBackupVaultClient::readNote(std::string_view key) {
    SecureNoteItem note = repository_.note(backupNote(key));
    // The content is moved out of `note`, so from here on only `result` holds the text.
    VaultBackupNoteResult result{note.id().uppercaseString(), note.title,
                                 std::move(note.content),     note.common.createdAt,
                                 note.common.modifiedAt,      note.common.isFavorite};
    // Invalid UTF-8 is repaired only in the returned result; the stored note keeps its bytes.
    if (!platform::text::isValidUTF8(result.content.view())) {
        std::string repaired = platform::text::sanitizeUTF8(result.content.view());
        result.content = platform::SecretBytes(repaired);
        // `repaired` is an ordinary string holding the note's text, so it is wiped before its
        // memory is released.
        platform::secureWipe(repaired);
    }
    return result;
}

VaultBackupWriteResult WorkspaceBackupVaultClient::deleteNote(std::string_view key) {
    requireWritable();
    // The id is copied out of the metadata first, because the answer still needs it after the note
    // is gone.
    const auto id = backupNote(key).id();
    repository_.deleteNote(id);
    return {id.uppercaseString(), "Backup removed"};
}

std::vector<BridgeNote> WorkspaceBackupVaultClient::listNotes() {
    std::vector<BridgeNote> notes;
    for (const auto& note : repository_.notes()) {
        // Closed notes are left out silently, where a lookup by key would answer denied.
        if (hasBackupPrefix(note.title) && note.common.isCliEnabled) {
            notes.push_back(BridgeNote::fromMetadata(note));
        }
    }
    return notes;
}

} // namespace quorvel
