#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Files/Uuid.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The app's reading of the bridge's audit log: it decodes what the bridge
// wrote and never writes, locks or verifies the log itself.
namespace quorvel {

// One decoded line of the audit log; its entry hash is its identity.
struct AuditEntryInfo {
    std::int64_t version = 0;
    BridgeAuditRecord record;
    std::optional<std::string> previousHash;
    std::string entryHash;
};

// Narrows the log to one vault item; the name only labels the screen.
struct AuditLogItemFilter {
    platform::Uuid itemID;
    std::optional<std::string> itemName;
};

// A line longer than this is no entry the bridge writes.
inline constexpr std::size_t maximumAuditLineBytes = 1024 * 1024;

// One line as the bridge writes it; none when it does not decode whole.
std::optional<AuditEntryInfo> decodeAuditEntry(std::string_view line);

// Where the bridge writes its audit log, most protected first; a file listed
// twice (through a link or the same folder) is read once.
std::vector<std::filesystem::path> vaultAuditLogLocations(const std::filesystem::path& protectedFolder,
                                                          const std::filesystem::path& dataFolder,
                                                          const std::filesystem::path& homeFolder);

// Hands every non-empty line of one log file to `take`, without its line
// feed, a block at a time, so that memory stays flat in the log's length; a
// line over maximumAuditLineBytes is passed over. A missing file has no
// lines and is no failure.
struct AuditFileRead {
    std::optional<std::string> failure;
    bool cancelled = false;
};
AuditFileRead readAuditLogLines(const std::filesystem::path& file,
                                const std::function<void(std::string_view line)>& take,
                                const std::atomic<bool>* cancelled = nullptr);

// Every entry of the log files, oldest first (a stable sort by timestamp,
// so equal times keep file and line order). An entry already taken from an
// earlier file (by its hash) is dropped; repeats within one file are kept.
// Lines that do not decode are skipped. A file that cannot be read fails the
// load only when no entry at all was taken; the first such failure is then
// the load's.
struct AuditLogLoad {
    std::vector<AuditEntryInfo> entries;
    std::optional<std::string> failure;
    bool cancelled = false;
};
AuditLogLoad loadAuditEntries(const std::vector<std::filesystem::path>& files,
                              const std::atomic<bool>* cancelled = nullptr);

// The entries whose record names the item (its identifier in any letter
// case), in the order given.
std::vector<AuditEntryInfo> filterAuditEntries(const std::vector<AuditEntryInfo>& entries,
                                               const AuditLogItemFilter& filter);
bool auditEntryNamesItem(const AuditEntryInfo& entry, std::string_view uppercaseItemID);

// Deletes the log files while holding each one's ".lock" file, as the
// bridge holds it to append, so an append is never lost into a deleted
// file; the next append starts a new log. A missing file is no failure.
// Returns the first failure, if any, after trying every file.
std::optional<std::string> clearAuditLogFiles(const std::vector<std::filesystem::path>& files);

} // namespace quorvel
