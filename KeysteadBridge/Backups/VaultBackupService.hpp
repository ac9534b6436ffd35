#pragma once

#include "KeysteadBridge/Backups/BackupError.hpp"
#include "KeysteadBridge/Backups/VaultBackupClient.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Keeps the text of project files as secure notes in the vault folder
// "Quorvel Backups" before they are rewritten, indexed by one manifest note
// in the same folder, and finds what to hand back for a restore. It reaches
// the vault only through its client; one instance serves one request and is
// used from one thread at a time.
//
// The manifest's JSON is the one the vault repository reads too
// (BackupManifest), so both sides keep reading each other's notes.
class VaultBackupService {
public:
    static constexpr std::string_view baseManifestNoteName = "quorvel_scrape_backups_manifest";
    static constexpr std::string_view backupFolderPath = "Quorvel Backups";
    static constexpr std::string_view backupNotePrefix = "quorvel_backup_";
    // The value scheme of vault references in workspace files.
    static constexpr std::string_view vaultReferenceMarker = "quorvel://";
    static constexpr std::string_view migrationCommentPrefix = "# Migrated to Quorvel - Original: ";
    // The most of a project file a preview reads.
    static constexpr std::size_t currentFileLimit = 16 * 1024 * 1024;

    enum class BackupKind { scrape, sshAdoption };
    enum class BackupSlot { baseline, latest };

    struct BackupEntry {
        std::string id{};
        std::string originalPath{};
        std::optional<std::string> folderPath{};
        std::optional<std::string> backupNoteId{};
        std::string backupNoteName{};
        platform::Date timestamp{};
        std::string description{};
        BackupKind kind = BackupKind::scrape;
        BackupSlot slot = BackupSlot::baseline;
        std::string fileHash{};
        bool isRestored = false;
        std::optional<std::string> hostname{};
        std::optional<std::string> machineId{};
        // The id or title of the manifest note the entry was read from;
        // never stored.
        std::optional<std::string> sourceManifestQuery{};

        // An entry without a machine belongs to every machine.
        bool isFromMachine(std::string_view machine) const { return !machineId || *machineId == machine; }
        std::string displayHost() const;
        // The backup note as the vault lists it: "<folder>/<title>", or the
        // title alone without a folder.
        std::string notePath() const;
        BackupEntry movedToFolder(std::string folder, std::optional<std::string> noteId,
                                  std::optional<std::string> sourceQuery) const;

        friend bool operator==(const BackupEntry&, const BackupEntry&) = default;
    };

    struct Manifest {
        std::string version{"1.0"};
        platform::Date lastUpdated{};
        // In the order the backups were made.
        std::vector<BackupEntry> backups;

        friend bool operator==(const Manifest&, const Manifest&) = default;
    };

    // A backup chosen for a restore and the text to write back.
    struct ChosenBackup {
        BackupEntry entry;
        platform::SecretBytes text;
    };

    // `now` dates the backups; the machine identifies this machine's
    // backups and is recorded, with the host name, in each one made.
    VaultBackupService(VaultBackupClient& client, const platform::Clock& now, std::string currentMachineId,
                       std::string currentHostname);

    // Stores `content` as a new backup of the file at `path` and records it
    // in the manifest. The first scrape copy of a file on this machine is
    // its baseline and stays; later ones are the latest and replace the
    // previous latest; an SSH adoption copy replaces every earlier copy.
    BackupEntry createBackup(std::string_view path, std::string_view content, std::string_view description,
                             BackupKind kind);
    // The same for a file that exists and can be read (BackupError
    // fileNotReadable otherwise); its content is not read, `content` is
    // stored.
    BackupEntry backupFile(std::string_view path, std::string_view content, std::string_view description,
                           BackupKind kind);

    // One file per path, in order: whether this machine has an unrestored
    // backup of exactly that path and, when asked, the text to restore.
    std::vector<WorkspaceRestoreResult::File> lookupRestorableFiles(const std::vector<std::string>& paths,
                                                                    bool includeContent);
    // The same for a preview: no content, and each file with a backup
    // carries the redacted lines that restoring it would change, against
    // the file as it is now (an empty text when it cannot be read).
    std::vector<WorkspaceRestoreResult::File> previewRestorableFiles(const std::vector<std::string>& paths);

    // The manifest, with the entries of older manifest notes folded into the
    // current one the first time an instance loads it.
    Manifest loadManifest();
    // This machine's entries (or, with a host name, that host's), one per id.
    std::vector<BackupEntry> backupsForMachine(const std::optional<std::string>& hostname);
    // The content of an entry's backup note; a missing note is the
    // client's failure.
    platform::SecretBytes readBackupContent(const BackupEntry& entry);
    // The same, with none for a note that is gone.
    std::optional<platform::SecretBytes> readBackupContentIfPresent(const BackupEntry& entry);
    std::optional<ChosenBackup> chooseRestorableBackup(const std::vector<BackupEntry>& entries);
    // Writes the manifest to the current manifest note, creating it when
    // there is none.
    void saveManifest(const Manifest& manifest);
    // Takes the entry out of the manifest that holds it; with
    // `deleteWhenEmpty`, a manifest left without entries is deleted instead.
    void removeManifestEntry(const BackupEntry& entry, bool deleteWhenEmpty);
    // MARK: pure helpers

