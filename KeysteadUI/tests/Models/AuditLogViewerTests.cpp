/*
 * Follows audit entries from log files to the text on screen. The file tests write logs with the
 * bridge's own logger or by hand, then load, verify or clear them; the later tests build records
 * in memory and check filtering, labels, paging, the screen's state, the list rows and the detail
 * sections. Loaded entries run oldest first, while paging starts from the newest. Times are
 * counted back from one fixed moment, so expected dates and relative times do not depend on the
 * clock.
 */
#include "KeysteadUI/AuditLog/Models/AuditLogEntries.hpp"
#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"
#include "KeysteadUI/AuditLog/Models/AuditLogScreen.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::audit_log_viewer_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both literals must parse, since the results are dereferenced unchecked. The letters in them
// matter too: without any, the upper and lower case forms would be equal and the letter case test
// would prove nothing.
const platform::Uuid item = *platform::Uuid::parse("6B1A3A52-0D3C-4E8B-9F47-2C1D5E6F7A80");
const platform::Uuid other = *platform::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
// Tuesday 2026-03-10 09:00 UTC (the tests' time zone).
const platform::Date now = platform::dateFromSecondsSince1970(1'773'133'200);

// A larger ago means an older record: 30s gives 08:59:30 and 10s gives 08:59:50. Callers that need
// a chain in time order therefore pass falling values.
BridgeAuditRecord readOf(BridgeRequestType command, std::string itemId, std::chrono::seconds ago,
                         std::string approvedBy = "biometric") {
    BridgeAuditRecord record;
    record.command = command;
    record.itemId = std::move(itemId);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = now - ago;
    return record;
}

// A file that cannot be opened reads as empty text, so a failure shows up in the checks that use
// the result.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held and creates its folder first, because an output stream does not
// create missing folders.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

// Logs written by the bridge's own logger, under a fixed key.
class AuditLogViewerLog : public ::testing::Test {
protected:
    fs::path folder() { return platform::paths::temporaryDirectory() / "audit-viewer"; }
    void SetUp() override { fs::create_directories(folder()); }

    // The same 32 bytes each time, so a second logger over the same file can verify what the first
    // one wrote. The logger takes this function itself, not its result.
    static platform::SecretBytes key() { return platform::SecretBytes(std::string(32, 'k')); }
    BridgeAuditLogger loggerAt(const fs::path& file) { return BridgeAuditLogger(file, key, {}, {}); }
    // One logger appends the records in the given order, so the vector's order is also the order
    // of the hash chain. The returned path can go straight to the loader.
    fs::path writeLog(const std::string& name, const std::vector<BridgeAuditRecord>& records) {
        const auto file = folder() / name / "bridge_audit.log";
        auto logger = loggerAt(file);
        for (const auto& record : records) {
            logger.append(record);
        }
        return file;
    }
};

TEST_F(AuditLogViewerLog, LoadsEveryFileOnceOldestFirstAndSkipsWhatDoesNotDecode) {
    // The two entries of the first file are at 08:59:30 and 08:59:50. The hand-written lines at
    // 08:59:40 have to sort between them, which shows that files are merged by time and not simply
    // joined.
    auto withName = readOf(BridgeRequestType::getPassword, item.uppercaseString(), 30s);
    withName.itemName = "GitHub";
    withName.caller = CallerIdentity{};
    withName.caller->pid = 4242;
    withName.caller->processName = "quorvel";
    const auto first =
        writeLog("a", {withName, readOf(BridgeRequestType::getOTP, other.uppercaseString(), 10s)});
    // The line feed is kept, so this text can be put in front of another line without running into
    // it.
    const auto firstText = readText(first);
    const auto firstLine = firstText.substr(0, firstText.find('\n') + 1);

    // A second file holds the first file's entries again, one line twice,
    // lines of other writers and a last line without its line feed.
    const auto second = folder() / "b" / "bridge_audit.log";
    // Decodes in spite of an unknown "extra" key and a number as the workspaceContext. The null
    // itemName must read as no name.
    const std::string sameTime =
        R"({"version":10,"entryHash":"h2","extra":1,"record":{"workspaceContext":5,"command":"getNote","itemId":"x","itemName":null,"approvedBy":"session","timestamp":"2026-03-10T08:59:40Z"}})";
    // Has the same timestamp as the line above but another hash, so it is a separate entry and
    // only its place in the file can settle the order.
    const std::string alsoSameTime =
        R"({"version":10,"entryHash":"h3","record":{"command":"list","itemId":"","approvedBy":"jit","timestamp":"2026-03-10T08:59:40Z"}})";
    // The sshAgent object has no ancestry, and the entry is left out as a whole instead of being
    // shown without its SSH part.
    const std::string noAncestry =
        R"({"version":10,"entryHash":"h4","record":{"command":"sshAgentSign","itemId":"k","approvedBy":"session","timestamp":"2026-03-10T08:59:41Z","sshAgent":{"peer":{"pid":1,"name":"ssh"}}}})";
    // The pid is 2 to the power of 32, one more than 32 unsigned bits can hold. Cut to 32 bits it
    // would turn into 0, so the entry has to be dropped rather than shown with a wrong process.
    const std::string widePid =
        R"({"version":10,"entryHash":"h5","record":{"command":"getSSH","itemId":"k","approvedBy":"session","timestamp":"2026-03-10T08:59:42Z","caller":{"pid":4294967296,"processName":"git"}}})";
    const std::string badDate =
        R"({"version":10,"entryHash":"h6","record":{"command":"getSSH","itemId":"k","approvedBy":"session","timestamp":"yesterday"}})";
    // Good and bad lines are mixed so that one bad line cannot end the reading. The line one byte
    // over the cap comes just before the last good one, which shows that the reader finds its
    // place again after skipping.
    writeText(second, firstText + "\n\n" + firstLine + sameTime + "\n" + noAncestry + "\n" + widePid + "\n" +
                          badDate + "\nnot json\n" + std::string(maximumAuditLineBytes + 1, ' ') + "\n" +
                          alsoSameTime);

    // The third file does not exist, and that alone must not count as a failure.
    const auto load = loadAuditEntries({first, second, folder() / "missing" / "bridge_audit.log"});
    ASSERT_FALSE(load.failure);
    // The first file's two entries; of the second, only the line repeated
    // within it (the copies of the first file's entries are dropped) and the
    // two lines of equal time, in line order.
    ASSERT_EQ(load.entries.size(), 4u);
    EXPECT_EQ(load.entries[0].record.itemName, "GitHub");
    EXPECT_EQ(load.entries[0].record.caller->processName, "quorvel");
    // The first entry of a chain has nothing before it. The OTP entry, second in its file but last
    // here, must still point to this one, so sorting must not touch the stored hashes.
    EXPECT_FALSE(load.entries[0].previousHash);
    EXPECT_EQ(load.entries[0].version, 10);
    // h2 and h3 share a timestamp, so a sort that did not keep equal entries in order could swap
    // them.
    EXPECT_EQ(load.entries[1].entryHash, "h2");
    EXPECT_FALSE(load.entries[1].record.itemName);
    EXPECT_EQ(load.entries[2].entryHash, "h3");
    EXPECT_EQ(load.entries[3].record.command, BridgeRequestType::getOTP);
    EXPECT_EQ(load.entries[3].previousHash, load.entries[0].entryHash);

    // Both candidates naming one file: it is read once.
    EXPECT_EQ(vaultAuditLogLocations(folder() / "a", folder() / "a", folder()).size(), 2u);
    // The folder is spelled once plainly and once with a trailing "." part. The result has to stay
    // at two entries, not four.
    EXPECT_EQ(loadAuditEntries(vaultAuditLogLocations(folder() / "a", folder() / "a" / ".", "/nonexistent"))
                  .entries.size(),
              2u);
}

// Lines far longer than the bridge writes, so that lines and the cap fall
// across the reader's reads of a few MiB: each line comes whole or not at
// all, whatever read it starts in.
TEST_F(AuditLogViewerLog, LinesCutByTheReadsComeWholeAndOverlongOnesAreLeftOut) {
    constexpr std::size_t long_ = 700'000;
    // Sixteen lengths, for lines filled with the letters a to p. They include one byte over the
    // cap, exactly the cap, an empty line and two short lines at the end, after the big ones.
    const std::vector<std::size_t> written{
        long_, long_, long_, long_,           long_, maximumAuditLineBytes + 1, long_, long_,
        long_, long_, long_, 5 * 1024 * 1024, 0,     maximumAuditLineBytes,     10,    5};
    std::string text;
    for (std::size_t index = 0; index < written.size(); ++index) {
        // Each line repeats a letter of its own, so pieces of two lines joined by mistake show up
        // as a line with mixed letters.
        text += std::string(written[index], static_cast<char>('a' + index));
        // The last line gets no line feed, so its five letters must be delivered at the end of the
        // file.
        if (index + 1 < written.size()) {
            text += '\n';
        }
    }
    const auto file = folder() / "long" / "bridge_audit.log";
    writeText(file, text);

    std::vector<std::pair<std::size_t, char>> lines;
    const auto read = readAuditLogLines(file, [&](std::string_view line) {
        // Calling front() needs at least one character, so this relies on the reader not passing
        // on empty lines. Length and letter are stored instead of the view, which does not own its
        // text.
        EXPECT_EQ(line.find_first_not_of(line.front()), std::string_view::npos);
        lines.emplace_back(line.size(), line.front());
    });
    EXPECT_FALSE(read.failure);
    std::vector<std::pair<std::size_t, char>> expected;
    for (std::size_t index = 0; index < written.size(); ++index) {
        // The rule the reader must keep: empty lines and lines over the cap are left out, and a
        // line of exactly the cap stays.
        if (written[index] != 0 && written[index] <= maximumAuditLineBytes) {
            expected.emplace_back(written[index], static_cast<char>('a' + index));
        }
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(AuditLogViewerLog, AnUnreadableFileFailsTheLoadOnlyWhenNothingWasTaken) {
    // A folder where the log should be cannot be read, even by root.
    const auto broken = folder() / "broken" / "bridge_audit.log";
    // Makes a directory at the path of the log file itself, not just its parent folder.
    fs::create_directories(broken);
    const auto good = writeLog("good", {readOf(BridgeRequestType::getAPIKey, item.uppercaseString(), 5s)});
    const auto empty = folder() / "empty" / "bridge_audit.log";
    // This file can be read but yields no entry, so it must not hide the failure of the broken
    // one.
    writeText(empty, "not json\n");
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool fails;
        std::size_t entries;
    };
    // The broken file comes first where it is used, so the loader has to go on to the next file
    // and decide about the failure at the end. The last case has one missing file and no broken
    // one: no entries and no failure.
    for (const auto& test : std::vector<Case>{
             {"second missing", {broken, folder() / "none" / "bridge_audit.log"}, true, 0},
             {"second has entries", {broken, good}, false, 1},
             {"second has no entry", {broken, empty}, true, 0},
             {"both missing", {folder() / "x" / "bridge_audit.log"}, false, 0},
         }) {
        const auto load = loadAuditEntries(test.files);
        EXPECT_EQ(load.failure.has_value(), test.fails) << test.name;
        if (load.failure) {
            // The message has to contain the path of the file that could not be read, not just say
            // that something failed.
            EXPECT_NE(load.failure->find(broken.string()), std::string::npos) << test.name;
        }
        EXPECT_EQ(load.entries.size(), test.entries) << test.name;
    }
}

TEST_F(AuditLogViewerLog, ATamperedEntryShowsAsWrittenWhileTheBridgesCheckNamesIt) {
    auto first = readOf(BridgeRequestType::getPassword, item.uppercaseString(), 20s);
    first.itemName = "GitHub";
    const auto file = writeLog("t", {first, readOf(BridgeRequestType::getSSH, item.uppercaseString(), 10s)});
    auto text = readText(file);
    // Both names have six letters, so the line keeps its length and remains valid JSON; only the
    // content no longer fits its hash.
    text.replace(text.find("GitHub"), 6, "GitLab");
    writeText(file, text);

    const auto load = loadAuditEntries({file});
    ASSERT_EQ(load.entries.size(), 2u);
    EXPECT_EQ(load.entries[0].record.itemName, "GitLab");
    // The loader shows entries without checking the chain, so the check is made separately, by a
    // new logger with the same key.
    const auto verification = loggerAt(file).verify();
    EXPECT_FALSE(verification.valid);
    // The index counts from zero and names the changed entry itself, not the one after it.
    EXPECT_EQ(verification.firstInvalidIndex, 0u);
}

TEST_F(AuditLogViewerLog, ClearingWaitsForTheWritersLockAndTheNextAppendStartsANewLog) {
    const auto file = folder() / "c" / "bridge_audit.log";
    auto logger = loggerAt(file);
    logger.append(readOf(BridgeRequestType::getNote, item.uppercaseString(), 30s));
    logger.append(readOf(BridgeRequestType::getNote, item.uppercaseString(), 20s));

    // Opened without O_CREAT, so this also asserts that appending has already created the lock
    // file.
    const int lock = ::open(logger.lockFileURL().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A flock lock belongs to the open file description, so this one also holds off another open
    // of the same file within this process. That is what lets a single test play both writer and
    // viewer.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and the wait below would report deferred instead of a timeout.
    auto clearing = std::async(std::launch::async, [&] { return clearAuditLogFiles({file}); });
    // While a writer holds the lock the log stays.
    EXPECT_EQ(clearing.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(file));
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // Waits for the clearing to end, which is possible only because the lock was released above.
    // No value in the result means no failure.
    EXPECT_FALSE(clearing.get());
    EXPECT_FALSE(fs::exists(file));
    // The lock file must survive the clearing. If it were removed, a process still holding the old
    // file and one that opened a new file could both own a lock at the same time.
    EXPECT_TRUE(fs::exists(logger.lockFileURL()));

    // This logger has already written two entries to the removed log. It must not carry on from
    // the hash of the last one, so the new entry has no previous hash.
    logger.append(readOf(BridgeRequestType::getNote, item.uppercaseString(), 10s));
    const auto load = loadAuditEntries({file});
    ASSERT_EQ(load.entries.size(), 1u);
    EXPECT_FALSE(load.entries[0].previousHash);
    EXPECT_TRUE(loggerAt(file).verify().valid);
    // A missing log is nothing to clear.
    EXPECT_FALSE(clearAuditLogFiles({folder() / "nothing" / "bridge_audit.log"}));
}

TEST(AuditLogFilter, KeepsTheItemsEntriesInAnyLetterCase) {
    std::vector<AuditEntryInfo> entries;
    // The last id is the item's own with one letter added, so a comparison by prefix would wrongly
    // keep it.
    for (const auto& id : {item.lowercaseString(), other.uppercaseString(), item.uppercaseString(),
                           item.uppercaseString() + "x"}) {
        entries.push_back({.version = 10,
                           .record = readOf(BridgeRequestType::getPassword, id, 1s),
                           .previousHash = {},
                           .entryHash = id});
    }
    // The name in the filter matches none of the entries; only the id decides.
    const auto kept = filterAuditEntries(entries, {.itemID = item, .itemName = "ignored"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].record.itemId, item.lowercaseString());
    EXPECT_EQ(kept[1].record.itemId, item.uppercaseString());
}

TEST(AuditLogLabels, NameCommandsExactlyAndApprovalSourcesInAnyCase) {
    using C = DesignSystem::Colors;
    struct Command {
        const char* raw;
        const char* label;
        const char* symbol;
        ColorToken tint;
    };
    // The commands are given as text because a log may hold ones without a label. Those are shown
    // as written, with a neutral symbol and tint, and "GETPASSWORD" counts as such since letter
    // case matters here.
    for (const auto& [raw, label, symbol, tint] : std::vector<Command>{
             {"getOTP", "Read OTP Code", "shield.fill", C::accent},
             {"getPassword", "Read Password", "key.fill", C::password},
             {"exportAccounts", "Export Accounts", "square.and.arrow.up.fill", C::brandStrong},
             {"convertPasswordToAPIKey", "Convert Password to API Key", "arrow.triangle.2.circlepath",
              C::apiKey},
             {"deleteSSH", "Delete SSH Key", "trash", C::danger},
             {"sshAgentSign", "SSH Agent Sign", "signature", C::sshKey},
             {"ping", "Ping", "antenna.radiowaves.left.and.right", C::textSecondary},
             {"unlock", "Unlock App", "lock.open.fill", C::password},
             {"GETPASSWORD", "GETPASSWORD", "circle.fill", C::textSecondary},
             {"GetOTP", "GetOTP", "circle.fill", C::textSecondary},
             {"mcpProxyActivity", "mcpProxyActivity", "circle.fill", C::textSecondary},
             {"", "", "circle.fill", C::textSecondary},
         }) {
        EXPECT_EQ(auditCommandLabel(raw), label) << raw;
        EXPECT_EQ(auditCommandSymbol(raw), symbol) << raw;
        EXPECT_EQ(auditCommandTint(raw), tint) << raw;
    }
    struct Source {
        const char* raw;
        const char* label;
        ColorToken tint;
    };
    // Letter case does not matter for sources: "BIOMETRIC" gets its label. A "denied:" prefix wins
    // over what follows it, so "denied:mac-panel" reads as Denied although "mac-panel" alone is an
    // approval. An unknown source has its words capitalized, as in "Remote Phone".
    for (const auto& [raw, label, tint] : std::vector<Source>{
             {"BIOMETRIC", "Login password", C::success},
             {"automation", "Automation", C::brandStrong},
             {"ssh-session", "SSH Session", C::accent},
             {"key-policy", "Key Policy", C::textSecondary},
             {"jit", "JIT", C::textSecondary},
             {"Denied", "Denied", C::danger},
             {"mac-panel", "Approval panel", C::success},
             {"denied:mac-panel", "Denied", C::danger},
             {"denied:timeout", "Denied", C::danger},
             {"remote phone", "Remote Phone", C::textSecondary},
             {"", "", C::textSecondary},
         }) {
        EXPECT_EQ(auditApprovalSourceLabel(raw), label) << raw;
        EXPECT_EQ(auditApprovalSourceTint(raw), tint) << raw;
    }
}

TEST(AuditLogPresentation, PagesTheNewestEntriesAHundredAtATime) {
    struct Case {
        std::int64_t count;
        int presses;
        std::size_t shown;
        std::int64_t remaining;
    };
    // With 250 entries the first page shows 100 and leaves 150; one press shows 200 and leaves 50;
    // the second stops at 250 instead of 300, and a third changes nothing.
    for (const auto& test : std::vector<Case>{{100, 0, 100, 0},
                                              {101, 0, 100, 1},
                                              {101, 1, 101, 0},
                                              {250, 0, 100, 150},
                                              {250, 1, 200, 50},
                                              {250, 2, 250, 0},
                                              {250, 3, 250, 0},
                                              {0, 0, 0, 0}}) {
        AuditLogPresentationState state;
        state.afterLoad(test.count);
        for (int press = 0; press < test.presses; ++press) {
            state.loadOlder(test.count);
        }
        const auto positions = state.visiblePositions(test.count);
        EXPECT_EQ(positions.size(), test.shown) << test.count << " after " << test.presses;
        EXPECT_EQ(state.remaining(test.count), test.remaining) << test.count << " after " << test.presses;
        // With no entries there is no first position, and front() on an empty list would be
        // undefined.
        if (!positions.empty()) {
            // Positions are indexes into the entries, which run oldest first, so the newest of 250
            // is at 249 and has to come first.
            EXPECT_EQ(positions.front(), static_cast<std::size_t>(test.count - 1));
        }
    }
    AuditLogPresentationState state;
    state.afterLoad(250);
    // Clearing sets the visible count to 0 but keeps the page size for the next load.
    state.afterClear();
    EXPECT_EQ(state, (AuditLogPresentationState{.pageSize = 100, .visibleCount = 0}));
}

// Keeps the given order and does not sort, so callers list the oldest first, as a real load would.
// The age is part of the hash, so two entries for the same id stay distinct.
AuditLogLoad loadOf(std::vector<std::pair<std::string, std::chrono::seconds>> entries) {
    AuditLogLoad load;
    for (const auto& [id, ago] : entries) {
        load.entries.push_back({.version = 10,
                                .record = readOf(BridgeRequestType::getPassword, id, ago),
                                .previousHash = {},
                                .entryHash = id + std::to_string(ago.count())});
    }
    return load;
}

TEST(AuditLogScreen, LoadsFiltersAndNamesWhatItShows) {
    // A new screen counts as loading before beginLoad() is called, so no header shows until the
    // first load has finished.
    AuditLogScreenModel whole;
    EXPECT_TRUE(whole.isLoading());
    EXPECT_FALSE(whole.headerShown());
    // 90000 seconds are 25 hours, which puts the first entry at 08:00 the day before and makes the
    // date range span two days.
    whole.finishLoad(loadOf({{"a", 90000s}, {"b", 60s}}));
    EXPECT_TRUE(whole.headerShown());
    EXPECT_EQ(whole.summaryTitle(), "2 Recorded Events");
    EXPECT_EQ(whole.dateRange(), "Mar 9, 2026 – Mar 10, 2026");
    EXPECT_TRUE(whole.showsClearLog());
    EXPECT_TRUE(whole.clearLogEnabled());
    EXPECT_FALSE(whole.filterLine());
    EXPECT_EQ(whole.clearConfirmationMessage(),
              "This will permanently delete all 2 audit log entries. This action cannot be undone.");

    // A failed refresh keeps the entries behind its error.
    whole.beginLoad();
    whole.finishLoad({.entries = {}, .failure = "The audit log could not be read", .cancelled = false});
    EXPECT_EQ(whole.loadError(), "The audit log could not be read");
    EXPECT_EQ(whole.entries().size(), 2u);
    EXPECT_TRUE(whole.clearLogEnabled());
    // Clearing drops the kept entries and the old error together, which leaves the empty message
    // to show.
    whole.cleared();
    EXPECT_FALSE(whole.loadError());
    EXPECT_FALSE(whole.clearLogEnabled());
    EXPECT_EQ(whole.emptyMessage(),
              "CLI access events will appear here once\nyou use the command line interface.");

    AuditLogScreenModel unnamed(AuditLogItemFilter{.itemID = item, .itemName = ""});
    // Three of the four entries belong to the item, in mixed letter case. The title and the date
    // range count only those, and as they fall on one day a single date is shown.
    unnamed.finishLoad(loadOf({{item.lowercaseString(), 60s},
                               {"other", 30s},
                               {item.uppercaseString(), 10s},
                               {item.uppercaseString(), 5s}}));
    EXPECT_EQ(unnamed.summaryTitle(), "3 Events for This Item");
    EXPECT_EQ(unnamed.dateRange(), "Mar 10, 2026");
    // With an empty name the first eight characters of the id take its place, here and in the
    // empty message.
    EXPECT_EQ(unnamed.filterLine(), "Filtered to 6B1A3A52");
    EXPECT_EQ(unnamed.emptyMessage(), "No CLI or bridge events are recorded for\n6B1A3A52.");
    // Clearing removes whole log files, not one item's entries, so a filtered screen does not
    // offer it.
    EXPECT_FALSE(unnamed.showsClearLog());

    // U+202E makes the text after it run right to left. It is taken out of the shown name, and
    // nothing is put in its place.
    AuditLogScreenModel named(AuditLogItemFilter{.itemID = item, .itemName = "Deploy\u202Ekey"});
    named.finishLoad(loadOf({{item.uppercaseString(), 5s}}));
    EXPECT_EQ(named.summaryTitle(), "1 Events for This Item");
    EXPECT_EQ(named.filterLine(), "Filtered to Deploykey");
}

// The change is applied to a record with an id of exactly eight characters, the longest that is
// shown uncut, and an age of 90 seconds. Each case then states only what differs from that.
AuditEntryInfo entryWith(const std::function<void(BridgeAuditRecord&)>& change) {
    auto record = readOf(BridgeRequestType::getPassword, "12345678", 90s);
    change(record);
    return AuditEntryInfo{.version = 10, .record = record, .previousHash = std::nullopt, .entryHash = "e1"};
}

TEST(AuditLogRows, NameWhoAskedAndForWhat) {
    const auto caller = [](std::string name, std::optional<std::string> parent) {
        // Captures by copy, because the returned function runs after the arguments of the outer
        // call are gone.
        return [=](BridgeAuditRecord& record) {
            record.caller = CallerIdentity{};
            record.caller->processName = name;
            if (parent) {
                record.caller->parentProcess = ParentProcessInfo{};
                record.caller->parentProcess->processName = *parent;
            }
        };
    };
    struct Case {
        const char* name;
        std::function<void(BridgeAuditRecord&)> change;
        std::optional<std::string> who;
        std::optional<std::string> what;
        // True when the text in what is the item's id, false for a name or when there is no text
        // at all.
        bool identifier;
    };
    const std::vector<Case> cases{
        {"parent of the caller", caller("quorvel", "zsh"), "zsh", "12345678", true},
        {"the caller", caller("quorvel", std::nullopt), "quorvel", "12345678", true},
        {"nobody", [](BridgeAuditRecord&) {}, std::nullopt, "12345678", true},
        {"a caller and no item",
         [&](BridgeAuditRecord& record) {
             // Reuses the helper and then empties the id: without name and id, what has no value
             // rather than an empty text.
             caller("quorvel", std::nullopt)(record);
             record.itemId.clear();
         },
         "quorvel", std::nullopt, false},
        {"an empty name shows the identifier, cut after eight",
         [](BridgeAuditRecord& record) {
             // An empty name counts as no name. The nine characters of the id are cut to eight,
             // followed by an ellipsis.
             record.itemName = "";
             record.itemId = "123456789";
         },
         std::nullopt, "12345678…", true},
        {"a name, without its bidi override",
         [](BridgeAuditRecord& record) { record.itemName = "Git\u202EHub"; }, std::nullopt, "GitHub", false},
        {"the SSH instigator before the peer",
         [](BridgeAuditRecord& record) {
             record.sshAgent = SSHAgentAuditInfo{};
             record.sshAgent->peer = SSHAgentProcessRef{.pid = 2, .name = "ssh", .path = std::nullopt};
             // With both processes present the instigator is named, so git is shown as the one who
             // asked and not the ssh it works through.
             record.sshAgent->instigator = SSHAgentProcessRef{.pid = 1, .name = "git", .path = std::nullopt};
         },
         "git", "12345678", true},
        {"the SSH peer alone",
         [](BridgeAuditRecord& record) {
             record.sshAgent = SSHAgentAuditInfo{};
             record.sshAgent->peer = SSHAgentProcessRef{.pid = 2, .name = "ssh", .path = std::nullopt};
         },
         "ssh", "12345678", true},
        {"an SSH record naming nobody",
         [](BridgeAuditRecord& record) { record.sshAgent = SSHAgentAuditInfo{}; }, std::nullopt, "12345678",
         true},
    };
    // The title, time and approval are the same in all cases, since none of the changes touches
    // the command, timestamp or source. The 90 seconds show as one full minute.
    for (const auto& test : cases) {
        const auto row = auditRowContent(entryWith(test.change), now);
        EXPECT_EQ(row.who, test.who) << test.name;
        EXPECT_EQ(row.what, test.what) << test.name;
        EXPECT_EQ(row.whatIsIdentifier, test.identifier) << test.name;
        EXPECT_EQ(row.title, "Read Password");
        EXPECT_EQ(row.relativeTime, "1 min. ago");
        EXPECT_EQ(row.approvalLabel, "Login password");
    }
}

// Turns each section into plain lines, where "- " marks a divider before the row and "(mono)" a
// monospaced value. One comparison thus covers the order, the text and the look of the rows.
std::vector<std::string> outline(const std::vector<AuditDetailSection>& sections) {
    std::vector<std::string> lines;
    for (const auto& section : sections) {
        lines.push_back("[" + section.title + "]");
        for (const auto& row : section.rows) {
            lines.push_back(std::string(row.dividerBefore ? "- " : "") + row.label + ": " + row.value +
                            (row.monospaced ? " (mono)" : ""));
        }
    }
    return lines;
}

TEST(AuditLogDetail, ShowsEverySectionTheEntryHas) {
    auto withCaller = entryWith([](BridgeAuditRecord& record) {
        record.itemName = "GitHub";
        record.caller = CallerIdentity{};
        record.caller->pid = 4242;
        record.caller->processName = "quorvel";
        // Present but empty, which is not the same as absent: the code identity row still appears,
        // with nothing between its label and the "(mono)" mark.
        record.caller->bundleIdentifier = "";
        record.caller->parentProcess = ParentProcessInfo{};
        record.caller->parentProcess->pid = 17;
        record.caller->parentProcess->processName = "zsh";
    });
    // Adds the Previous Hash row to the Chain section. The SSH entry below has none, and its
    // section goes from the entry hash straight to the version.
    withCaller.previousHash = "p0";
    EXPECT_EQ(outline(auditDetailSections(withCaller)),
              (std::vector<std::string>{
                  "[Event]", "Command: Read Password", "- Item: GitHub", "- Item ID: 12345678 (mono)",
                  "- Approved By: Login password", "[Caller]", "Process: quorvel", "- PID: 4242",
                  "- Code identity:  (mono)", "[Invoked By]", "Process: zsh", "- PID: 17", "[Chain]",
                  "Entry Hash: e1 (mono)", "- Previous Hash: p0 (mono)", "- Version: 10"}));

    const auto ssh = entryWith([](BridgeAuditRecord& record) {
        record.command = BridgeRequestType::sshAgentSign;
        // An empty id still gets its Item ID row in the detail, unlike in the list, where it is
        // left out.
        record.itemId.clear();
        record.sshAgent = SSHAgentAuditInfo{};
        record.sshAgent->targetHost = "github.com";
        // The path follows the PID where there is one, as in "ssh (PID 2, /usr/bin/ssh)"; without
        // it only the PID stands in the brackets.
        record.sshAgent->peer = SSHAgentProcessRef{.pid = 2, .name = "ssh", .path = "/usr/bin/ssh"};
        record.sshAgent->instigator = SSHAgentProcessRef{.pid = 1, .name = "git", .path = std::nullopt};
        // The chain is shown in reverse of the stored order: A, B, C turns into "C -> B -> A".
        record.sshAgent->ancestry = {{.pid = 1, .name = "A", .path = std::nullopt},
                                     {.pid = 2, .name = "B", .path = std::nullopt},
                                     {.pid = 3, .name = "C", .path = std::nullopt}};
    });
    EXPECT_EQ(outline(auditDetailSections(ssh)),
              (std::vector<std::string>{
                  "[Event]", "Command: SSH Agent Sign", "- Item ID:  (mono)", "- Approved By: Login password",
                  "[SSH Agent]", "Target Host: github.com", "- Requested By: ssh (PID 2, /usr/bin/ssh)",
                  "- Instigator: git (PID 1)", "- Parent Chain: C -> B -> A", "[Chain]",
                  "Entry Hash: e1 (mono)", "- Version: 10"}));
    // Ninety seconds before 09:00:00 is 8:58:30. U+202F is a narrow no-break space, so an ordinary
    // space before AM would not match.
    EXPECT_EQ(auditDetailTimestamp(now - 90s), "March 10, 2026 at 8:58:30\u202FAM");
}

// A declined agent request for a scope records the scope's label where an
// item would stand; the detail shows it as the scope, not as an item.
TEST(AuditLogDetail, ADeclinedScopeRequestShowsItsScopeAndNoItem) {
    const auto id = platform::Uuid::random().uppercaseString();
    // The label "Root" is shown as "Root folder" and the other two as written. The last case has
    // the same name, "Root", but a UUID as its id, and keeps the Item and Item ID rows, so the
    // name alone does not make a scope.
    const struct {
        std::string itemId;
        std::optional<std::string> itemName;
        std::vector<std::string> event;
    } cases[] = {
        {"Root",
         "Root",
         {"[Event]", "Command: agentJITPreflight", "- Scope: Root folder", "- Approved By: Denied"}},
        {"Work/API",
         "Work/API",
         {"[Event]", "Command: agentJITPreflight", "- Scope: Work/API", "- Approved By: Denied"}},
        {"Multiple items",
         "Multiple items",
         {"[Event]", "Command: agentJITPreflight", "- Scope: Multiple items", "- Approved By: Denied"}},
        // A grant's own records name it by its id: they stay as they are.
        {id,
         "Root",
         {"[Event]", "Command: agentJITPreflight", "- Item: Root", "- Item ID: " + id + " (mono)",
          "- Approved By: Denied"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.itemId);
        const auto entry = entryWith([&](BridgeAuditRecord& record) {
            record.command = BridgeRequestType::agentJITPreflight;
            record.itemId = each.itemId;
            record.itemName = each.itemName;
            record.approvedBy = "denied:macPanel";
        });
        auto lines = outline(auditDetailSections(entry));
        // Cuts off the sections after the event, which are covered above. Should there be too few
        // lines, resize() fills up with empty ones, and the comparison still fails.
        lines.resize(each.event.size());
        EXPECT_EQ(lines, each.event);
    }
}

} // namespace quorvel::audit_log_viewer_tests
