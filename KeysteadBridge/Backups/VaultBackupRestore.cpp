// The backup service's restores, restore previews, listings and deletions.

#include "KeysteadBridge/Backups/RestorePreviewText.hpp"
#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include "KeysteadCore/Files/AtomicFileWriter.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Text/Text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace quorvel {

namespace text = platform::text;
using Entry = VaultBackupService::BackupEntry;

namespace {

// The file as it is now, for a preview; a file larger than this is
// previewed as if it could not be read.
constexpr std::size_t kMaxPreviewedFileBytes = 64 * 1024 * 1024;

bool isSafeRestorePath(std::string_view path) {
    return path.starts_with('/') && !text::containsControlOrFormatCharacter(path);
}

// The permission bits a restore gives the file: its own when it exists,
// else those of a file that may hold secrets.
mode_t restoredMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return AtomicFileWriter::defaultPermissions;
    }
    return info.st_mode & 07777;
}

std::vector<Entry> ofPath(std::vector<Entry> entries, std::string_view path) {
    std::erase_if(entries, [&](const Entry& entry) { return entry.originalPath != path; });
    return entries;
}

} // namespace

// MARK: restoring

void VaultBackupService::restoreBackup(const Entry& entry) {
    if (!isSafeRestorePath(entry.originalPath)) {
        throw BackupError::unsafeRestorePath(entry.originalPath);
    }
    const auto content = readBackupContent(entry);
    AtomicFileWriter::write(content.view(), entry.originalPath, restoredMode(entry.originalPath));
    markRestored(entry, true);
}

Entry VaultBackupService::restoreLatestBackup(std::string_view path,
                                              const std::optional<std::string>& hostname) {
    const auto chosen = preferredRestoreEntry(unrestoredBackups(path, hostname));
    if (!chosen) {
        throw BackupError::noBackupFound(std::string(path));
    }
    restoreBackup(*chosen);
    return *chosen;
}

Entry VaultBackupService::restoreBaselineBackup(std::string_view path,
                                                const std::optional<std::string>& hostname) {
    auto baseline = baselineScrapeBackup(path, hostname);
    restoreBackup(baseline);
    return baseline;
}

VaultBackupService::RestorePreview VaultBackupService::previewRestore(const Entry& entry) {
    const auto backup = readBackupContent(entry);
    std::error_code error;
    const auto current = platform::files::readBoundedFile(entry.originalPath, kMaxPreviewedFileBytes, error);
    auto diff = RestorePreviewText::restorePreviewDiff(
        entry.originalPath, entry.notePath(), current ? current->view() : std::string_view(), backup.view());
    if (!diff) {
        throw BackupError::tooManyDifferences();
    }
    return {entry, std::move(*diff)};
}

VaultBackupService::RestorePreview
VaultBackupService::previewLatestRestore(std::string_view path, const std::optional<std::string>& hostname) {
    const auto chosen = preferredRestoreEntry(unrestoredBackups(path, hostname));
    if (!chosen) {
        throw BackupError::noBackupFound(std::string(path));
    }
    return previewRestore(*chosen);
}

VaultBackupService::RestorePreview
VaultBackupService::previewBaselineRestore(std::string_view path,
                                           const std::optional<std::string>& hostname) {
    return previewRestore(baselineScrapeBackup(path, hostname));
}

std::optional<VaultBackupService::ChosenBackup>
VaultBackupService::findRestorableBackup(std::string_view path, const std::optional<std::string>& hostname) {
    return chooseRestorableBackup(ofPath(backupsForMachine(hostname), path));
}

// MARK: lookup

std::vector<Entry> VaultBackupService::unrestoredBackups(std::string_view path,
                                                         const std::optional<std::string>& hostname) {
    auto entries = ofPath(backupsForMachine(hostname), path);
    std::erase_if(entries, [](const Entry& entry) { return entry.isRestored; });
    return entries;
}

Entry VaultBackupService::baselineScrapeBackup(std::string_view path,
                                               const std::optional<std::string>& hostname) {
    auto entries = ofPath(backupsForMachine(hostname), path);
    std::erase_if(entries, [](const Entry& entry) {
        return entry.kind != BackupKind::scrape || entry.slot != BackupSlot::baseline;
    });
    sortEntriesByTimestamp(entries, false);
    if (entries.empty()) {
        throw BackupError::noBackupFound(std::string(path));
    }
    return entries.front();
}

std::vector<Entry> VaultBackupService::listBackups(const std::optional<std::string>& path, bool allMachines,
                                                   const std::optional<std::string>& hostname) {
    std::vector<Entry> entries =
        hostname || !allMachines ? backupsForMachine(hostname) : uniqueEntriesById(loadManifest().backups);
    if (path) {
        entries = ofPath(std::move(entries), *path);
    }
    sortEntriesByTimestamp(entries, true);
    return entries;
}

std::vector<std::string> VaultBackupService::listBackedUpPaths(bool allMachines,
                                                               const std::optional<std::string>& hostname,
                                                               bool unrestoredOnly) {
    std::vector<std::string> paths;
    for (const auto& entry : listBackups(std::nullopt, allMachines, hostname)) {
        if (!unrestoredOnly || !entry.isRestored) {
            paths.push_back(entry.originalPath);
        }
    }
    std::ranges::sort(
        paths, [](const std::string& a, const std::string& b) { return text::compareScalars(a, b) < 0; });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// MARK: deleting

void VaultBackupService::deleteBackup(const Entry& entry) {
    deleteNote(noteReference(entry));
    removeManifestEntry(entry, true);
}

std::vector<Entry> VaultBackupService::deleteScrapeBackups(std::string_view path,
                                                           const std::optional<std::string>& hostname) {
    auto entries = ofPath(backupsForMachine(hostname), path);
    std::erase_if(entries, [](const Entry& entry) { return entry.kind != BackupKind::scrape; });
    sortEntriesByTimestamp(entries, true);
    for (const auto& entry : entries) {
        deleteBackup(entry);
    }
    return entries;
}

// MARK: bookkeeping

void VaultBackupService::markRestored(const Entry& entry, bool restored) {
    Manifest manifest = manifestHolding(entry);
    const auto held =
        std::ranges::find_if(manifest.backups, [&](const Entry& e) { return e.id == entry.id; });
    if (held == manifest.backups.end()) {
        return;
    }
    held->isRestored = restored;
    manifest.lastUpdated = currentTime();
    if (entry.sourceManifestQuery) {
        saveManifestToSource(manifest, *entry.sourceManifestQuery);
    } else {
        saveManifest(manifest);
    }
}

} // namespace quorvel
