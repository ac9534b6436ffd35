/*
 * Keeps copies of files as notes reached through a bridge client and records the copies in a
 * manifest that is itself a note. Creating a backup loads the manifest, writes the content note,
 * saves the manifest and then drops the copies it replaces. Restoring picks one entry per path,
 * reads its note and may put plain values back from a baseline copy. The first manifest load of an
 * instance also merges older manifests into the current one. A cached note listing is shared by
 * the lookups and discarded before a create, update or delete. The last part builds a redacted
 * line diff for previews.
 */
#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include "KeysteadData/Vault/VaultBackupManifests.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

namespace quorvel {

namespace text = platform::text;
using platform::Date;
using Entry = VaultBackupService::BackupEntry;
using Manifest = VaultBackupService::Manifest;

namespace {

constexpr std::string_view kLocalSuffix = ".local";

// Exact, case-sensitive inverse of rawValue, so a new kind has to be added in both places. An
// unknown text gives no value, which fromStored turns into an error.
std::optional<VaultBackupService::BackupKind> kindFromRawValue(std::string_view text) {
    if (text == "scrape") {
        return VaultBackupService::BackupKind::scrape;
    }
    if (text == "sshAdoption") {
        return VaultBackupService::BackupKind::sshAdoption;
    }
    return std::nullopt;
}

std::optional<VaultBackupService::BackupSlot> slotFromRawValue(std::string_view text) {
    if (text == "baseline") {
        return VaultBackupService::BackupSlot::baseline;
    }
    if (text == "latest") {
        return VaultBackupService::BackupSlot::latest;
    }
    return std::nullopt;
}

// One entry with an unknown kind or slot throws, and with it the decoding of the whole manifest
// fails. When both are unknown the error names "kind". The last member, the source manifest query,
// is not part of the stored form; decodeManifest fills it in afterwards.
Entry fromStored(BackupManifestEntry stored) {
    const auto kind = kindFromRawValue(stored.kind);
    const auto slot = slotFromRawValue(stored.slot);
    if (!kind || !slot) {
        throw platform::json::JsonError(!kind ? "kind" : "slot", "unknown value");
    }
    return {std::move(stored.id),
            std::move(stored.originalPath),
            std::move(stored.folderPath),
            std::move(stored.backupNoteId),
            std::move(stored.backupNoteName),
            stored.timestamp,
            std::move(stored.description),
            *kind,
            *slot,
            std::move(stored.fileHash),
            stored.isRestored,
            std::move(stored.hostname),
            std::move(stored.machineId),
            std::nullopt};
}

// The source manifest query is left out on purpose of the format: it tells where an entry was read
// from, and is set anew at each decode.
BackupManifestEntry toStored(const Entry& entry) {
    return {entry.id,
            entry.originalPath,
            entry.folderPath,
            entry.backupNoteId,
            entry.backupNoteName,
            entry.timestamp,
            entry.description,
            std::string(rawValue(entry.kind)),
            std::string(rawValue(entry.slot)),
            entry.fileHash,
            entry.isRestored,
            entry.hostname,
            entry.machineId};
}

std::optional<std::string> normalizedFolder(const std::optional<std::string>& path) {
    return VaultFolderPath::normalized(path ? std::optional<std::string_view>(*path) : std::nullopt);
}

// Blanks and tabs: Unicode space separators and U+0009.
bool isSpace(char32_t scalar) {
    // The line and paragraph separators U+2028 and U+2029 share the separator category with the
    // blanks, so they are excluded by hand and count as content here.
    return scalar == U'\t' || (text::generalCategory(scalar) == text::GeneralCategory::separator &&
                               scalar != U'\u2028' && scalar != U'\u2029');
}

// Works by scalar rather than by byte, so a multi-byte blank such as U+00A0 is cut whole. Blanks
// between content stay, because the end moves on with each non-blank scalar. The result is a view
// into the argument and must not outlive it; a line of blanks alone gives an empty view.
std::string_view trimSpaces(std::string_view line) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seenContent = false;
    for (std::size_t offset = 0; offset < line.size();) {
        const auto [scalar, length] = text::decodeScalar(line, offset);
        if (!isSpace(scalar)) {
            if (!seenContent) {
                begin = offset;
                seenContent = true;
            }
            end = offset + length;
        }
        offset += length;
    }
    return seenContent ? line.substr(begin, end - begin) : std::string_view();
}

// Keeps the empty piece after a final line feed: "a\nb\n" gives "a", "b" and "". Joining the
// pieces with '\n' therefore yields the input byte for byte, which revertMigratedContent relies
// on. A carriage return stays at the end of its piece.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// An empty name means the current user. For a name without a passwd entry the result is empty, and
// standardizedPath then leaves the tilde unexpanded.
std::string homeOf(std::string_view user) {
    if (user.empty()) {
        return platform::paths::homeDirectory().string();
    }
    const std::string name(user);
    if (const passwd* entry = ::getpwnam(name.c_str()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

} // namespace

// Whatever is not scrape is written as "sshAdoption", so a third kind needs its own case here or
// it would be stored under the wrong name. The slot version below works the same way with
// "latest".
std::string_view rawValue(VaultBackupService::BackupKind kind) noexcept {
    return kind == VaultBackupService::BackupKind::scrape ? "scrape" : "sshAdoption";
}

std::string_view rawValue(VaultBackupService::BackupSlot slot) noexcept {
    return slot == VaultBackupService::BackupSlot::baseline ? "baseline" : "latest";
}

// MARK: entries

std::string Entry::displayHost() const {
    // "studio.local" is shown as "studio"; the suffix match is case-sensitive. Without a hostname,
    // a machine id alone decides which of the two placeholders is returned. backupsForMachine
    // matches against this result, so a change here also changes which entries a hostname finds.
    if (hostname && !hostname->empty()) {
        std::string_view host = *hostname;
        if (host.ends_with(kLocalSuffix)) {
            host.remove_suffix(kLocalSuffix.size());
        }
        return std::string(host);
    }
    return machineId ? "unknown machine" : "legacy backup";
}

std::string Entry::notePath() const {
    if (folderPath && !folderPath->empty()) {
        return *folderPath + "/" + backupNoteName;
    }
    return backupNoteName;
}

// Returns a changed copy and leaves this entry alone. Without a new note id the old one is kept,
// while the source query is replaced even by none, so later changes to the entry go to the
// manifest named here.
Entry Entry::movedToFolder(std::string folder, std::optional<std::string> noteId,
                           std::optional<std::string> sourceQuery) const {
    Entry moved = *this;
    moved.folderPath = std::move(folder);
    if (noteId) {
        moved.backupNoteId = std::move(noteId);
    }
    moved.sourceManifestQuery = std::move(sourceQuery);
    return moved;
}

// MARK: construction

VaultBackupService::VaultBackupService(VaultBackupClient& client, const platform::Clock& now,
                                       std::string currentMachineId, std::string currentHostname)
    : bridgeClient_(client), dateProvider_(now), currentMachineId_(std::move(currentMachineId)),
      currentHostname_(std::move(currentHostname)) {}

// Whole seconds matter to backupTimestamp, which copies the digits of the formatted time one after
// another.
Date VaultBackupService::currentTime() const {
    return platform::floorToWholeSeconds(dateProvider_.now());
}

Manifest VaultBackupService::emptyManifest() const {
    return {"1.0", currentTime(), {}};
}

// MARK: creating backups

Entry VaultBackupService::createBackup(std::string_view path, std::string_view content,
                                       std::string_view description, BackupKind kind) {
    // Entries are matched by path text, so the path is brought to one form first:
    // "/srv/app/../.env" and "/srv/.env" then share their baseline and latest copies.
    const std::string standardized = standardizedPath(path);
    Manifest manifest = loadManifest();
    std::vector<Entry> existing;
    // uniqueEntriesById returns copies, so moving entries out of its result leaves the manifest,
    // which is saved further down, intact.
    for (auto& entry : uniqueEntriesById(manifest.backups)) {
        if (entry.originalPath == standardized && entry.isFromMachine(currentMachineId_)) {
            existing.push_back(std::move(entry));
        }
    }

    BackupSlot slot = BackupSlot::latest;
    std::vector<Entry> superseded;
    // An adoption replaces all earlier copies of the path on this machine, the scrape baseline
    // included, and goes to the latest slot. The next scrape then finds no baseline and becomes
    // one.
    if (kind == BackupKind::sshAdoption) {
        superseded = existing;
    } else {
        const bool hasBaseline = std::ranges::any_of(existing, [](const Entry& entry) {
            return entry.kind == BackupKind::scrape && entry.slot == BackupSlot::baseline;
        });
        // The first scrape of a path becomes the baseline and later ones go to latest, replacing
        // just the scrape copies in latest. Three scrapes in a row leave the first as baseline and
        // the third as latest; the second is superseded.
        slot = hasBaseline ? BackupSlot::latest : BackupSlot::baseline;
        std::ranges::copy_if(existing, std::back_inserter(superseded), [](const Entry& entry) {
            return entry.kind == BackupKind::scrape && entry.slot == BackupSlot::latest;
        });
    }

    const Date time = currentTime();
    // For "/srv/app/.env" the title is the prefix followed by ".env_20250301_093005". It holds the
    // file name without its directory, so files of the same name backed up in the same second
    // share a title; the note id stored in the entry tells them apart.
    const std::string title = std::string(backupNotePrefix) +
                              std::filesystem::path(standardized).filename().string() + "_" +
                              backupTimestamp(time);
    const std::string hash = fileHash(content);
    // The note is written before the manifest because the entry needs the id of the new note. The
    // older copies are touched after both writes, so a failure up to the save leaves them in
    // place.
    const auto created = createNote(title, content);

    Entry entry{platform::Uuid::random().uppercaseString(),
                standardized,
                std::string(backupFolderPath),
                created.id,
                title,
                time,
                std::string(description),
                kind,
                slot,
                hash,
                false,
                currentHostname_,
                currentMachineId_,
                std::nullopt};
    manifest.backups.push_back(entry);
    manifest.lastUpdated = currentTime();
    try {
        saveManifest(manifest);
    } catch (const std::exception&) {
        // No note without its entry: the caller sees the save's failure.
        try {
            deleteNote(created.id);
        } catch (const std::exception&) {
        }
        // Rethrows the failure of the save, not one from the cleanup, which the inner handler
        // swallowed.
        throw;
    }

    // Cleanup is best effort, since the new backup is already recorded. An entry is dropped once
    // its note is deleted or reported missing. After another failure the entry stays in the
    // manifest, so the note can still be found and a later backup of the path can supersede it
    // again.
    for (const auto& copy : superseded) {
        bool gone = false;
        try {
            deleteNote(noteReference(copy));
            gone = true;
        } catch (const std::exception& failure) {
            gone = reportsNotFound(failure);
        }
        if (gone) {
            try {
                // Passes false because the manifest also holds the entry just saved, so the
                // manifest note has to be kept.
                removeManifestEntry(copy, false);
            } catch (const std::exception&) {
                // The new backup stands; the old entry is dropped next time.
            }
        }
    }
    return entry;
}

Entry VaultBackupService::backupFile(std::string_view path, std::string_view content,
                                     std::string_view description, BackupKind kind) {
    const std::string standardized = standardizedPath(path);
    // Checks that this process can read the file at that path; the content itself comes from the
    // caller and is not compared with the file. The path is standardized first so that the check
    // and the entry mean the same file.
    if (::access(standardized.c_str(), R_OK) != 0) {
        throw BackupError::fileNotReadable(standardized);
    }
    return createBackup(standardized, content, description, kind);
}

// MARK: restoring

std::vector<WorkspaceRestoreResult::File>
VaultBackupService::lookupRestorableFiles(const std::vector<std::string>& paths, bool includeContent) {
    return restorableFiles(paths, includeContent ? Answer::handOut : Answer::existence);
}

std::vector<WorkspaceRestoreResult::File>
VaultBackupService::previewRestorableFiles(const std::vector<std::string>& paths) {
    return restorableFiles(paths, Answer::preview);
}

// Gives one result per requested path, in the order asked, from a single manifest load. The paths
// are compared as given with the stored standardized ones, so "~/.env" does not match an entry
// stored under the full home path.
std::vector<WorkspaceRestoreResult::File>
VaultBackupService::restorableFiles(const std::vector<std::string>& paths, Answer answer) {
    const auto entries = backupsForMachine(std::nullopt);
    std::vector<WorkspaceRestoreResult::File> files;
    files.reserve(paths.size());
    for (const auto& path : paths) {
        std::vector<Entry> ofPath;
        std::ranges::copy_if(entries, std::back_inserter(ofPath),
                             [&](const Entry& entry) { return entry.originalPath == path; });
        // The note is read even when just existence is asked for, so a path counts as restorable
        // when a backup note could be read, not merely because an entry is listed.
        auto chosen = chooseRestorableBackup(ofPath);
        WorkspaceRestoreResult::File file{path, chosen.has_value(), std::nullopt};
        if (chosen && answer == Answer::handOut) {
            file.content = std::move(chosen->text);
        } else if (chosen && answer == Answer::preview) {
            std::error_code error;
            // When the current file can't be read within the limit, it is treated as empty and the
            // preview shows the backup's lines as added. The error code is not looked at further.
            const auto current = platform::files::readBoundedFile(path, currentFileLimit, error);
            file.changes =
                restorePreviewDiff(path, chosen->entry.notePath(),
                                   current ? current->view() : std::string_view(), chosen->text.view());
        }
        files.push_back(std::move(file));
    }
    return files;
}

// Tries candidates in order of preference until one has a readable note. If a latest copy contains
// vault references, they are swapped back to plain lines with the help of a baseline. A failure
// that does not mean "not found" is passed on, so a lost connection isn't taken for a missing
// backup.
std::optional<VaultBackupService::ChosenBackup>
VaultBackupService::chooseRestorableBackup(const std::vector<Entry>& entries) {
    std::vector<Entry> candidates;
    std::ranges::copy_if(entries, std::back_inserter(candidates),
                         [](const Entry& entry) { return !entry.isRestored; });
    while (true) {
        const auto chosen = preferredRestoreEntry(candidates);
        if (!chosen) {
            return std::nullopt;
        }
        auto content = readBackupContentIfPresent(*chosen);
        if (!content) {
            // Removing the entry whose note is gone lets the next round pick another one, and
            // makes the loop end, as the list shrinks with each pass.
            std::erase_if(candidates, [&](const Entry& entry) { return entry.id == chosen->id; });
            continue;
        }
        // A baseline is handed out as it is. So is a latest copy without the reference marker, as
        // there is nothing in it to revert.
        if (chosen->slot != BackupSlot::latest ||
            !text::localizedCaseInsensitiveContains(content->view(), vaultReferenceMarker)) {
            return ChosenBackup{*chosen, std::move(*content)};
        }
        std::vector<Entry> baselines;
        // Searches the full list rather than the remaining candidates, so a baseline already
        // marked as restored can still supply the plain values.
        std::ranges::copy_if(entries, std::back_inserter(baselines), [](const Entry& entry) {
            return entry.kind == BackupKind::scrape && entry.slot == BackupSlot::baseline;
        });
        // Oldest first, so the earliest baseline whose note can be read supplies the values.
        sortEntriesByTimestamp(baselines, false);
        for (const auto& baseline : baselines) {
            std::optional<VaultBackupNoteResult> note;
            try {
                note = bridgeClient_.readNote(noteReference(baseline));
            } catch (const std::exception& failure) {
                if (!reportsNotFound(failure)) {
                    throw;
                }
                continue;
            }
            std::string reverted = revertMigratedContent(content->view(), note->content.view());
            // The result names the latest entry although part of its text comes from the baseline.
            // The plain string is wiped as soon as its text has been passed to SecretBytes.
            ChosenBackup result{*chosen, platform::SecretBytes(reverted)};
            platform::secureWipe(reverted);
            return result;
        }
        // No baseline note could be read, so the copy is handed out with its references still in
        // it.
        return ChosenBackup{*chosen, std::move(*content)};
    }
}

std::optional<Entry> VaultBackupService::preferredRestoreEntry(const std::vector<Entry>& entries) {
    std::vector<Entry> pool;
    // Slot comes before age: a latest copy from 09:00 is preferred to a baseline from 10:00. Other
    // entries are considered only when no latest copy is among them. With equal timestamps the
    // entry listed first wins, because the sort is stable.
    std::ranges::copy_if(entries, std::back_inserter(pool),
                         [](const Entry& entry) { return entry.slot == BackupSlot::latest; });
    if (pool.empty()) {
        pool = entries;
    }
    sortEntriesByTimestamp(pool, true);
    if (pool.empty()) {
        return std::nullopt;
    }
    return pool.front();
}

std::optional<platform::SecretBytes> VaultBackupService::readBackupContentIfPresent(const Entry& entry) {
    try {
        return readBackupContent(entry);
    } catch (const std::exception& failure) {
        if (!reportsNotFound(failure)) {
            throw;
        }
        return std::nullopt;
    }
}

// MARK: lookup

std::vector<Entry> VaultBackupService::backupsForMachine(const std::optional<std::string>& hostname) {
    std::vector<Entry> kept;
    // Without a hostname, the entries of the current machine are selected. A hostname is compared
    // with displayHost in lower case: "Studio" finds entries stored as "studio.local", and "legacy
    // backup" finds those with neither host nor machine id.
    const auto wanted = hostname ? std::optional(text::lowercased(*hostname)) : std::nullopt;
    for (auto& entry : uniqueEntriesById(loadManifest().backups)) {
        const bool selected = wanted ? text::lowercased(entry.displayHost()) == *wanted
                                     : entry.isFromMachine(currentMachineId_);
        if (selected) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

platform::SecretBytes VaultBackupService::readBackupContent(const Entry& entry) {
    return std::move(bridgeClient_.readNote(noteReference(entry)).content);
}

// Goes from the most to the least precise reference: the stored id, then an id found through the
// listing by title and folder, then the bare title. The listing is requested only for entries
// without an id.
std::string VaultBackupService::noteReference(const Entry& entry) {
    if (entry.backupNoteId) {
        return *entry.backupNoteId;
    }
    return resolveBackupNoteId(entry).value_or(entry.backupNoteName);
}

// MARK: manifest loading

Manifest VaultBackupService::loadManifest() {
    auto current = loadCurrentManifest();
    if (didAttemptLegacyManifestMigration_) {
        return std::move(current.manifest);
    }
    // Set before the attempt, so an instance tries the merge once, even if listing the notes fails
    // or an older manifest can't be read.
    didAttemptLegacyManifestMigration_ = true;
    return consolidateLegacyManifests(current.manifest, std::move(current.listed));
}

VaultBackupService::CurrentManifest VaultBackupService::loadCurrentManifest() {
    const std::string title = currentManifestTitle();
    std::optional<VaultBackupNoteResult> note;
    try {
        // Reading by title needs no listing and is the usual way. Only a "not found" leads to the
        // slower search below; another failure has to reach the caller, or an existing manifest
        // would be taken for an empty one and overwritten at the next save.
        note = bridgeClient_.readNote(title);
    } catch (const std::exception& failure) {
        if (!reportsNotFound(failure)) {
            throw;
        }
    }
    if (note) {
        return {decodeManifest(note->content.view(), std::string(backupFolderPath), title), std::nullopt};
    }
    auto listed = listedNotes();
    auto found = findManifestNote(title, listed);
    // Hands the listing on to the caller, so that the merge of older manifests does not have to
    // ask for it again.
    return {found ? std::move(*found) : emptyManifest(), std::move(listed)};
}

std::optional<Manifest> VaultBackupService::findManifestNote(const std::string& title,
                                                             const std::vector<BridgeNote>& notes) {
    const auto folder = normalizedFolder(std::string(backupFolderPath));
    std::vector<const BridgeNote*> matches;
    for (const auto& note : notes) {
        if (note.title == title && normalizedFolder(note.common.folderPath) == folder) {
            matches.push_back(&note);
        }
    }
    // Two notes with the same title and folder leave open which one is the manifest, so neither is
    // used, just as when there is none.
    if (matches.size() != 1) {
        return std::nullopt;
    }
    const std::string id = matches.front()->id.uppercaseString();
    const auto read = bridgeClient_.readNote(id);
    return decodeManifest(read.content.view(), std::string(backupFolderPath), id);
}

Manifest VaultBackupService::decodeManifest(std::string_view content,
                                            const std::optional<std::string>& folderPath,
                                            const std::string& sourceQuery) {
    auto stored = BackupManifest::decode(content);
    const auto folder = normalizedFolder(folderPath);
    Manifest manifest{std::move(stored.version), stored.lastUpdated, {}};
    for (auto& storedEntry : stored.backups) {
        Entry entry = fromStored(std::move(storedEntry));
        // Entries stored without a folder get the folder of the manifest they came from.
        // resolveBackupNoteId compares this folder to choose among notes with the same title.
        if (!entry.folderPath && folder) {
            entry.folderPath = folder;
        }
        // Remembers the manifest note the entry came from, so that manifestHolding and
        // saveManifestHolding later read and write that same note.
        entry.sourceManifestQuery = sourceQuery;
        manifest.backups.push_back(std::move(entry));
    }
    return manifest;
}

std::string VaultBackupService::encodeManifest(const Manifest& manifest) {
    BackupManifest stored;
    stored.version = manifest.version;
    stored.lastUpdated = manifest.lastUpdated;
    for (const auto& entry : manifest.backups) {
        stored.backups.push_back(toStored(entry));
    }
    return stored.encoded();
}

// Turns a missing note into no value, which manifestHolding replaces with an empty manifest. Other
// failures pass through.
std::optional<Manifest> VaultBackupService::readManifest(const std::string& query,
                                                         const std::optional<std::string>& folderPath) {
    try {
        const auto note = bridgeClient_.readNote(query);
        return decodeManifest(note.content.view(), folderPath, query);
    } catch (const std::exception& failure) {
        if (!reportsNotFound(failure)) {
            throw;
        }
        return std::nullopt;
    }
}

// Copies entries from older manifest notes into the current manifest, saves it, and then moves the
// backup notes into the backup folder. The older manifest notes are neither changed nor deleted
// here. If the listing or the save fails, the manifest passed in is returned unmerged.
Manifest VaultBackupService::consolidateLegacyManifests(const Manifest& manifest,
                                                        std::optional<std::vector<BridgeNote>> notes) {
    if (!notes) {
        try {
            notes = listedNotes();
        } catch (const std::exception&) {
            return manifest;
        }
    }
    const std::string currentTitle = currentManifestTitle();
    const auto backupFolder = normalizedFolder(std::string(backupFolderPath));
    const std::string legacyPrefix = std::string(baseManifestNoteName) + "__";
    // These pointers refer to the local copy of the listing. The save and the moves below discard
    // the cached listing, which would leave pointers into the cache dangling.
    std::vector<const BridgeNote*> legacy;
    for (const auto& note : *notes) {
        const bool manifestTitle = note.title == baseManifestNoteName || note.title.starts_with(legacyPrefix);
        // The current title itself starts with the legacy prefix, so title and folder must both
        // match for a note to count as current. A note with the current title in another folder is
        // treated as an older manifest.
        const bool isCurrent =
            note.title == currentTitle && normalizedFolder(note.common.folderPath) == backupFolder;
        if (manifestTitle && !isCurrent) {
            legacy.push_back(&note);
        }
    }
    if (legacy.empty()) {
        return manifest;
    }

    Manifest merged = manifest;
    std::set<std::string> known;
    for (const auto& entry : merged.backups) {
        known.insert(entry.id);
    }
    std::set<std::string> notesToMove;
    bool changed = false;
    for (const auto* note : legacy) {
        const std::string id = note->id.uppercaseString();
        std::optional<Manifest> older;
        try {
            const auto read = bridgeClient_.readNote(id);
            older = decodeManifest(read.content.view(), note->common.folderPath, id);
        } catch (const std::exception& failure) {
            if (!reportsNotFound(failure)) {
                throw;
            }
            continue;
        }
        for (const auto& entry : older->backups) {
            // The first entry with an id wins: the current manifest comes before the older ones,
            // and those follow in listing order. With ids {1, 2} known and an older manifest
            // holding {2, 3}, just 3 is added.
            if (!known.insert(entry.id).second) {
                continue;
            }
            // Fixes the id while the entry still carries its old folder. After movedToFolder the
            // folder no longer matches where the note lies, and the search by title and folder
            // could miss it.
            auto noteId = entry.backupNoteId ? entry.backupNoteId : resolveBackupNoteId(entry, *notes);
            if (noteId) {
                notesToMove.insert(*noteId);
            }
            merged.backups.push_back(
                entry.movedToFolder(std::string(backupFolderPath), noteId, currentTitle));
            changed = true;
        }
    }
    if (!changed) {
        return manifest;
    }
    merged.lastUpdated = currentTime();
    try {
        // Saved before a note is moved. If the save fails, the notes still lie where the older
        // manifests say they are.
        saveManifest(merged);
    } catch (const std::exception&) {
        return manifest;
    }
    for (const auto& noteId : notesToMove) {
        try {
            updateNote(noteId, std::nullopt, std::string(backupFolderPath));
        } catch (const std::exception&) {
            // A note left where it was is still found by its id.
        }
    }
    return merged;
}

std::optional<std::string> VaultBackupService::resolveBackupNoteId(const Entry& entry) {
    // A listing that fails counts as no match, so noteReference can fall back to the title.
    try {
        return resolveBackupNoteId(entry, listedNotes());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Fetches the listing once and keeps it until createNote, updateNote or deleteNote discards it.
// The returned reference ends with that, so callers copy the vector or finish with it before they
// write.
const std::vector<BridgeNote>& VaultBackupService::listedNotes() {
    if (!listedNotes_) {
        listedNotes_ = bridgeClient_.listNotes();
    }
    return *listedNotes_;
}

VaultBackupWriteResult VaultBackupService::createNote(std::string_view title, std::string_view content) {
    // Whatever the client did, the listing taken before may be out of date.
    listedNotes_.reset();
    return bridgeClient_.createNote(title, content, false, std::string(backupFolderPath));
}

VaultBackupWriteResult VaultBackupService::updateNote(std::string_view note,
                                                      const std::optional<std::string_view>& content,
                                                      const std::optional<std::string>& folderPath) {
    listedNotes_.reset();
    return bridgeClient_.updateNote(note, std::nullopt, content, std::nullopt, folderPath);
}

VaultBackupWriteResult VaultBackupService::deleteNote(std::string_view note) {
    listedNotes_.reset();
    return bridgeClient_.deleteNote(note);
}

std::optional<std::string> VaultBackupService::resolveBackupNoteId(const Entry& entry,
                                                                   const std::vector<BridgeNote>& notes) {
    std::vector<const BridgeNote*> candidates;
    for (const auto& note : notes) {
        if (note.title == entry.backupNoteName) {
            candidates.push_back(&note);
        }
    }
    // A note in the entry's own folder is preferred. If none is there, a title found exactly once
    // is accepted from another folder, as the note may have been moved; with several such notes
    // the choice would be a guess and nothing is returned.
    const auto folder = normalizedFolder(entry.folderPath);
    for (const auto* note : candidates) {
        if (normalizedFolder(note->common.folderPath) == folder) {
            return note->id.uppercaseString();
        }
    }
    if (candidates.size() == 1) {
        return candidates.front()->id.uppercaseString();
    }
    return std::nullopt;
}

// MARK: manifest saving

void VaultBackupService::saveManifest(const Manifest& manifest) {
    const std::string title = currentManifestTitle();
    const std::string content = encodeManifest(manifest);
    // Updates first and creates the note only when the update reports "not found", so the first
    // save needs no separate existence check. After another failure no second manifest is created.
    try {
        updateNote(title, content, std::string(backupFolderPath));
        return;
    } catch (const std::exception& failure) {
        if (!reportsNotFound(failure)) {
            throw;
        }
    }
    createNote(title, content);
}

// Writes back to the note the entry was read from. Unlike saveManifest it names no folder and does
// not create a missing note; the failure goes to the caller.
void VaultBackupService::saveManifestToSource(const Manifest& manifest, const std::string& query) {
    updateNote(query, encodeManifest(manifest), std::nullopt);
}

Manifest VaultBackupService::manifestHolding(const Entry& entry) {
    if (entry.sourceManifestQuery) {
        return readManifest(*entry.sourceManifestQuery, entry.folderPath).value_or(emptyManifest());
    }
    return loadManifest();
}

void VaultBackupService::saveManifestHolding(const Manifest& manifest, const Entry& entry) {
    if (entry.sourceManifestQuery) {
        saveManifestToSource(manifest, *entry.sourceManifestQuery);
    } else {
        saveManifest(manifest);
    }
}

// Reads the manifest again instead of taking the caller's copy, so entries saved in the meantime
// survive. Every entry with the id is removed, duplicates included. With deleteWhenEmpty set, a
// manifest left without entries is deleted as a note instead of being saved empty.
void VaultBackupService::removeManifestEntry(const Entry& entry, bool deleteWhenEmpty) {
    Manifest manifest = manifestHolding(entry);
    std::erase_if(manifest.backups, [&](const Entry& candidate) { return candidate.id == entry.id; });
    manifest.lastUpdated = currentTime();
    if (!deleteWhenEmpty || !manifest.backups.empty()) {
        saveManifestHolding(manifest, entry);
        return;
    }
    deleteNote(entry.sourceManifestQuery.value_or(currentManifestTitle()));
}

// MARK: pure helpers

std::string VaultBackupService::currentManifestTitle() {
    return std::string(baseManifestNoteName) + "__" + folderSlug(backupFolderPath);
}

// Letters, marks and numbers are kept, and a run of other characters becomes one underscore: "My
// Folder (2)" turns into "My_Folder_2_" and, trimmed and lowercased, "my_folder_2". A name without
// a usable character gives "folder". The slug is part of the manifest title, so a changed rule
// would make existing manifests look like older ones.
std::string VaultBackupService::folderSlug(std::string_view name) {
    std::string slug;
    for (std::size_t offset = 0; offset < name.size();) {
        const auto [scalar, length] = text::decodeScalar(name, offset);
        const auto category = text::generalCategory(scalar);
        const bool alphanumeric = category == text::GeneralCategory::letter ||
                                  category == text::GeneralCategory::mark ||
                                  category == text::GeneralCategory::number;
        if (alphanumeric) {
            slug.append(name.substr(offset, length));
        } else if (!slug.ends_with('_')) {
            slug.push_back('_');
        }
        offset += length;
    }
    const auto first = slug.find_first_not_of('_');
    if (first == std::string::npos) {
        return "folder";
    }
    slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
    return text::lowercased(slug);
}

std::string VaultBackupService::fileHash(std::string_view content) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto digest = platform::crypto::sha256(platform::crypto::bytesOf(content));
    std::string hex;
    // Uses the first 8 of the 32 digest bytes, two digits each, which gives 16 characters. The
    // high half of a byte comes first: 0xa3 becomes "a3".
    for (std::size_t index = 0; index < 8; ++index) {
        hex.push_back(kDigits[digest[index] >> 4]);
        hex.push_back(kDigits[digest[index] & 0x0f]);
    }
    return hex;
}

std::string VaultBackupService::backupTimestamp(Date date) {
    // "2025-03-01T09:30:05Z" -> "20250301_093005"
    const std::string iso = platform::formatISO8601(date);
    std::string stamp;
    for (const char character : iso) {
        if (character == 'T') {
            stamp.push_back('_');
        } else if (character >= '0' && character <= '9') {
            stamp.push_back(character);
        }
    }
    return stamp;
}

// Works on the text alone: symbolic links are not resolved and the path need not exist.
// "/a/./b/../c//" becomes "/a/c".
std::string VaultBackupService::standardizedPath(std::string_view path) {
    std::string expanded(path);
    if (expanded.starts_with('~')) {
        const auto slash = expanded.find('/');
        const std::string home = homeOf(
            std::string_view(expanded).substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
        if (!home.empty()) {
            expanded = home + (slash == std::string::npos ? "" : expanded.substr(slash));
        }
    }
    if (!expanded.starts_with('/')) {
        expanded = std::filesystem::current_path().string() + "/" + expanded;
    }
    // The parts are views into the expanded text, which must not change until they are joined
    // again.
    std::vector<std::string_view> parts;
    std::string_view rest = expanded;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../x" gives "/x".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string standardized;
    for (const auto part : parts) {
        standardized += "/";
        standardized += part;
    }
    return standardized.empty() ? "/" : standardized;
}

void VaultBackupService::sortEntriesByTimestamp(std::vector<Entry>& entries, bool newestFirst) {
    // Stable, so entries with the same second keep their order in both directions.
    std::ranges::stable_sort(entries, [newestFirst](const Entry& a, const Entry& b) {
        return newestFirst ? a.timestamp > b.timestamp : a.timestamp < b.timestamp;
    });
}

std::vector<Entry> VaultBackupService::uniqueEntriesById(const std::vector<Entry>& entries) {
    std::vector<Entry> unique;
    std::map<std::string, std::size_t> positions;
    for (const auto& entry : entries) {
        if (const auto found = positions.find(entry.id); found != positions.end()) {
            // The last entry with an id wins but takes the place of the first: A1, B, A2 becomes
            // A2, B.
            unique[found->second] = entry;
        } else {
            positions.emplace(entry.id, unique.size());
            unique.push_back(entry);
        }
    }
    return unique;
}

// Reads one line of an environment file: export API_KEY="abc" gives the key API_KEY and no
// reference. Comment lines, lines without '=' and lines with an empty key give no value. The views
// point into the local trimmed text, so the key is copied into the result.
std::optional<VaultBackupService::Assignment> VaultBackupService::parseAssignment(std::string_view line) {
    const std::string trimmed = text::trimWhitespace(line);
    if (trimmed.starts_with('#')) {
        return std::nullopt;
    }
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    std::string_view key = trimSpaces(std::string_view(trimmed).substr(0, equals));
    // The word must be followed by a blank, so a variable called "exported" keeps its full name.
    // Cutting 6 characters leaves that blank for trimSpaces to remove.
    if (key.starts_with("export ") || key.starts_with("export\t")) {
        key = trimSpaces(key.substr(6));
    }
    if (key.empty()) {
        return std::nullopt;
    }
    std::string_view value = trimSpaces(std::string_view(trimmed).substr(equals + 1));
    // Strips quote characters of both sorts from both ends without checking that they pair up. The
    // value serves just for the marker test; revertMigratedContent copies whole lines.
    const auto first = value.find_first_not_of("\"'");
    value = first == std::string_view::npos ? std::string_view()
                                            : value.substr(first, value.find_last_not_of("\"'") - first + 1);
    return Assignment{std::string(key), text::lowercased(value).starts_with(vaultReferenceMarker)};
}

// Puts plain lines back where the migrated text holds references and keeps the rest of the
// migrated text. With "A=1\nB=2" before, and a migrated text in which A is a reference and B=3,
// the result is "A=1\nB=3": the later change to B survives.
std::string VaultBackupService::revertMigratedContent(std::string_view migrated,
                                                      std::string_view preMigration) {
    std::map<std::string, std::string_view> plainLines;
    for (const auto line : splitAtLineFeeds(preMigration)) {
        if (const auto assignment = parseAssignment(line); assignment && !assignment->isReference) {
            // emplace keeps the first plain line if a key occurs twice. The stored views point
            // into the earlier text, which has to stay alive until the lines are joined.
            plainLines.emplace(assignment->key, line);
        }
    }
    std::vector<std::string_view> output;
    for (const auto line : splitAtLineFeeds(migrated)) {
        const auto assignment = parseAssignment(line);
        const auto plain =
            assignment && assignment->isReference ? plainLines.find(assignment->key) : plainLines.end();
        // Lines that are not references stay as they are, and so do references whose key has no
        // plain line in the earlier text.
        if (plain == plainLines.end()) {
            output.push_back(line);
            continue;
        }
        // The migration comment directly above belongs to the reference line, so it goes when the
        // plain line returns. It must name the same key; another comment is kept.
        if (!output.empty() &&
            text::trimWhitespace(output.back()) == std::string(migrationCommentPrefix) + assignment->key) {
            output.pop_back();
        }
        output.push_back(plain->second);
    }
    std::string joined;
    for (std::size_t index = 0; index < output.size(); ++index) {
        if (index > 0) {
            joined.push_back('\n');
        }
        joined.append(output[index]);
    }
    return joined;
}

// MARK: restore preview

namespace {

// Covers LF, VT, FF, CR, NEL and the two Unicode separators. CR and LF are separate breaks, so a
// CRLF pair leaves an empty line between two lines in the preview.
bool isPreviewLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // Unlike isSpace, this takes the whole separator category, so U+2028 and U+2029 count as
    // whitespace here.
    return scalar == U'\t' || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 ||
           text::generalCategory(scalar) == text::GeneralCategory::separator;
}

std::string_view trimWhitespaceAndNewlines(std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seenContent = false;
    for (std::size_t offset = 0; offset < value.size();) {
        const auto [scalar, length] = text::decodeScalar(value, offset);
        if (!isWhitespaceOrNewline(scalar)) {
            if (!seenContent) {
                begin = offset;
                seenContent = true;
            }
            end = offset + length;
        }
        offset += length;
    }
    return seenContent ? value.substr(begin, end - begin) : std::string_view();
}

bool isBase64Run(std::string_view value) {
    // Accepts the URL-safe characters '-' and '_' as well as '+' and '/'. The test for bytes below
    // 0x80 comes first, so the parts of a multi-byte character are turned down whatever the locale
    // says.
    return !value.empty() && std::ranges::all_of(value, [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return (byte < 0x80 && std::isalnum(byte) != 0) ||
               std::string_view("+/=_-").find(character) != std::string_view::npos;
    });
}

// A long unbroken Base64 run, as the body lines of a key are.
bool isLongBase64Line(std::string_view trimmed) {
    // 40 characters are enough and 39 are not. The test looks at the characters alone, so a
    // 40-digit hexadecimal digest is concealed too.
    return isBase64Run(trimmed) && text::graphemeCount(trimmed) >= 40;
}

// Accepts names such as API_KEY2, but not 2KEY, since a number can't come first. Marks count as
// letters so that an accented letter written as two scalars passes.
bool qualifiesAsKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    bool first = true;
    for (std::size_t offset = 0; offset < key.size();) {
        const auto [scalar, length] = text::decodeScalar(key, offset);
        const auto category = text::generalCategory(scalar);
        const bool letter =
            category == text::GeneralCategory::letter || category == text::GeneralCategory::mark;
        const bool allowed =
            scalar == U'_' || letter || (!first && category == text::GeneralCategory::number);
        if (!allowed) {
            return false;
        }
        first = false;
        offset += length;
    }
    return true;
}

enum class LineFate { unchanged, removed, added };

} // namespace

// Drops one empty line at the end, so "a" and "a\n" both give one line, while "a\n\n" gives "a"
// and "". An empty text gives no lines at all.
std::vector<std::string> VaultBackupService::splitLines(std::string_view value) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < value.size();) {
        const auto [scalar, length] = text::decodeScalar(value, offset);
        if (isPreviewLineBreak(scalar)) {
            lines.emplace_back(value.substr(start, offset - start));
            start = offset + length;
        }
        offset += length;
    }
    lines.emplace_back(value.substr(start));
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

bool VaultBackupService::isVaultReferenceValue(std::string_view value) {
    std::string_view trimmed = trimSpaces(value);
    // Both length tests are needed: a single quote character is first and last at once, and
    // removing a pair from it would cut one character twice.
    if (text::graphemeCount(trimmed) >= 2 && trimmed.size() >= 2 &&
        ((trimmed.front() == '"' && trimmed.back() == '"') ||
         (trimmed.front() == '\'' && trimmed.back() == '\''))) {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    if (!trimmed.starts_with(vaultReferenceMarker)) {
        return false;
    }
    // The whole value has to be one reference. With whitespace inside, other text may follow the
    // reference, so the value does not count as one and redactPreviewLine conceals it.
    for (std::size_t offset = 0; offset < trimmed.size();) {
        const auto [scalar, length] = text::decodeScalar(trimmed, offset);
        if (isWhitespaceOrNewline(scalar)) {
            return false;
        }
        offset += length;
    }
    return true;
}

// Replaces the whole text when it looks like key material: a BEGIN or END line, the words "PRIVATE
// KEY" anywhere in it, or a long Base64 run. Other text, blank text included, comes back unchanged
// with its indentation.
std::string VaultBackupService::concealSecretValue(std::string_view value) {
    const std::string_view trimmed = trimWhitespaceAndNewlines(value);
    if (trimmed.empty()) {
        return std::string(value);
    }
    if (trimmed.find("PRIVATE KEY") != std::string_view::npos || trimmed.starts_with("-----BEGIN ") ||
        trimmed.starts_with("-----END ")) {
        return std::string(concealedMarker);
    }
    return isLongBase64Line(trimmed) ? std::string(concealedMarker) : std::string(value);
}

std::string VaultBackupService::redactPreviewLine(std::string_view line) {
    // A key's last Base64 line ends in "=" padding: taken for an assignment
    // it would show most of the key before the marker.
    if (isLongBase64Line(trimWhitespaceAndNewlines(line))) {
        return std::string(concealedMarker);
    }
    // Splits at the first '=', so "export API_KEY=a=b" has the key API_KEY and is shown as "export
    // API_KEY=" followed by the marker. The text before the value is kept as written, and a value
    // that is a single vault reference stays visible.
    if (const auto equals = line.find('='); equals != std::string_view::npos) {
        std::string_view key = trimSpaces(line.substr(0, equals));
        if (key.starts_with("export ")) {
            key = trimSpaces(key.substr(7));
        }
        if (qualifiesAsKey(key)) {
            if (isVaultReferenceValue(line.substr(equals + 1))) {
                return std::string(line);
            }
            return std::string(line.substr(0, equals + 1)) + std::string(concealedMarker);
        }
    }
    if (line.find(vaultReferenceMarker) != std::string_view::npos) {
        return std::string(line);
    }
    return concealSecretValue(line);
}

// Compares the texts line by line through a longest common subsequence and prints the removed and
// added lines, without context lines. The comparison uses the full text and redaction comes at
// output, so a changed secret still shows up as a change.
std::string VaultBackupService::restorePreviewDiff(std::string_view currentLabel,
                                                   std::string_view backupLabel, std::string_view currentText,
                                                   std::string_view backupText) {
    std::vector<std::string> current = splitLines(currentText);
    std::vector<std::string> backup = splitLines(backupText);
    // Compared as canonically equal texts: each line composed once.
    std::vector<std::string> currentKeys;
    std::vector<std::string> backupKeys;
    currentKeys.reserve(current.size());
    backupKeys.reserve(backup.size());
    for (const auto& line : current) {
        currentKeys.push_back(text::nfc(line));
    }
    for (const auto& line : backup) {
        backupKeys.push_back(text::nfc(line));
    }
    std::string out = "--- current " + std::string(currentLabel) + "\n+++ backup " +
                      std::string(backupLabel) + "\n@@ restore preview (secret values redacted) @@";
    // The lines both texts begin and end with are unchanged lines of every
    // longest common subsequence: trimmed, the table covers only the rest.
    std::size_t prefix = 0;
    while (prefix < current.size() && prefix < backup.size() && currentKeys[prefix] == backupKeys[prefix]) {
        ++prefix;
    }
    // Counts just the lines the prefix has not taken. With "a", "a" against "a" the prefix takes
    // one line and the suffix none; otherwise the single backup line would be counted twice and m
    // would wrap around below zero.
    std::size_t suffix = 0;
    while (suffix < current.size() - prefix && suffix < backup.size() - prefix &&
           currentKeys[current.size() - 1 - suffix] == backupKeys[backup.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = current.size() - prefix - suffix;
    const std::size_t m = backup.size() - prefix - suffix;
    // 16,777,216 cells of 4 bytes are 64 MiB. Dividing instead of multiplying keeps the test from
    // overflowing: with 4095 changed lines on each side, 4096 is not above 16,777,216 / 4096 and
    // the table is built; with 4096 on each side it is refused.
    constexpr std::size_t cellLimit = 16'777'216;
    if ((n + 1) > cellLimit / (m + 1)) {
        return out + "\n" + std::string(tooManyLinesLine);
    }
    const std::size_t columns = m + 1;
    // cell(i, j) is the length of the longest common subsequence of the current lines from i on
    // and the backup lines from j on. The extra row and column stay zero and stand for a side with
    // no lines left.
    std::vector<std::uint32_t> table((n + 1) * columns, 0);
    const auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * columns + j]; };
    const auto same = [&](std::size_t i, std::size_t j) {
        return currentKeys[prefix + i] == backupKeys[prefix + j];
    };
    // Filled from the end, because a cell needs its neighbours below, to the right and diagonally
    // below right. The countdown tests before it decrements, so the unsigned index reaches 0
    // without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) = same(i, j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    bool changed = false;
    const auto emit = [&](LineFate fate, const std::string& line) {
        changed = true;
        out += (fate == LineFate::removed ? "\n-" : "\n+") + redactPreviewLine(line);
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n) {
        if (j == m) {
            for (; i < n; ++i) {
                emit(LineFate::removed, current[prefix + i]);
            }
            break;
        }
        if (same(i, j)) {
            ++i;
            ++j;
        } else if (cell(i + 1, j) < cell(i, j + 1)) {
            emit(LineFate::added, backup[prefix + j]);
            ++j;
        } else {
            emit(LineFate::removed, current[prefix + i]);
            ++i;
        }
    }
    // The current lines are used up here, so the rest of the backup is added.
    for (; j < m; ++j) {
        emit(LineFate::added, backup[prefix + j]);
    }
    // Also reached when the texts differ merely in a final line break or in how accented letters
    // are composed, since neither makes a line differ.
    if (!changed) {
        out += "\n" + std::string(noChangesLine);
    }
    return out;
}

} // namespace quorvel
