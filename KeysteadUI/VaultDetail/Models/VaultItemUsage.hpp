#pragma once

#include "KeysteadUI/AuditLog/Models/AuditLogEntries.hpp"
#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// How one vault item was reached through the bridge, as the audit log tells
// it: nothing is kept, every load reads the log again.
namespace quorvel {

// The local civil day a date falls on, as a day number: the whole days
// between two dates' starts of day are the difference of their numbers.
// None when the calendar cannot place the date.
using UsageCalendar = std::function<std::optional<std::int64_t>(platform::Date)>;
// The process's time zone (TZ), through localtime_r.
UsageCalendar currentUsageCalendar();

struct VaultItemUsageSummary {
    std::int64_t totalEvents = 0;
    std::int64_t totalLast30Days = 0;
    std::optional<platform::Date> lastUsedAt;
    std::optional<std::string> topCallerName;
    std::optional<std::string> topApprovalSource;
    std::vector<std::int64_t> dailyCounts;
    std::vector<AuditEntryInfo> recentEntries;

    // The entries whose record names the item (its identifier's text in any
    // letter case), newest first.
    VaultItemUsageSummary(const platform::Uuid& itemID, const std::vector<AuditEntryInfo>& entries,
                          platform::Date now, int days, const UsageCalendar& calendar);

    static std::vector<std::int64_t> countUses(const std::vector<const AuditEntryInfo*>& entries,
                                               platform::Date now, int days, const UsageCalendar& calendar);
    // The most frequent non-empty text; a tie goes to the one that reached
    // the count first.
    static std::optional<std::string> mostFrequent(const std::vector<std::string>& texts);
    // Who made the request: the parent of a bridge caller, else the caller;
    // for the SSH agent the instigator, else the peer.
    static std::optional<std::string> callerName(const AuditRecordInfo& record);
};

inline constexpr std::int64_t usageWindowSeconds = 30 * 86'400;
inline constexpr int usageTrendDays = 14;

struct VaultItemUsageStats {
    bool hasUsage = false;
    std::optional<platform::Date> lastUsedAt;
    std::optional<std::string> topCallerName;
    std::int64_t totalLast30Days = 0;
    std::optional<std::string> topApprovalSource;
    std::vector<std::int64_t> dailyCounts;

    struct LoadFailure {
        std::string message;
        friend bool operator==(const LoadFailure&, const LoadFailure&) = default;
    };
    using LoadResult = std::variant<VaultItemUsageStats, LoadFailure>;

    static VaultItemUsageStats from(const VaultItemUsageSummary& summary);

    friend bool operator==(const VaultItemUsageStats&, const VaultItemUsageStats&) = default;
};

// The entries of the audit log files that may concern the item, oldest
// first: a file is streamed line by line, and only a line that names the
// item (or writes escapes, which could hide its name) is decoded, so the
// memory taken stays flat in the lines of other items. A missing file is
// empty; an undecodable line or one over a MiB is skipped; an entry read
// from an earlier file (by its hash) is dropped. A file that cannot be read
// fails the load only when no entry at all was read from any file. Stops
// with nothing once `cancelled` turns true.
struct AuditEntryScan {
    std::vector<AuditEntryInfo> entries;
    // Whether any line of any file decoded, the item's or not.
    bool readAny = false;
    std::optional<std::string> firstFailure;
    bool cancelled = false;
};
AuditEntryScan scanAuditEntries(const std::vector<std::filesystem::path>& files, const platform::Uuid& itemID,
                                const std::atomic<bool>* cancelled = nullptr);

// The figures of one item over the last 14 days.
VaultItemUsageStats::LoadResult loadVaultItemUsage(const std::vector<std::filesystem::path>& files,
                                                   const platform::Uuid& itemID, platform::Date now,
                                                   const UsageCalendar& calendar,
                                                   const std::atomic<bool>* cancelled = nullptr);

} // namespace quorvel
