/*
 * Condenses the audit entries of one item into totals, top names and a per-day histogram, computed
 * once in the constructor. Matching entries are gathered as pointers and sorted newest first, and
 * later steps rely on that order: the last use and the recent entries are read from the front.
 * Caller names and approval labels are collected in one pass and ranked by the same counting
 * helper. Day boundaries come from the calendar passed in, so the histogram follows civil days and
 * not fixed 24-hour steps.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultItemUsageSummary.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace quorvel {

namespace {

// The best is tracked while counting, so list order and not hash order settles a tie: A, B, B, A
// gives B, which reached two first. Empty texts are not counted, and a list with nothing else
// gives none.
std::optional<std::string> mostFrequent(const std::vector<std::string>& texts) {
    std::unordered_map<std::string, std::int64_t> counts;
    std::optional<std::string> answer;
    std::int64_t best = 0;
    for (const auto& text : texts) {
        if (text.empty()) {
            continue;
        }
        const auto count = ++counts[text];
        // Strictly greater: a tie stays with the text that got there first.
        if (count > best) {
            best = count;
            answer = text;
        }
    }
    return answer;
}

// A parent process wins over the caller itself, and the SSH agent is consulted only when there is
// no caller. A parent with an empty name is returned as it is, with no fallback; mostFrequent
// skips it later.
std::optional<std::string> callerName(const AuditRecordInfo& record) {
    if (record.caller) {
        if (record.caller->parentProcess) {
            return record.caller->parentProcess->processName;
        }
        return record.caller->processName;
    }
    if (record.sshAgent) {
        if (record.sshAgent->instigator) {
            return record.sshAgent->instigator->name;
        }
        if (record.sshAgent->peer) {
            return record.sshAgent->peer->name;
        }
    }
    return std::nullopt;
}

std::tm localTime(platform::Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

} // namespace

std::string auditApprovalSourceLabel(std::string_view approvedBy) {
    const auto lowered = platform::text::lowercased(approvedBy);
    static const std::pair<std::string_view, std::string_view> known[] = {
        {"automation", "Automation"}, {"biometric", "Biometric"},
        {"session", "Session"},       {"ssh-session", "SSH Session"},
        {"key-policy", "Key Policy"}, {"jit", "JIT"},
        {"denied", "Denied"}};
    for (const auto& [raw, label] : known) {
        if (lowered == raw) {
            return std::string(label);
        }
    }
    // Capitalised word by word: the first letter of each run of letters
    // upper, the rest lower.
    std::string result;
    // Digits continue a word, other ASCII characters end it: "auto-fill 2nd" becomes "Auto-Fill
    // 2nd".
    bool startOfWord = true;
    for (const char c : lowered) {
        // Bytes from 0x80 up are parts of UTF-8 sequences. They count as letters but are copied
        // unchanged, so the sequences stay intact.
        const bool isLetter = (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
        if (isLetter && startOfWord && c >= 'a' && c <= 'z') {
            result += static_cast<char>(c - 'a' + 'A');
        } else {
            result += c;
        }
        startOfWord = !(isLetter || (c >= '0' && c <= '9'));
    }
    return result;
}

platform::Date LocalUsageCalendar::startOfDay(platform::Date date) const {
    auto local = localTime(date);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // A negative flag makes mktime work out whether daylight saving applies at midnight. The flag
    // of the original time may differ on a changeover day and would shift the result.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

std::optional<std::int64_t> LocalUsageCalendar::daysBetween(platform::Date from, platform::Date to) const {
    // Civil dates counted as days since an epoch, so a daylight-saving
    // change never makes a day 23 or 25 hours long here.
    const auto civil = [](platform::Date date) {
        const auto local = localTime(date);
        const std::chrono::year_month_day day{std::chrono::year(local.tm_year + 1900),
                                              std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                              std::chrono::day(static_cast<unsigned>(local.tm_mday))};
        return std::chrono::sys_days(day).time_since_epoch().count();
    };
    return static_cast<std::int64_t>(civil(to) - civil(from));
}

VaultItemUsageSummary::VaultItemUsageSummary(const platform::Uuid& itemID,
                                             const std::vector<AuditEntryInfo>& entries, platform::Date now,
                                             int dayCount, const UsageCalendar& calendar) {
    const auto wanted = itemID.uppercaseString();
    // The pointers refer into the caller's vector, so sorting moves no entries; only the few
    // recent ones are copied at the end.
    std::vector<const AuditEntryInfo*> kept;
    for (const auto& entry : entries) {
        if (platform::text::uppercased(entry.record.itemId) == wanted) {
            kept.push_back(&entry);
        }
    }
    // Stable, so entries with the same timestamp keep their order from the log.
    std::stable_sort(kept.begin(), kept.end(), [](const AuditEntryInfo* a, const AuditEntryInfo* b) {
        return a->record.timestamp > b->record.timestamp;
    });
    totalEvents = static_cast<std::int64_t>(kept.size());
    const auto cutoff = now - std::chrono::seconds(secondsIn30Days);
    std::vector<std::string> callers;
    std::vector<std::string> labels;
    for (const auto* entry : kept) {
        const auto& record = entry->record;
        if (record.timestamp >= cutoff && record.timestamp <= now) {
            ++totalLast30Days;
        }
        if (auto name = callerName(record)) {
            callers.push_back(std::move(*name));
        }
        labels.push_back(auditApprovalSourceLabel(record.approvedBy));
    }
    if (!kept.empty()) {
        lastUsedAt = kept.front()->record.timestamp;
    }
    topCallerName = mostFrequent(callers);
    topApprovalSource = mostFrequent(labels);
    // Zero or a negative count leaves dailyCounts empty and keeps the cast below from wrapping to
    // a huge size.
    if (dayCount >= 1) {
        dailyCounts.assign(static_cast<std::size_t>(dayCount), 0);
        const auto today = calendar.startOfDay(now);
        for (const auto* entry : kept) {
            if (entry->record.timestamp > now) {
                continue;
            }
            const auto days = calendar.daysBetween(calendar.startOfDay(entry->record.timestamp), today);
            if (days && *days >= 0 && *days < dayCount) {
                // The oldest day comes first: with a dayCount of 7, today lands at index 6 and six
                // days ago at index 0, while seven days ago fails the check above.
                ++dailyCounts[static_cast<std::size_t>(dayCount - 1 - *days)];
            }
        }
    }
    for (std::size_t index = 0; index < kept.size() && index < recentCount; ++index) {
        recentEntries.push_back(*kept[index]);
    }
}

} // namespace quorvel
