#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The parts of a decoded audit log line that an item's usage is counted
// from.
struct AuditParentProcessInfo {
    std::string processName;
};
struct AuditCallerInfo {
    std::string processName;
    std::optional<AuditParentProcessInfo> parentProcess;
};
struct AuditSSHAgentProcessRef {
    std::string name;
};
struct AuditSSHAgentInfo {
    std::optional<AuditSSHAgentProcessRef> peer;
    std::optional<AuditSSHAgentProcessRef> instigator;
};
struct AuditRecordInfo {
    std::string itemId;
    std::string approvedBy;
    platform::Date timestamp;
    std::optional<AuditCallerInfo> caller;
    std::optional<AuditSSHAgentInfo> sshAgent;
};
struct AuditEntryInfo {
    AuditRecordInfo record;
};

// "Biometric", "SSH Session", ... for the recorded approval sources; any
// other text capitalised word by word.
std::string auditApprovalSourceLabel(std::string_view approvedBy);

// Where calendar days begin and how many lie between two of them, in the
// user's time zone.
class UsageCalendar {
public:
    virtual ~UsageCalendar() = default;
    virtual platform::Date startOfDay(platform::Date date) const = 0;
    // Whole days from one start of a day to another; none when the
    // calendar cannot tell.
    virtual std::optional<std::int64_t> daysBetween(platform::Date from, platform::Date to) const = 0;
};

// The local time zone's civil days, as the C library reads TZ.
class LocalUsageCalendar final : public UsageCalendar {
public:
    platform::Date startOfDay(platform::Date date) const override;
    std::optional<std::int64_t> daysBetween(platform::Date from, platform::Date to) const override;
};

// How one item has been used, condensed from the audit entries already
// read: totals, the last use, the most frequent caller and approval, a count
// per day of a window ending today, and the latest entries.
struct VaultItemUsageSummary {
    static constexpr std::int64_t secondsIn30Days = 2'592'000;
    static constexpr std::size_t recentCount = 3;

    VaultItemUsageSummary(const platform::Uuid& itemID, const std::vector<AuditEntryInfo>& entries,
                          platform::Date now, int dayCount, const UsageCalendar& calendar);

    std::int64_t totalEvents = 0;
    std::int64_t totalLast30Days = 0;
    std::optional<platform::Date> lastUsedAt;
    std::optional<std::string> topCallerName;
    std::optional<std::string> topApprovalSource;
    std::vector<std::int64_t> dailyCounts;
    std::vector<AuditEntryInfo> recentEntries;
};

} // namespace quorvel