    // "quorvel_scrape_backups_manifest__quorvel_backups".
    static std::string currentManifestTitle();
    // Non-alphanumerics become single "_", trimmed, lower case; "folder"
    // when nothing is left.
    static std::string folderSlug(std::string_view name);
    // The first 16 hex digits of the text's SHA-256.
    static std::string fileHash(std::string_view text);
    // "yyyyMMdd_HHmmss" in UTC.
    static std::string backupTimestamp(platform::Date date);
    // "~" expanded, made absolute against the working directory, "." and
    // ".." removed; symbolic links are not followed.
    static std::string standardizedPath(std::string_view path);
    static std::vector<BackupEntry> uniqueEntriesById(const std::vector<BackupEntry>& entries);
    // Stable, by timestamp.
    static void sortEntriesByTimestamp(std::vector<BackupEntry>& entries, bool newestFirst);
    // Latest-slot entries first if any, newest first.
    static std::optional<BackupEntry> preferredRestoreEntry(const std::vector<BackupEntry>& entries);

    struct Assignment {
        std::string key;
        bool isReference = false;
    };
    static std::optional<Assignment> parseAssignment(std::string_view line);
    // The migrated text with each reference assignment whose key has a
    // plain assignment in the pre-migration text put back to that line (and
    // its migration comment dropped).
    static std::string revertMigratedContent(std::string_view migrated, std::string_view preMigration);

    // MARK: restore preview

    static constexpr std::string_view concealedMarker = "<concealed by quorvel>";
    static constexpr std::string_view noChangesLine = "No changes between current file and backup.";
    static constexpr std::string_view tooManyLinesLine = "The files differ in too many lines to compare.";
    // The lines a restore takes away ("-") and brings back ("+") under a
    // three-line header, secret values concealed; no context lines.
    static std::string restorePreviewDiff(std::string_view currentLabel, std::string_view backupLabel,
                                          std::string_view currentText, std::string_view backupText);
    // Cut at every line-break character, a CR LF pair included as two; a
    // final empty piece dropped.
    static std::vector<std::string> splitLines(std::string_view text);
    static std::string redactPreviewLine(std::string_view line);
    // A key block's lines and long Base64 runs become the marker.
    static std::string concealSecretValue(std::string_view text);
    static bool isVaultReferenceValue(std::string_view value);

    static Manifest decodeManifest(std::string_view content, const std::optional<std::string>& folderPath,
                                   const std::string& sourceQuery);
    static std::string encodeManifest(const Manifest& manifest);

private:
    struct CurrentManifest {
        Manifest manifest;
        std::optional<std::vector<BridgeNote>> listed;
    };

    CurrentManifest loadCurrentManifest();
    std::optional<Manifest> findManifestNote(const std::string& title, const std::vector<BridgeNote>& notes);
    std::optional<Manifest> readManifest(const std::string& query,
                                         const std::optional<std::string>& folderPath);
    Manifest consolidateLegacyManifests(const Manifest& manifest,
                                        std::optional<std::vector<BridgeNote>> notes);
    std::optional<std::string> resolveBackupNoteId(const BackupEntry& entry);
    std::optional<std::string> resolveBackupNoteId(const BackupEntry& entry,
                                                   const std::vector<BridgeNote>& notes);
    // The client's listing of the backup and manifest notes, taken once and
    // kept until this service writes through the client: an operation over
    // many entries lists the notes once, not once per entry.
    const std::vector<BridgeNote>& listedNotes();
    VaultBackupWriteResult createNote(std::string_view title, std::string_view content);
    VaultBackupWriteResult updateNote(std::string_view note, const std::optional<std::string_view>& content,
                                      const std::optional<std::string>& folderPath);
    VaultBackupWriteResult deleteNote(std::string_view note);
    // Now, in whole seconds, as the manifest stores dates.
    platform::Date currentTime() const;
    // The note to read or delete for an entry: its id, else the resolved
    // one, else its title.
    std::string noteReference(const BackupEntry& entry);
    void saveManifestToSource(const Manifest& manifest, const std::string& query);
    Manifest manifestHolding(const BackupEntry& entry);
    void saveManifestHolding(const Manifest& manifest, const BackupEntry& entry);
    enum class Answer { existence, preview, handOut };
    std::vector<WorkspaceRestoreResult::File> restorableFiles(const std::vector<std::string>& paths,
                                                              Answer answer);
    Manifest emptyManifest() const;

    VaultBackupClient& bridgeClient_;
    const platform::Clock& dateProvider_;
    bool didAttemptLegacyManifestMigration_ = false;
    std::optional<std::vector<BridgeNote>> listedNotes_;
    std::string currentMachineId_;
    std::string currentHostname_;
};

std::string_view rawValue(VaultBackupService::BackupKind kind) noexcept;
std::string_view rawValue(VaultBackupService::BackupSlot slot) noexcept;

} // namespace quorvel
