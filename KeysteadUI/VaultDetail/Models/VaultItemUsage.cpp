/*
 * Turns audit log files into the usage figures of one vault item. The scan reads the files in the
 * order given, keeps the entries that name the item and hands them on sorted oldest first; the
 * summary filters them again, turns them newest first and derives counts, top names and daily
 * buckets; the stats are the part of that summary a load returns. Days are compared through a
 * calendar function passed in by the caller, so the bucket arithmetic knows nothing of time zones.
 * The only state is local to each call, apart from the cancel flag, which is the caller's.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemUsage.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

namespace quorvel {

namespace {

// Howard Hinnant's days_from_civil: the day number of a proleptic
// Gregorian date, 1970-01-01 being 0.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no later month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down by 399 first to land in the
    // right 400-year era: year -1 gives era -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and February month 11; adding -3 to an unsigned wraps around to the
    // right small number. April, month 1, gives (153 + 2) / 5 = 31, the days of March before it.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year is 1969, era 4, year of era 369, day of year 306 and day of era
    // 135080; 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Independent of the locale; bytes outside A to Z, those of multibyte UTF-8 included, pass
// unchanged.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the haystack is folded, so the needle must already be in lower case or its capitals never
// match.
bool containsIgnoringASCIICase(std::string_view haystack, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) {
        return true;
    }
    const auto found = std::search(haystack.begin(), haystack.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                   [](char a, char b) { return asciiLower(a) == b; });
    return found != haystack.end();
}

} // namespace

UsageCalendar currentUsageCalendar() {
    return [](platform::Date date) -> std::optional<std::int64_t> {
        // Floor, not a cast, so that a fraction of a second before 1970 rounds down: -0.5 s
        // becomes -1, not 0.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
        const auto time = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (::localtime_r(&time, &local) == nullptr) {
            return std::nullopt;
        }
        // The number comes from the local date, not from seconds divided by 86400, so a day of 23
        // or 25 hours at a clock change still counts as one.
        return daysFromCivil(static_cast<std::int64_t>(local.tm_year) + 1900,
                             static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
    };
}

// The first source present decides: a record with a caller never falls through to its SSH agent
// part.
std::optional<std::string> VaultItemUsageSummary::callerName(const AuditRecordInfo& record) {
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

std::optional<std::string> VaultItemUsageSummary::mostFrequent(const std::vector<std::string>& texts) {
    // The keys are views into `texts`, which outlives the map, so no text is copied for counting.
    std::map<std::string_view, std::int64_t> counts;
    std::optional<std::string> best;
    std::int64_t bestCount = 0;
    for (const auto& text : texts) {
        if (text.empty()) {
            continue;
        }
        const auto count = ++counts[text];
        // Strictly greater, so a later text that only draws level does not replace the best: a, b,
        // b, a gives b, which reached two first.
        if (count > bestCount) {
            best = text;
            bestCount = count;
        }
    }
    return best;
}

// Gives one count per day, oldest first and today last. If the calendar cannot place `now`, all
// counts stay zero; an entry it cannot place is left out.
std::vector<std::int64_t> VaultItemUsageSummary::countUses(const std::vector<const AuditEntryInfo*>& entries,
                                                           platform::Date now, int days,
                                                           const UsageCalendar& calendar) {
    if (days < 1) {
        return {};
    }
    std::vector<std::int64_t> counts(static_cast<std::size_t>(days), 0);
    const auto today = calendar(now);
    if (!today) {
        return counts;
    }
    for (const auto* entry : entries) {
        // Checked by time and not just by day, since an entry stamped later today would otherwise
        // pass as zero days ago.
        if (entry->record.timestamp > now) {
            continue;
        }
        const auto day = calendar(entry->record.timestamp);
        if (!day) {
            continue;
        }
        const std::int64_t ago = *today - *day;
        // With 14 days, a use today goes to index 13 and one 13 days ago to index 0; one 14 days
        // ago is outside the range.
        if (ago >= 0 && ago < days) {
            ++counts[static_cast<std::size_t>(days - 1 - ago)];
        }
    }
    return counts;
}

VaultItemUsageSummary::VaultItemUsageSummary(const platform::Uuid& itemID,
                                             const std::vector<AuditEntryInfo>& entries, platform::Date now,
                                             int days, const UsageCalendar& calendar) {
    const std::string wanted = itemID.uppercaseString();
    std::vector<const AuditEntryInfo*> mine;
    for (const auto& entry : entries) {
        // The sizes must be compared first, because this form of std::equal reads as many
        // characters from the record's text as `wanted` has.
        if (entry.record.itemId.size() == wanted.size() &&
            std::equal(wanted.begin(), wanted.end(), entry.record.itemId.begin(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
            mine.push_back(&entry);
        }
    }
    // The steps below rely on this order: the front entry is the last use, the first three are the
    // recent ones, and a tie between names is settled from the newest entry back. Pointers are
    // sorted, so no entry is copied.
    std::stable_sort(mine.begin(), mine.end(), [](const AuditEntryInfo* a, const AuditEntryInfo* b) {
        return a->record.timestamp > b->record.timestamp;
    });
    totalEvents = static_cast<std::int64_t>(mine.size());
    const auto windowStart = now - std::chrono::seconds(usageWindowSeconds);
    std::vector<std::string> callers;
    std::vector<std::string> approvals;
    for (const auto* entry : mine) {
        const auto stamp = entry->record.timestamp;
        // Both ends count. An entry stamped after `now` is left out here but still adds to the
        // total and can be the last use.
        if (stamp >= windowStart && stamp <= now) {
            ++totalLast30Days;
        }
        if (auto name = callerName(entry->record)) {
            callers.push_back(std::move(*name));
        }
        approvals.push_back(auditApprovalSourceLabel(entry->record.approvedBy));
    }
    if (!mine.empty()) {
        lastUsedAt = mine.front()->record.timestamp;
    }
    topCallerName = mostFrequent(callers);
    topApprovalSource = mostFrequent(approvals);
    dailyCounts = countUses(mine, now, days, calendar);
    for (std::size_t index = 0; index < mine.size() && index < 3; ++index) {
        recentEntries.push_back(*mine[index]);
    }
}

// `hasUsage` looks at uses of any age, so an item last used 60 days ago has usage with a 30-day
// total of zero.
VaultItemUsageStats VaultItemUsageStats::from(const VaultItemUsageSummary& summary) {
    return {.hasUsage = summary.totalEvents > 0,
            .lastUsedAt = summary.lastUsedAt,
            .topCallerName = summary.topCallerName,
            .totalLast30Days = summary.totalLast30Days,
            .topApprovalSource = summary.topApprovalSource,
            .dailyCounts = summary.dailyCounts};
}

AuditEntryScan scanAuditEntries(const std::vector<std::filesystem::path>& files, const platform::Uuid& itemID,
                                const std::atomic<bool>* cancelled) {
    AuditEntryScan scan;
    const std::string needle = itemID.lowercaseString();
    const std::string wanted = itemID.uppercaseString();
    std::set<std::string> hashes;
    for (const auto& file : files) {
        std::vector<AuditEntryInfo> fromFile;
        const auto read = readAuditLogLines(
            file,
            [&](std::string_view line) {
                // Until one line decoded every line is tried, so a log of
                // other items still tells that it could be read.
                if (scan.readAny && !containsIgnoringASCIICase(line, needle) &&
                    line.find("\\u") == std::string_view::npos) {
                    return;
                }
                if (auto entry = decodeAuditEntry(line)) {
                    scan.readAny = true;
                    // The line test above is only a coarse filter, as the identifier may stand
                    // anywhere in a line; this one asks the decoded entry. The hash is recorded
                    // only for entries that name the item, and a repeat within one file is dropped
                    // too.
                    if (auditEntryNamesItem(*entry, wanted) && hashes.insert(entry->entryHash).second) {
                        fromFile.push_back(std::move(*entry));
                    }
                }
            },
            cancelled);
        // Entries gathered from earlier files are thrown away as well, so a cancelled scan never
        // passes for a complete one; `readAny` and `firstFailure` keep what they held.
        if (read.cancelled) {
            scan.cancelled = true;
            scan.entries.clear();
            return scan;
        }
        if (read.failure && !scan.firstFailure) {
            scan.firstFailure = read.failure;
        }
        // Runs even after a read failure, so the entries decoded before it are kept.
        for (auto& entry : fromFile) {
            scan.entries.push_back(std::move(entry));
        }
    }
    // Files may overlap in time, so appending alone does not give time order; entries with equal
    // stamps stay in the order they were read.
    std::stable_sort(scan.entries.begin(), scan.entries.end(),
                     [](const AuditEntryInfo& a, const AuditEntryInfo& b) {
                         return a.record.timestamp < b.record.timestamp;
                     });
    return scan;
}

VaultItemUsageStats::LoadResult loadVaultItemUsage(const std::vector<std::filesystem::path>& files,
                                                   const platform::Uuid& itemID, platform::Date now,
                                                   const UsageCalendar& calendar,
                                                   const std::atomic<bool>* cancelled) {
    // Cancelling is not reported in the result: a cancelled scan comes out as no usage or as a
    // failure, so the caller has to check its own flag before using it.
    auto scan = scanAuditEntries(files, itemID, cancelled);
    if (scan.firstFailure && !scan.readAny) {
        return VaultItemUsageStats::LoadFailure{*scan.firstFailure};
    }
    return VaultItemUsageStats::from(
        VaultItemUsageSummary(itemID, scan.entries, now, usageTrendDays, calendar));
}

} // namespace quorvel
