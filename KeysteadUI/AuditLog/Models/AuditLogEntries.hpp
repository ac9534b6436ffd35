#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Files/Uuid.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The app's reading of the bridge's audit log: it decodes what the bridge
// wrote and never writes, locks or verifies the log itself.
namespace quorvel {

// The caller's parent as the viewer shows it.
struct AuditParentProcessInfo {
    std::int32_t pid = 0;
    std::string processName;
    std::optional<std::string> bundleIdentifier;
};

// The calling process as the viewer shows it.
struct AuditCallerInfo {
    std::int32_t pid = 0;
    std::string processName;
    std::optional<std::string> bundleIdentifier;
    std::optional<AuditParentProcessInfo> parentProcess;

    AuditCallerInfo() = default;
    // What the viewer keeps of a caller the bridge describes in full.
    AuditCallerInfo(const CallerIdentity& identity); // NOLINT(google-explicit-constructor)
};

// The part of a logged record the viewer shows. A long log holds many of
// them at once, so only these fields are kept, not the bridge's whole record.
struct AuditRecordInfo {
    BridgeRequestType command = BridgeRequestType::ping;
    std::string itemId;
    std::optional<std::string> itemName;
    std::string approvedBy;
    platform::Date timestamp{};
    std::optional<AuditCallerInfo> caller;
    // Held apart, as only SSH signatures have it and it is large: the many
    // entries without it stay small. Never changed once read.
    std::shared_ptr<const SSHAgentAuditInfo> sshAgent;
    std::optional<platform::Uuid> agentJITGrantID;

    AuditRecordInfo() = default;
    // What the viewer keeps of a record as the bridge builds it.
    AuditRecordInfo(const BridgeAuditRecord& record); // NOLINT(google-explicit-constructor)
};

// One decoded line of the audit log; its entry hash is its identity.
struct AuditEntryInfo {
    std::int64_t version = 0;
    AuditRecordInfo record;
    std::optional<std::string> previousHash;
    std::string entryHash;
};
// Decoded blocks are gathered by moving entries, which must not fall back to
// copies.
static_assert(std::is_nothrow_move_constructible_v<AuditEntryInfo>);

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
// The same lines, a read's worth at a time, each where it lies in the
// reader's buffer: valid only during the call.
AuditFileRead readAuditLogBlocks(const std::filesystem::path& file,
                                 const std::function<void(const std::vector<std::string_view>& lines)>& take,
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
