/*
 * Tests the item usage figures, their strip on screen, and the command, access and certificate
 * helpers shown beside an item. The usage tests build audit records from short descriptions of a
 * use, all dated against one fixed moment, and compare the summary, the derived stats and the
 * strip text with worked values. The log tests write real files through the bridge's logger and
 * scan them back, so writer and reader must agree on the format. The loader test plays the main
 * thread itself: it collects posted work and runs it by hand, which lets it cancel between a load
 * finishing and its delivery. The remaining tests are mostly tables of inputs and expected results
 * for free functions.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemUsage.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemUsagePanel.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Text/DateFormat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The result of parse is dereferenced at once, so a replacement text must stay a well-formed UUID.
const platform::Uuid usageItem = *platform::Uuid::parse("6B1A3A52-0D3C-4E8B-9F47-2C1D5E6F7A80");
const platform::Uuid otherItem = *platform::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
// Tuesday 2026-03-10 09:00 UTC (the tests' time zone).
const platform::Date usageNow = platform::dateFromSecondsSince1970(1'773'133'200);

// One use of an item, with defaults that describe an accepted use by session, right now, with no
// process named. The cases set members by designated initialisers, which must follow the order of
// declaration, so reordering these breaks the tables below.
struct Use {
    std::string itemId = usageItem.uppercaseString();
    // Counted back from usageNow. A negative value lies after it: -3600s stands for 10:00 on the
    // same day.
    std::chrono::seconds ago{0};
    std::string approvedBy = "session";
    // Absent and empty are different here and in the three members below: an empty string still
    // creates the process entry, only with an empty name.
    std::optional<std::string> caller = std::nullopt;
    std::optional<std::string> parent = std::nullopt;
    std::optional<std::string> instigator = std::nullopt;
    std::optional<std::string> peer = std::nullopt;
};

// Turns a short description into a full audit record. Nested caller and agent parts are created
// only when some member asks for them, so the summary also meets records that lack them.
BridgeAuditRecord recordOf(const Use& use) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = use.itemId;
    record.approvedBy = use.approvedBy;
    record.timestamp = usageNow - use.ago;
    // A parent alone is enough to create the caller, whose own process name is then empty, because
    // the parent can only be stored inside a caller.
    if (use.caller || use.parent) {
        record.caller = CallerIdentity{};
        record.caller->processName = use.caller.value_or("");
        if (use.parent) {
            record.caller->parentProcess = ParentProcessInfo{};
            record.caller->parentProcess->processName = *use.parent;
        }
    }
    // Instigator and peer are set independently, so a record can carry either one alone. The
    // fallback from instigator to peer is tested with exactly such records.
    if (use.instigator || use.peer) {
        record.sshAgent = SSHAgentAuditInfo{};
        if (use.instigator) {
            record.sshAgent->instigator =
                SSHAgentProcessRef{.pid = 1, .name = *use.instigator, .path = std::nullopt};
        }
        if (use.peer) {
            record.sshAgent->peer = SSHAgentProcessRef{.pid = 2, .name = *use.peer, .path = std::nullopt};
        }
    }
    return record;
}

// Builds the summary of usageItem as of usageNow over the standard trend length. The cases may
// list uses in whatever order reads best, since they are sorted by time here.
VaultItemUsageSummary summarise(const std::vector<Use>& uses) {
    std::vector<AuditEntryInfo> entries;
    for (const auto& use : uses) {
        // Every entry gets the same hash, so the expected totals hold only while the summary
        // counts entries with equal hashes as separate uses.
        entries.push_back({.version = 10, .record = recordOf(use), .previousHash = {}, .entryHash = "h"});
    }
    // The loader hands them over oldest first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.record.timestamp < b.record.timestamp; });
    return VaultItemUsageSummary(usageItem, entries, usageNow, usageTrendDays, currentUsageCalendar());
}

// Spells out a daily series by its non-zero days. Position 13 is today and position 0 is thirteen
// days ago, so trend({{13, 1}}) is thirteen zeros and a one.
std::vector<std::int64_t> trend(std::initializer_list<std::pair<int, std::int64_t>> set) {
    std::vector<std::int64_t> counts(usageTrendDays, 0);
    for (const auto& [position, count] : set) {
        // The index is not range checked, so a position must lie from 0 up to usageTrendDays - 1.
        counts[static_cast<std::size_t>(position)] = count;
    }
    return counts;
}

TEST(VaultItemUsageSummary, CountsTheItemsEntriesAsTheAuditLogRecordsThem) {
    struct Case {
        const char* name;
        std::vector<Use> uses;
        // Counts the item's uses whatever their age, including those that fall outside both the
        // thirty days and the daily series.
        std::int64_t total;
        // The window takes in a use exactly 30 * 86,400 = 2,592,000 seconds old and leaves out one
        // a second older. Uses after now are left out too.
        std::int64_t last30;
        // Negative when the latest use is stamped after now, because such a use still counts as
        // the last one.
        std::optional<std::chrono::seconds> lastUsedAgo;
        std::optional<std::string> topCaller;
        // The display label, not the recorded text: "session" in the log is expected as "Session"
        // here.
        std::optional<std::string> topApproval;
        // Bucketed by calendar day, not by 24-hour steps from now. At 09:00, a use 11 hours back
        // is 22:00 yesterday (position 12), while one 8 hours back is 01:00 today (position 13).
        std::vector<std::int64_t> daily;
    };
    // Some rows differ only in what they rule out. With 13 and 14 days, both uses are within
    // thirty days, but only the first reaches the series, at position 0; the other would need a
    // fifteenth bar. "denied" and "DENIED" add up to 2 against 1 for "biometric". In the agent row
    // "git" wins by 3 to 2, and would lose if the peer were preferred. In the tie row, reading
    // newest first gives A 1, B 1, B 2, A 2, so B reaches two first.
    const std::vector<Case> cases{
        {"no entries", {}, 0, 0, std::nullopt, std::nullopt, std::nullopt, trend({})},
        {"another item's entries are not the item's",
         {{.itemId = otherItem.uppercaseString()}},
         0,
         0,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         trend({})},
        {"the identifier in lower case is the item's",
         {{.itemId = usageItem.lowercaseString(), .caller = "quorvel"}},
         1,
         1,
         0s,
         "quorvel",
         "Session",
         trend({{13, 1}})},
        {"exactly thirty days old counts, a second older does not",
         {{.ago = 2'592'000s}, {.ago = 2'592'001s}},
         2,
         1,
         2'592'000s,
         std::nullopt,
         "Session",
         trend({})},
        {"after now: a use, the last one, but in no window",
         {{.ago = -3600s}, {.ago = 60s}},
         2,
         1,
         -3600s,
         std::nullopt,
         "Session",
         trend({{13, 1}})},
        {"yesterday evening and this morning fall on the last two days",
         {{.ago = 9h + 2h}, {.ago = 8h}, {.ago = 13 * 24h}, {.ago = 14 * 24h}},
         4,
         4,
         8h,
         std::nullopt,
         "Session",
         trend({{0, 1}, {12, 1}, {13, 1}})},
        {"denied requests count, and win the approval when most",
         {{.approvedBy = "denied"}, {.approvedBy = "DENIED"}, {.approvedBy = "biometric"}},
         3,
         3,
         0s,
         std::nullopt,
         "Denied",
         trend({{13, 3}})},
        {"a caller's parent process names it, even an empty one",
         {{.ago = 1s, .caller = "quorvel", .parent = "zsh"},
          {.ago = 2s, .caller = "quorvel", .parent = "zsh"},
          {.ago = 3s, .caller = "quorvel", .parent = ""},
          {.ago = 4s, .caller = "node"}},
         4,
         4,
         1s,
         "zsh",
         "Session",
         trend({{13, 4}})},
        {"the SSH agent's instigator, else its peer",
         {{.ago = 1s, .instigator = "git", .peer = "ssh"},
          {.ago = 2s, .peer = "ssh"},
          {.ago = 3s, .peer = "ssh"},
          {.ago = 4s, .instigator = "git"},
          {.ago = 5s, .instigator = "git"}},
         5,
         5,
         1s,
         "git",
         "Session",
         trend({{13, 5}})},
        {"a tie goes to the name that reached the count first, newest first",
         {{.ago = 1s, .caller = "A"},
          {.ago = 2s, .caller = "B"},
          {.ago = 3s, .caller = "B"},
          {.ago = 4s, .caller = "A"}},
         4,
         4,
         1s,
         "B",
         "Session",
         trend({{13, 4}})},
        {"two names once each: the newest",
         {{.ago = 1s, .caller = "A"}, {.ago = 2s, .caller = "B"}},
         2,
         2,
         1s,
         "A",
         "Session",
         trend({{13, 2}})},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto summary = summarise(each.uses);
        EXPECT_EQ(summary.totalEvents, each.total);
        EXPECT_EQ(summary.totalLast30Days, each.last30);
        // The offset is turned back into a moment, and an absent offset expects an absent date,
        // not a date equal to now.
        EXPECT_EQ(summary.lastUsedAt,
                  each.lastUsedAgo ? std::optional(usageNow - *each.lastUsedAgo) : std::nullopt);
        EXPECT_EQ(summary.topCallerName, each.topCaller);
        EXPECT_EQ(summary.topApprovalSource, each.topApproval);
        EXPECT_EQ(summary.dailyCounts, each.daily);
        const auto stats = VaultItemUsageStats::from(summary);
        // The stats are derived from the summary, and their flag follows the total over all time,
        // so an item last used months ago still has usage.
        EXPECT_EQ(stats.hasUsage, each.total > 0);
    }
}

// The entries are passed in without sorting, e at 30s standing after c and d at 10s, so the
// summary must order them itself.
TEST(VaultItemUsageSummary, KeepsTheThreeNewestEntriesNewestFirstAndTiesInLogOrder) {
    std::vector<AuditEntryInfo> entries;
    for (const auto& [ago, hash] : std::vector<std::pair<std::chrono::seconds, std::string>>{
             {50s, "a"}, {40s, "b"}, {10s, "c"}, {10s, "d"}, {30s, "e"}}) {
        // The hash serves as the entry's name here, which is how the two entries with the same
        // timestamp can be told apart.
        entries.push_back(
            {.version = 10, .record = recordOf({.ago = ago}), .previousHash = {}, .entryHash = hash});
    }
    const VaultItemUsageSummary summary(usageItem, entries, usageNow, 14, currentUsageCalendar());
    std::vector<std::string> recent;
    for (const auto& entry : summary.recentEntries) {
        recent.push_back(entry.entryHash);
    }
    // c and d share a timestamp and keep the order they had in the log. A plain reversal of the
    // sorted list would give d before c. b and a are cut off by the limit of three.
    EXPECT_EQ(recent, (std::vector<std::string>{"c", "d", "e"}));
    // A series of zero days is empty rather than an error.
    EXPECT_TRUE(VaultItemUsageSummary::countUses({}, usageNow, 0, currentUsageCalendar()).empty());
}

TEST(VaultItemUsageSummary, CountsCivilDaysAcrossAClockChange) {
    // Europe/Berlin leaves summer time on 2026-10-25, a day of 25 hours.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const auto now = platform::dateFromSecondsSince1970(1'792'998'000); // 2026-10-26 08:00 +01:00
    std::vector<AuditEntryInfo> entries;
    // Measured in elapsed hours, so the 25-hour day shifts the wall clock: 34 hours before Monday
    // 08:00 is Saturday 23:00, not 22:00.
    for (const auto ago : {1h, 10h, 34h, 57h}) {
        auto record = recordOf({});
        // recordOf dates everything against usageNow, so the timestamp is replaced to hang on this
        // test's own moment.
        record.timestamp = now - ago;
        entries.push_back({.version = 10, .record = record, .previousHash = {}, .entryHash = "x"});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.record.timestamp < b.record.timestamp; });
    // Built while the Berlin zone is still set, since the calendar comes from the current one. The
    // zone goes back to UTC before the check so that later tests see their usual days. Steps of a
    // fixed 24 hours back from midnight would start Saturday an hour late, push its midnight use
    // into Friday and give {1, 1, 1, 1}.
    const VaultItemUsageSummary summary(usageItem, entries, now, 4, currentUsageCalendar());
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 07:00 today, 22:00 on the 25-hour day, and 23:00 and midnight of the
    // day before it, 34 hours back.
    EXPECT_EQ(summary.dailyCounts, (std::vector<std::int64_t>{0, 2, 1, 1}));
}

TEST(AuditApprovalSourceLabel, NamesTheKnownSourcesAndCapitalisesOthers) {
    // Known sources match in any letter case and have fixed labels, which may differ from the word
    // itself, as with "Biometric". Other text gets a capital at the start of each word and lower
    // case after it, so "iPHONE" becomes "Iphone". The last row shows that this also works beyond
    // ASCII.
    const std::vector<std::pair<std::string, std::string>> cases{{"automation", "Automation"},
                                                                 {"Biometric", "Login password"},
                                                                 {"session", "Session"},
                                                                 {"ssh-session", "SSH Session"},
                                                                 {"KEY-POLICY", "Key Policy"},
                                                                 {"jit", "JIT"},
                                                                 {"denied", "Denied"},
                                                                 {"touch id", "Touch Id"},
                                                                 {"paired iPHONE", "Paired Iphone"},
                                                                 {"", ""},
                                                                 {"élan vital", "Élan Vital"}};
    for (const auto& [source, label] : cases) {
        EXPECT_EQ(auditApprovalSourceLabel(source), label) << source;
    }
}

// A log as the bridge writes it, through its own logger.
class AuditLogScan : public ::testing::Test {
protected:
    // All logs of this fixture live below this folder, each in a subfolder of its own because the
    // file name is the same for all of them.
    fs::path folder() { return platform::paths::temporaryDirectory() / "usage"; }
    void SetUp() override { fs::create_directories(folder()); }

    // Writes the uses in the order given, without sorting, so callers list them oldest first, as a
    // log grows.
    fs::path writeLog(const std::string& name, const std::vector<Use>& uses) {
        const auto file = folder() / name / "bridge_audit.log";
        fs::create_directories(file.parent_path());
        // The logger is local, so it is destroyed before the caller receives the path and starts
        // reading.
        BridgeAuditLogger logger(file, [] { return platform::SecretBytes(std::string(32, 'k')); }, {}, {});
        for (const auto& use : uses) {
            logger.append(recordOf(use));
        }
        return file;
    }
};

TEST_F(AuditLogScan, ReadsTheItemsEntriesFromEveryLogOnce) {
    // Three entries, of which two belong to the item: the middle one is another item's, and the
    // last names the item in lower case.
    const auto first = writeLog("a", {{.ago = 30s, .caller = "quorvel"},
                                      {.itemId = otherItem.uppercaseString(), .ago = 20s},
                                      {.itemId = usageItem.lowercaseString(), .ago = 10s}});
    // The same log reached through a second folder, a copy of it, and
    // lines no entry is made of.
    fs::create_directories(folder() / "b");
    fs::copy_file(first, folder() / "b" / "bridge_audit.log");
    {
        // The stream sits in its own block so that it is flushed and closed before the scan opens
        // the file.
        std::ofstream append(folder() / "b" / "bridge_audit.log", std::ios::app);
        // The second line is longer than 1 MiB and ends in the item's identifier, so finding the
        // identifier in a line is not enough to make an entry of it. An empty line follows.
        append << "not json\n" << std::string(1024 * 1024 + 10, ' ') << usageItem.uppercaseString() << "\n\n";
    }
    // Both entries appear in the original and in the copy, yet are expected once.
    const auto scan = scanAuditEntries(
        {first, folder() / "b" / "bridge_audit.log", folder() / "missing" / "bridge_audit.log"}, usageItem);
    // Neither the malformed lines nor the missing file counts as a failure.
    EXPECT_FALSE(scan.firstFailure);
    ASSERT_EQ(scan.entries.size(), 2u);
    // The entries come back oldest first, the order in which they were written.
    EXPECT_EQ(scan.entries[0].record.timestamp, usageNow - 30s);
    // The identifier keeps the case it was logged in; only the comparison ignores case.
    EXPECT_EQ(scan.entries[1].record.itemId, usageItem.lowercaseString());

    const auto result =
        loadVaultItemUsage({first}, usageItem, usageNow + 10s, currentUsageCalendar(), nullptr);
    // The result is either stats or a failure, so the alternative is asserted before std::get,
    // which would throw on the other one.
    ASSERT_TRUE(std::holds_alternative<VaultItemUsageStats>(result));
    const auto& stats = std::get<VaultItemUsageStats>(result);
    EXPECT_TRUE(stats.hasUsage);
    EXPECT_EQ(stats.totalLast30Days, 2);
    // The newer use names no caller and adds nothing to the ranking, so the one named caller
    // leads.
    EXPECT_EQ(stats.topCallerName, "quorvel");
}

TEST_F(AuditLogScan, AnUnreadableLogFailsOnlyWhenNothingWasRead) {
    // A folder where the log should be cannot be read, even by root.
    fs::create_directories(folder() / "broken" / "bridge_audit.log");
    const auto broken = folder() / "broken" / "bridge_audit.log";
    const auto failed = loadVaultItemUsage({broken}, usageItem, usageNow, currentUsageCalendar(), nullptr);
    ASSERT_TRUE(std::holds_alternative<VaultItemUsageStats::LoadFailure>(failed));
    // The message must name the path, so that the reader can tell which log failed.
    EXPECT_NE(std::get<VaultItemUsageStats::LoadFailure>(failed).message.find(broken.string()),
              std::string::npos);

    // A readable log with no use of this item still counts as read. The result is then "no usage",
    // and the failure of the broken log is not reported.
    const auto other = writeLog("other", {{.itemId = otherItem.uppercaseString()}});
    const auto read =
        loadVaultItemUsage({broken, other}, usageItem, usageNow, currentUsageCalendar(), nullptr);
    ASSERT_TRUE(std::holds_alternative<VaultItemUsageStats>(read));
    EXPECT_FALSE(std::get<VaultItemUsageStats>(read).hasUsage);

    // A log that does not exist is an item without use, not a failure, and the series keeps its
    // full length in zeros.
    const auto none = loadVaultItemUsage({folder() / "nowhere" / "bridge_audit.log"}, usageItem, usageNow,
                                         currentUsageCalendar(), nullptr);
    ASSERT_TRUE(std::holds_alternative<VaultItemUsageStats>(none));
    EXPECT_EQ(std::get<VaultItemUsageStats>(none).dailyCounts, trend({}));

    // The flag is set before the scan starts, so the scan must notice it and report it although
    // the log does hold an entry for this item.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(scanAuditEntries({other}, otherItem, &cancelled).cancelled);
}

TEST(VaultAuditLogLocations, ListsEachFileOnce) {
    const auto home = platform::paths::temporaryDirectory() / "home";
    const auto data = home / ".local" / "share" / "Quorvel";
    // The data folder lies under home, and three arguments yield two paths: home contributes none
    // beyond the data folder's.
    const auto locations = vaultAuditLogLocations("/var/lib/quorvel/0", data, home);
    EXPECT_EQ(locations,
              (std::vector<fs::path>{"/var/lib/quorvel/0/bridge_audit.log", data / "bridge_audit.log"}));
}

TEST(UsageStrip, ShowsPlaceholdersFiguresOrTheFailure) {
    // Neither stats nor a failure means still loading, which is drawn as the usual figures with
    // dashes in place of values.
    const auto loading = vaultItemUsageStripContent(std::nullopt, std::nullopt, usageNow);
    EXPECT_EQ(loading.kind, VaultItemUsageStripContent::Kind::metrics);
    EXPECT_EQ(loading.lastUsed, (UsageMetric{"Last used", "\u2014", std::nullopt}));
    EXPECT_EQ(loading.thirtyDayValue, "\u2014");
    EXPECT_EQ(loading.approval.value, "\u2014");
    EXPECT_TRUE(loading.trendCounts.empty());

    VaultItemUsageStats unused;
    EXPECT_EQ(vaultItemUsageStripContent(unused, std::nullopt, usageNow).kind,
              VaultItemUsageStripContent::Kind::noUsage);
    // The failure wins even though stats are passed along with it.
    const auto failed = vaultItemUsageStripContent(unused, "Permission denied", usageNow);
    EXPECT_EQ(failed.kind, VaultItemUsageStripContent::Kind::failure);
    EXPECT_EQ(failed.failureText, "Usage unavailable: Permission denied");

    // The approval is left out on purpose, to show that a single missing figure gets a dash while
    // the others are shown.
    const VaultItemUsageStats used{.hasUsage = true,
                                   .lastUsedAt = usageNow - 2h,
                                   .topCallerName = "zsh",
                                   .totalLast30Days = 5,
                                   .topApprovalSource = std::nullopt,
                                   .dailyCounts = trend({{13, 5}})};
    const auto shown = vaultItemUsageStripContent(used, std::nullopt, usageNow);
    // The expectation is built with the same formatter, so this checks the moment that is passed,
    // not the wording.
    EXPECT_EQ(shown.lastUsed.value,
              platform::text::formatRelativeDate(platform::secondsSince1970(usageNow - 2h),
                                                 platform::secondsSince1970(usageNow)));
    // The caller follows the value after a comma. The approval below has no such detail, so its
    // spoken value is the plain one.
    EXPECT_EQ(shown.lastUsed.accessibilityValue(), shown.lastUsed.value + ", zsh");
    EXPECT_EQ(shown.thirtyDayValue, "5");
    EXPECT_EQ(shown.approval.value, "\u2014");
    EXPECT_EQ(shown.approval.accessibilityValue(), "\u2014");

    // A use another clock stamped ahead of this one reads "now", never an
    // age below zero.
    for (const auto ahead : {1s, 58s, 3600s}) {
        auto later = used;
        later.lastUsedAt = usageNow + ahead;
        // The strip has to limit the date itself: the formatter, given a time 3600 seconds ahead,
        // answers "in 1 hr.", as the next test shows.
        EXPECT_EQ(vaultItemUsageStripContent(later, std::nullopt, usageNow).lastUsed.value,
                  platform::text::formatRelativeDate(platform::secondsSince1970(usageNow),
                                                     platform::secondsSince1970(usageNow)))
            << ahead.count();
    }
}

TEST(UsageStrip, RelativeTimesInTheLargestUnitReached) {
    const double now = platform::secondsSince1970(usageNow);
    // Offsets in seconds from now, negative for the past. Partial units are dropped: 15 days are 2
    // whole weeks, and 400 days are 1 year. Less than a second either way can read as "now", as
    // -0.4 does.
    const std::vector<std::pair<double, std::string>> cases{{-30, "30 sec. ago"},
                                                            {-0.4, "now"},
                                                            {0, "now"},
                                                            {-120, "2 min. ago"},
                                                            {-7200, "2 hr. ago"},
                                                            {-3 * 86'400.0, "3 days ago"},
                                                            {-15 * 86'400.0, "2 wk. ago"},
                                                            {-400 * 86'400.0, "1 yr. ago"},
                                                            {3600, "in 1 hr."}};
    for (const auto& [offset, text] : cases) {
        // The locale is passed explicitly so that the expected English text does not depend on the
        // machine.
        EXPECT_EQ(platform::text::formatRelativeDate(now + offset, now, "en_US"), text) << offset;
    }
}

TEST(UsageStrip, TrendBarsScaleToTheLargestCount) {
    // Each bar is a height and a flag set for counts of zero or below. The largest count gets 30
    // and the rest scale to it, so 2 of 4 gives 15. Zero and negative counts get 4. A small
    // positive count does not sink that low: 1 of 10 would be 3 and is raised to 6. No counts give
    // no bars.
    const std::vector<std::pair<std::vector<std::int64_t>, std::vector<UsageTrendBar>>> cases{
        {trend({{13, 5}}),
         [] {
             std::vector<UsageTrendBar> bars(13, {4, true});
             bars.push_back({30, false});
             return bars;
         }()},
        {{1, 10}, {{6, false}, {30, false}}},
        {{0, -1, 2, 4}, {{4, true}, {4, true}, {15, false}, {30, false}}},
        {{}, {}},
    };
    for (const auto& [counts, bars] : cases) {
        EXPECT_EQ(usageTrendBars(counts), bars);
    }
    EXPECT_EQ(usageTrendAccessibilityValue({0, 1, 12}), "0, 1, 12");
    // The available width comes first, then what the wide and the medium layouts need: 500 exceeds
    // 420, 350 only exceeds 300, and 200 reaches neither.
    EXPECT_EQ(usageStripArrangement(500, 420, 300), UsageStripArrangement::wide);
    EXPECT_EQ(usageStripArrangement(350, 420, 300), UsageStripArrangement::medium);
    EXPECT_EQ(usageStripArrangement(200, 420, 300), UsageStripArrangement::narrow);
}

TEST(ShimmerBand, SweepsFromOneWidthLeftToOneWidthRight) {
    // Width, phase, and the expected band. The band starts at width * (2 * phase - 1), so -100, 0
    // and 100 for a width of 100, while its second number stays at twice the width. A width of
    // zero gives an empty band.
    const std::vector<std::tuple<double, double, ShimmerBand>> cases{
        {100, 0, {-100, 200}}, {100, 0.5, {0, 200}}, {100, 1, {100, 200}}, {0, 0.3, {0, 0}}};
    for (const auto& [width, phase, band] : cases) {
        EXPECT_EQ(shimmerBand(width, phase), band);
    }
}

TEST(VaultItemUsageLoader, TheLatestRequestWinsAndACancelledOneDeliversNothing) {
    // Guards the flag and the two lists below, which the load and post callbacks share with the
    // test. All of these are declared before the loader, so they outlive it: locals are destroyed
    // in reverse order, and a load may still be using them.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> started;
    std::vector<std::function<void()>> posted;
    VaultItemUsageLoader loader(
        [&](const platform::Uuid& id, const std::atomic<bool>& cancelled) -> VaultItemUsageStats::LoadResult {
            std::unique_lock lock(mutex);
            started.push_back(id.uppercaseString());
            changed.notify_all();
            // The first load runs until it is released or cancelled, as a
            // long log would.
            // The flag is polled, as a load checks it between lines.
            while (!released && !cancelled.load()) {
                // Waiting releases the mutex, so the test can go on meanwhile. The short timeout
                // is needed because setting the cancel flag does not notify this condition.
                changed.wait_for(lock, 5ms);
            }
            // The item's identifier travels in the caller's name, so a delivery shows which
            // request it came from.
            return VaultItemUsageStats{.hasUsage = true,
                                       .lastUsedAt = std::nullopt,
                                       .topCallerName = id.uppercaseString(),
                                       .totalLast30Days = 0,
                                       .topApprovalSource = std::nullopt,
                                       .dailyCounts = {}};
        },
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            // Only stored here and run later by the test, as a main loop would do in its own time.
            posted.push_back(std::move(work));
            changed.notify_all();
        });
    std::vector<std::string> delivered;
    const auto deliver = [&](const VaultItemUsageStats::LoadResult& result) {
        // Runs on the test's thread, from inside work(), so the list needs no lock.
        delivered.push_back(*std::get<VaultItemUsageStats>(result).topCallerName);
    };
    loader.request(usageItem, deliver);
    {
        std::unique_lock lock(mutex);
        // Waits until the first load is really running; otherwise the second request could replace
        // it before it began. The limit of five seconds turns a hang into a failure.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return started.size() == 1; }));
    }
    // Another item before the first finished: the first is cancelled.
    loader.request(otherItem, deliver);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return started.size() == 2; }));
        // Lets the second load finish. It stays set, so the load requested later returns without
        // waiting.
        released = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !posted.empty(); }));
    }
    // Taking the list empties it, so no work runs twice and the next wait for posted work sees
    // only new items.
    for (auto& work : std::exchange(posted, {})) {
        work();
    }
    EXPECT_EQ(delivered, std::vector<std::string>{otherItem.uppercaseString()});

    // A result that arrives after cancel is dropped on the main thread.
    loader.request(usageItem, deliver);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !posted.empty(); }));
    }
    // The load has finished and its delivery is already queued, so cancelling must take effect
    // when the queued work runs, not only inside the load.
    loader.cancel();
    for (auto& work : std::exchange(posted, {})) {
        work();
    }
    // Still the one delivery from before.
    EXPECT_EQ(delivered.size(), 1u);
}

TEST(VaultItemCommands, WritesTheItemsListGetAndExecLines) {
    struct Case {
        QuorvelCommandItemType type;
        QuorvelCommandScope scope;
        bool allMachines;
        std::vector<std::string> lines;
    };
    // The expected lines also fix what each type leaves out. "get" never takes --all-machines,
    // though "list" and "exec" do. SSH keys have no "exec" line, and neither do one-time codes,
    // whose "get" copies and ignores the folder. A quote in a name closes the quoted part, adds
    // the quote inside double quotes and opens it again. A control or direction character in the
    // name or the folder yields no lines at all, not a cleaned-up command.
    const std::vector<Case> cases{
        {QuorvelCommandItemType::password,
         {"db", "Work"},
         false,
         {"quorvel list passwords --folder 'Work' --format table",
          "quorvel get password 'db' --folder 'Work'",
          "quorvel exec password 'db' --folder 'Work' -- <command>"}},
        {QuorvelCommandItemType::apiKey,
         {"it's", std::nullopt},
         true,
         {"quorvel list api-keys --all-machines --format table", "quorvel get api-key 'it'\"'\"'s'",
          "quorvel exec api-key 'it'\"'\"'s' --all-machines -- <command>"}},
        {QuorvelCommandItemType::sshKey,
         {"deploy", "Keys"},
         false,
         {"quorvel list ssh --folder 'Keys' --format table", "quorvel get ssh 'deploy' --folder 'Keys'"}},
        {QuorvelCommandItemType::certificate,
         {"tls", std::nullopt},
         false,
         {"quorvel list certs --format table", "quorvel get cert 'tls'",
          "quorvel exec cert 'tls' -- <command>"}},
        {QuorvelCommandItemType::note,
         {"n", std::nullopt},
         false,
         {"quorvel list notes --format table", "quorvel get note 'n'", "quorvel exec note 'n' -- <command>"}},
        {QuorvelCommandItemType::otp,
         {"GitHub", "Work"},
         false,
         {"quorvel list otp --folder 'Work' --format table", "quorvel get otp 'GitHub' --copy"}},
        // Escapes a terminal would act on, or text turned around.
        {QuorvelCommandItemType::password, {"db\x1b]0;x\x07", std::nullopt}, false, {}},
        {QuorvelCommandItemType::password, {"db", "Work\u202e"}, false, {}},
        {QuorvelCommandItemType::password, {"db\x7f", std::nullopt}, false, {}},
    };
    for (const auto& each : cases) {
        std::vector<std::string> lines;
        for (const auto& command : commandGeneratorVerb(each.type, each.scope, each.allMachines)) {
            lines.push_back(command.command);
        }
        EXPECT_EQ(lines, each.lines) << each.scope.itemName;
    }
    const VaultItemCommandRequest request{.id = platform::Uuid::random(),
                                          .title = "Generate Command",
                                          .itemTypes = {QuorvelCommandItemType::password},
                                          .selectedType = QuorvelCommandItemType::password,
                                          .scope = {"db", "Work"},
                                          .includeAllMachines = false};
    const auto choices = copyChipChoices(request);
    // List, get and exec, in that order.
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].title, "List");
    // The default is the "get" line although "List" comes first. Without choices it is empty text.
    EXPECT_EQ(copyChipDefaultCommand(choices), "quorvel get password 'db' --folder 'Work'");
    EXPECT_EQ(copyChipDefaultCommand({}), "");
}

TEST(VaultItemCommands, TellsAnItemScrapedOnAnotherMachine) {
    const QuorvelCommandMachineIdentity here{"m-1", "build-01"};
    // A machine whose own identifier is unknown, so that only its name can be compared.
    const QuorvelCommandMachineIdentity unknownHere{std::nullopt, "build-01"};
    struct Case {
        bool scraped;
        std::optional<std::string> name;
        std::optional<std::string> id;
        QuorvelCommandMachineIdentity identity;
        bool other;
    };
    // An item is another machine's only if it was scraped, carries an identifier that is not
    // blank, and matches this machine by neither identifier nor name. A matching name outweighs a
    // different identifier: "Build-01.local " equals "build-01" once trimmed, lower-cased and
    // stripped of ".local". Without an identifier the item counts as local, even under the name
    // "laptop".
    const std::vector<Case> cases{
        {false, "laptop", "m-2", here, false},     {true, "laptop", std::nullopt, here, false},
        {true, "laptop", " \n", here, false},      {true, "laptop", " m-1\n", here, false},
        {true, "laptop", "m-2", here, true},       {true, "Build-01.local ", "m-2", here, false},
        {true, std::nullopt, "m-2", here, true},   {true, "build-01", "m-2", unknownHere, false},
        {true, "laptop", "m-1", unknownHere, true}};
    for (const auto& each : cases) {
        EXPECT_EQ(
            QuorvelCommandMachineIdentity::isOtherMachine(each.scraped, each.name, each.id, each.identity),
            each.other)
            << each.name.value_or("-") << " " << each.id.value_or("-");
    }

    const auto home = platform::paths::temporaryDirectory() / "machine-home";
    fs::create_directories(home / ".quorvel");
    // Read before machine.json is written, so the name comes from the argument, trimmed and
    // without ".local".
    EXPECT_EQ(QuorvelCommandMachineIdentity::read(home, " box.local\n").hostName, "box");
    // The stream is a temporary and closes at the end of this statement, so the next read finds
    // the whole file.
    std::ofstream(home / ".quorvel" / "machine.json") << R"({"machineId":"m-9","hostname":"  "})";
    const auto read = QuorvelCommandMachineIdentity::read(home, "box");
    EXPECT_EQ(read.machineId, "m-9");
    // A blank name in the file gives no name; the argument "box" is not used in its place.
    EXPECT_EQ(read.hostName, std::nullopt);
}

TEST(VaultItemCommands, WorkspaceRowsOnlyForFoldersInsideAWorkspace) {
    // The badge is the first two parts of the path, each trimmed. The first part must be exactly
    // "Workspaces", in that case and at the top, and a second part must follow.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Workspaces/billing/keys", "Workspaces/billing"},
        {" Workspaces / api ", "Workspaces/api"},
        {"Workspaces", std::nullopt},
        {"Archive/Workspaces/billing", std::nullopt},
        {"workspaces/x", std::nullopt}};
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(workspaceFolderBadgeText(std::string_view(path)), text) << path;
    }
    using Row = VaultAccessCardRow;
    // The workspace row needs both a folder inside a workspace and the flag. With the flag off the
    // agent row goes too, and with the bare "Workspaces" folder only the workspace row does.
    EXPECT_EQ(vaultAccessCardRows("Workspaces/billing/keys", true),
              (std::vector<Row>{Row::cliAccess, Row::recentAccess, Row::agentAccess, Row::workspace}));
    EXPECT_EQ(vaultAccessCardRows("Workspaces/billing/keys", false),
              (std::vector<Row>{Row::cliAccess, Row::recentAccess}));
    EXPECT_EQ(vaultAccessCardRows("Workspaces", true),
              (std::vector<Row>{Row::cliAccess, Row::recentAccess, Row::agentAccess}));
}

// The switch that rules the command line also rules whether the SSH agent
// offers a key: a key's "Disabled" line says so, the others' do not.
TEST(VaultItemAccessCard, AKeysDisabledLineSaysTheAgentDoesNotOfferIt) {
    using Type = QuorvelCommandItemType;
    for (const auto type : {Type::password, Type::apiKey, Type::certificate, Type::note}) {
        EXPECT_EQ(vaultCLIDisabledHint(type), "Enable this item in Edit to allow approved CLI access.");
    }
    EXPECT_EQ(
        vaultCLIDisabledHint(Type::sshKey),
        "Enable this item in Edit to allow approved CLI access. The same switch lets the SSH agent offer "
        "this key to `ssh` and `git`: while it is off, the agent does not list it.");
}

TEST(CertificateExpiry, ColoursTheDateByHowCloseItIs) {
    // Seconds from now to the expiry date. The moment of expiry itself is still "expiring soon",
    // and one second later it is expired. Exactly 30 days ahead (2,592,000 s) is already valid,
    // one second less is not.
    const std::vector<std::pair<std::chrono::seconds, CertificateExpiryState>> cases{
        {-86'400s, CertificateExpiryState::expired}, {-1s, CertificateExpiryState::expired},
        {0s, CertificateExpiryState::expiringSoon},  {10 * 86'400s, CertificateExpiryState::expiringSoon},
        {2'592'000s, CertificateExpiryState::valid}, {2'591'999s, CertificateExpiryState::expiringSoon}};
    for (const auto& [ahead, state] : cases) {
        EXPECT_EQ(certificateExpiryState(usageNow + ahead, usageNow), state) << ahead.count();
    }
    EXPECT_EQ(certificateExpiryColor(CertificateExpiryState::expired), ColorToken::destructive);
    EXPECT_EQ(certificateExpiryColor(CertificateExpiryState::expiringSoon), ColorToken::warning);
    EXPECT_EQ(certificateExpiryColor(CertificateExpiryState::valid), ColorToken::textPrimary);
}

TEST(CertificateLines, SplitsAtEveryLineBreakKeepingEmptyLines) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {""}},
        {"a\r\nb", {"a", "", "b"}},
        {"a\n\nb\n", {"a", "", "b", ""}},
        {"a\u2028b\u2029c\u0085d\ve\ff", {"a", "b", "c", "d", "e", "f"}},
    };
    for (const auto& [text, lines] : cases) {
        std::vector<std::string> got;
        for (const auto line : certificateTextLines(text)) {
            got.emplace_back(line);
        }
        EXPECT_EQ(got, lines);
    }
}

} // namespace
} // namespace quorvel
