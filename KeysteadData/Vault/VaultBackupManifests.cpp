// The backup manifest records and the vault repository's reading,
// resolving and consolidation of manifest notes.

#include "KeysteadData/Vault/VaultBackupManifests.hpp"

#include "KeysteadData/Vault/VaultListOrdering.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace json = platform::json;
using platform::Date;
using platform::Uuid;

namespace {

// The two kinds fromJson picks when an entry names none. They are written into the shared notes,
// so a changed text would no longer match the entries already stored.
constexpr std::string_view kScrape = "scrape";
constexpr std::string_view kSSHAdoption = "sshAdoption";

} // namespace

// MARK: records

BackupManifestEntry BackupManifestEntry::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "backup manifest entry");
    BackupManifestEntry entry;
    entry.id = json::requireString(object, "id");
    entry.originalPath = json::requireString(object, "originalPath");
    entry.folderPath = json::optionalString(object, "folderPath");
    entry.backupNoteId = json::optionalString(object, "backupNoteId");
    entry.backupNoteName = json::requireString(object, "backupNoteName");
    entry.timestamp = json::requireISO8601Date(object, "timestamp");
    entry.description = json::requireString(object, "description");
    entry.fileHash = json::requireString(object, "fileHash");
    entry.isRestored = json::requireBool(object, "isRestored");
    entry.hostname = json::optionalString(object, "hostname");
    entry.machineId = json::optionalString(object, "machineId");

    // A description such as "SSH adoption of a key" contains "ssh adopt" whatever its case and
    // gives sshAdoption; "Scraped .env" gives scrape.
    if (auto kind = json::optionalString(object, "kind")) {
        entry.kind = std::move(*kind);
    } else {
        entry.kind = platform::text::localizedCaseInsensitiveContains(entry.description, "ssh adopt")
                         ? kSSHAdoption
                         : kScrape;
    }
    // Has to come after the kind is settled, because the default depends on it. Only a scrape gets
    // "baseline"; an entry with some other kind text and no slot gets "latest".
    if (auto slot = json::optionalString(object, "slot")) {
        entry.slot = std::move(*slot);
    } else {
        entry.slot = entry.kind == kScrape ? "baseline" : "latest";
    }
    return entry;
}

json::Json BackupManifestEntry::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = id;
    object["originalPath"] = originalPath;
    json::putOptional(object, "folderPath", folderPath);
    json::putOptional(object, "backupNoteId", backupNoteId);
    object["backupNoteName"] = backupNoteName;
    object["timestamp"] = json::iso8601Value(timestamp);
    object["description"] = description;
    object["kind"] = kind;
    object["slot"] = slot;
    object["fileHash"] = fileHash;
    object["isRestored"] = isRestored;
    json::putOptional(object, "hostname", hostname);
    json::putOptional(object, "machineId", machineId);
    return object;
}

BackupManifest BackupManifest::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "backup manifest");
    BackupManifest manifest;
    manifest.version = json::requireString(object, "version");
    manifest.lastUpdated = json::requireISO8601Date(object, "lastUpdated");
    manifest.backups = json::readArrayMember(object, "backups", BackupManifestEntry::fromJson);
    return manifest;
}

json::Json BackupManifest::toJson() const {
    json::Json object = json::Json::object();
    object["version"] = version;
    object["lastUpdated"] = json::iso8601Value(lastUpdated);
    json::Json entries = json::Json::array();
    for (const auto& entry : backups) {
        entries.push_back(entry.toJson());
    }
    object["backups"] = std::move(entries);
    return object;
}

std::string BackupManifest::encoded() const {
    // "/" escaped, as the other platforms' encoder writes the shared notes.
    return std::string(json::dumpEscapingSlashes(toJson(), json::Style::pretty).view());
}

BackupManifest BackupManifest::decode(std::string_view text) {
    return fromJson(json::parse(text));
}

// MARK: repository

namespace {

// The constant goes through the same normalisation as the note's path, so that both are compared
// in one form.
bool isInBackupsFolder(const SecureNoteMetadata& note) {
    return VaultRepository::normalizedFolderPath(note.common.folderPath) ==
           VaultRepository::normalizedFolderPath(VaultBackupManifests::kFolder);
}

bool isCurrentManifest(const SecureNoteMetadata& note) {
    return note.title == VaultBackupManifests::kCurrentTitle && isInBackupsFolder(note);
}

// kCurrentTitle itself begins with kTitlePrefix, so without the last test the current manifest
// would be gathered into itself. A note with the current title outside the backups folder does
// count as older.
bool isOlderManifest(const SecureNoteMetadata& note) {
    return (note.title == VaultBackupManifests::kLegacyTitle ||
            note.title.starts_with(VaultBackupManifests::kTitlePrefix)) &&
           !isCurrentManifest(note);
}

} // namespace

// Entries that name no folder take the given one, normalised, in the returned copy only; the
// stored note is not rewritten. Throws when the secret is not a valid manifest.
BackupManifest VaultRepository::readBackupManifest(const Uuid& noteID,
                                                   const std::optional<std::string>& folder) {
    requireMainThread();
    const auto secret = keychain_.readNote(noteID);
    auto manifest = BackupManifest::decode(secret.view());
    const auto normalized = normalizedFolderPath(folder);
    for (auto& entry : manifest.backups) {
        if (!entry.folderPath) {
            entry.folderPath = normalized;
        }
    }
    return manifest;
}

// Tries the stored identifier first, then the note's name within a folder, then the name alone if
// a single note bears it. Gives nothing rather than guess between several notes.
std::optional<Uuid> VaultRepository::resolveBackupNoteID(const BackupManifestEntry& entry,
                                                         const std::optional<std::string>& folder) const {
    if (entry.backupNoteId) {
        const auto id = Uuid::parse(*entry.backupNoteId);
        // An identifier that parses but is no longer listed does not end the search; the name is
        // tried next.
        if (id && std::ranges::find(notes_, *id, &SecureNoteMetadata::id) != notes_.end()) {
            return id;
        }
    }
    std::vector<const SecureNoteMetadata*> candidates;
    for (const auto& note : notes_) {
        if (note.title == entry.backupNoteName) {
            candidates.push_back(&note);
        }
    }
    // The entry's own folder wins; the caller's folder serves only when the entry has none.
    auto lookIn = normalizedFolderPath(entry.folderPath);
    if (!lookIn) {
        lookIn = normalizedFolderPath(folder);
    }
    if (lookIn) {
        // If two notes of the name lie in the folder, the first in list order is taken.
        for (const auto* note : candidates) {
            if (normalizedFolderPath(note->common.folderPath) == lookIn) {
                return note->id();
            }
        }
    }
    // One note named "a" in some other folder is accepted; two such notes are ambiguous and give
    // nothing.
    if (candidates.size() == 1) {
        return candidates.front()->id();
    }
    return std::nullopt;
}

// Appends the entries of older manifests to the current one and moves the backup notes they point
// to into the backups folder. The older manifest notes stay where they are, so a second run finds
// every identifier known and returns false.
bool VaultRepository::migrateBackupManifests(Date now) {
    requireMainThread();
    // Fresh lists, not only a first load: the notes are saved dated now, and
    // from an older list that would undo other processes' later changes.
    refreshIfNeeded(currentTime());
    // One whole-second value then dates the manifest and each note touched.
    now = platform::floorToWholeSeconds(now);

    // Copies, so the reading loop does not depend on where notes_ keeps its elements.
    std::vector<SecureNoteMetadata> older;
    std::ranges::copy_if(notes_, std::back_inserter(older), isOlderManifest);
    if (older.empty()) {
        return false;
    }
    // Left until there is something to gather, and done before an iterator into notes_ is taken.
    ensureReconciledForMutation();

    const auto current = std::ranges::find_if(notes_, isCurrentManifest);
    std::optional<Uuid> currentID;
    BackupManifest manifest;
    manifest.lastUpdated = now;
    if (current != notes_.end()) {
        currentID = current->id();
        manifest = readBackupManifest(*currentID, std::string(VaultBackupManifests::kFolder));
    }

    // Seeded from the current manifest, so its entry wins over an older one of the same
    // identifier; among older manifests the first read wins.
    std::set<std::string> known;
    for (const auto& entry : manifest.backups) {
        known.insert(entry.id);
    }
    std::set<Uuid> notesToMove;
    bool appended = false;
    for (const auto& note : older) {
        // An undecodable older manifest throws here, before the steps below change notes_ or save
        // anything.
        for (auto& entry : readBackupManifest(note.id(), note.common.folderPath).backups) {
            if (!known.insert(entry.id).second) {
                continue;
            }
            // Must run before the entry's folder is overwritten, since the lookup uses it. An
            // entry whose note is not found is still appended, with its folder and identifier
            // unchanged.
            if (const auto backupNote = resolveBackupNoteID(entry, note.common.folderPath)) {
                notesToMove.insert(*backupNote);
                entry.backupNoteId = backupNote->uppercaseString();
                entry.folderPath = std::string(VaultBackupManifests::kFolder);
            }
            manifest.backups.push_back(std::move(entry));
            appended = true;
        }
    }
    if (!appended) {
        return false;
    }

    // A new current note joins notes_ before the loop below, so it is sorted and merged with the
    // others.
    if (!currentID) {
        currentID = Uuid::random();
        notes_.emplace_back(
            *currentID,
            SecureNoteMetadataFields{.title = std::string(VaultBackupManifests::kCurrentTitle),
                                     .common = {.folderPath = std::string(VaultBackupManifests::kFolder),
                                                .createdAt = now,
                                                .modifiedAt = now}});
    }
    manifest.lastUpdated = now;
    const auto encoded = manifest.encoded();
    // If saving the secret throws, no backup note has been moved yet and no metadata merged.
    keychain_.saveNote(platform::crypto::bytesOf(encoded), *currentID);

    for (auto& note : notes_) {
        if (note.id() == *currentID || notesToMove.contains(note.id())) {
            note.common.folderPath = std::string(VaultBackupManifests::kFolder);
            note.common.modifiedAt = now;
        }
    }
    // A new note was added at the end, so the order is restored before the list is stored.
    VaultListOrdering::sortInItemOrder(notes_);
    metadataStore_.mergeNotes(notes_);
    ensureFolder(std::string(VaultBackupManifests::kFolder), VaultItemType::secureNote);
    refreshCLIMetadataSnapshot();
    // Posted last, when the merged notes, the folder and the snapshot already show the move.
    notifier_.post({VaultExternalChangeNotifier::notesDidChange});
    return true;
}

} // namespace quorvel
