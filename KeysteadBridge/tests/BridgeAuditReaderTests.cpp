/*
 * Reads audit logs back through the logger's whole-file, windowed, tail and backward readers, and
 * pins down order, limits and the treatment of bad lines. Some tests append through a real logger,
 * while most write the file by hand, so they can place garbage and choose exact sizes. Small chunk
 * sizes are passed in so that short files already cross chunk borders. The whole-file read throws
 * on a line it cannot decode, whereas the backward readers pass over it and count it.
 */
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "Platform/Files/CanonicalJson.hpp"

#include "AuditTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Logger = BridgeAuditLogger;

// Readers take records as they are: lines need not chain.
std::string line(const BridgeAuditRecord& record) {
    // Each entry ends in a newline of its own, so tests can build a log by plain concatenation.
    return platform::json::canonicalJson(
               Json{{"version", 10}, {"record", record.toJson()}, {"entryHash", std::string(64, '0')}}) +
           "\n";
}

// Differs from the minimal record only in its command, which is enough for the tail scan to count
// it against the SSH quota.
BridgeAuditRecord sshSign(int n) {
    BridgeAuditRecord record = minimalRecord(n);
    record.command = BridgeRequestType::sshAgentSign;
    return record;
}

std::vector<std::string> itemIds(const std::vector<BridgeAuditRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(record.itemId);
    }
    return ids;
}

// The stack member is built before the constructor body runs, so the logger exists before its
// folder does. Each test gets a fresh fixture and starts without a log file.
class BridgeAuditReaderTest : public ::testing::Test {
protected:
    BridgeAuditReaderTest() { fs::create_directories(auditFolder()); }

    fs::path logFile() const { return stack.logger.fileURL(); }

    AuditStack stack;
};

TEST_F(BridgeAuditReaderTest, AMissingLogOrANonPositiveLimitGivesNothing) {
    EXPECT_TRUE(stack.logger.readRecords(std::nullopt, std::nullopt).empty());
    // Both ways of reading must treat a missing file as an empty log and not as an error.
    for (const bool tail : {false, true}) {
        EXPECT_TRUE(Logger::readRecords(logFile(), std::nullopt, std::nullopt, tail).empty());
        EXPECT_TRUE(Logger::readRecords(logFile(), 5, std::nullopt, tail).empty());
    }
    // This content cannot be decoded, so an empty result instead of an exception shows that the
    // limit was checked before the file was looked at.
    writeText(logFile(), "not an entry\n");
    EXPECT_TRUE(Logger::readRecords(logFile(), 0, std::nullopt, false).empty()) << "the file is not read";
    EXPECT_TRUE(Logger::readRecords(logFile(), -3, std::nullopt, true).empty());
    // Here the quota is valid but the chunk size is 0, with which a scan could never advance.
    EXPECT_TRUE(Logger::readTailRecords(logFile(), 5, std::nullopt, 0).empty());
}

// The records are appended out of time order, so a reader that kept file order would fail here.
TEST_F(BridgeAuditReaderTest, RecordsComeBackSortedAndCutAtTheSinceDate) {
    stack.logger.append(minimalRecord(3));
    stack.logger.append(minimalRecord(1));
    stack.logger.append(minimalRecord(2));
    stack.logger.append(minimalRecord(0));
    EXPECT_EQ(itemIds(stack.logger.readRecords(std::nullopt, std::nullopt)),
              (std::vector<std::string>{"item-0", "item-1", "item-2", "item-3"}));
    const auto since = minimalRecord(2).timestamp;
    EXPECT_EQ(itemIds(stack.logger.readRecords(std::nullopt, since)),
              (std::vector<std::string>{"item-2", "item-3"}))
        << "a record exactly at the date is in, one a second earlier is not";
    // The limit keeps the newest records: of four, a limit of 1 leaves item-3.
    EXPECT_EQ(itemIds(stack.logger.readRecords(1, std::nullopt)), std::vector<std::string>{"item-3"});
    EXPECT_EQ(itemIds(Logger::readRecords(logFile(), 2, since, true)),
              (std::vector<std::string>{"item-2", "item-3"}));
}

TEST_F(BridgeAuditReaderTest, TheWindowedReadSkipsTheLineItCutsInto) {
    // A first line of garbage that reaches into the last 4 MiB: the window
    // starts inside it, so it must never be decoded.
    std::string text(Logger::tailWindowBytes, 'x');
    // The x run alone fills the window, so with the newline and 50 records after it the file is
    // longer than the window, and the window opens inside the run.
    text += "\n";
    for (int n = 0; n < 50; ++n) {
        text += line(minimalRecord(n));
    }
    writeText(logFile(), text);
    // A limit selects the windowed read, while the call below without one has to decode the file
    // from its first byte.
    EXPECT_EQ(itemIds(Logger::readRecords(logFile(), 3, std::nullopt, false)),
              (std::vector<std::string>{"item-47", "item-48", "item-49"}));
    EXPECT_THROW(Logger::readRecords(logFile(), std::nullopt, std::nullopt, false), JsonError)
        << "the whole-file read meets the garbage";
}

// Ordinary and SSH records have separate quotas, so a burst of signatures cannot push the few
// ordinary records out of the result.
TEST_F(BridgeAuditReaderTest, TheTailScanFillsEachKindsQuota) {
    std::string text;
    for (int n = 0; n < 5; ++n) {
        text += line(minimalRecord(n));
    }
    for (int n = 5; n < 1005; ++n) {
        text += line(sshSign(n));
    }
    for (int n = 1005; n < 1010; ++n) {
        text += line(minimalRecord(n));
    }
    writeText(logFile(), text);

    const auto records = Logger::readRecords(logFile(), 200, std::nullopt, true);
    // The limit of 200 applies to each kind. SSH gives its newest 200 of 1000 and the ordinary
    // kind all 10 it has, hence 210.
    ASSERT_EQ(records.size(), 210U);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.command == BridgeRequestType::sshAgentSign; }),
              200);
    // The scan collects from the end of the file backwards, yet callers get the records oldest
    // first.
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
    EXPECT_EQ(records.front().itemId, "item-0") << "the scan read back past the SSH burst";
    EXPECT_EQ(records.back().itemId, "item-1009");

    // Records carrying an SSH just-in-time part count as SSH records too.
    BridgeAuditRecord step = minimalRecord(2000);
    SSHJITAuditInfo info;
    info.destination = sshGrant().destination;
    info.caller = sshGrant().caller;
    step.sshJIT = info;
    // With a quota of 1, item-3 fills the ordinary one, so item-2000 can only come back if it
    // counts as SSH. It stands before item-3 in the file but comes last because its timestamp is
    // later.
    writeText(logFile(), line(minimalRecord(1)) + line(step) + line(minimalRecord(3)));
    EXPECT_EQ(itemIds(Logger::readTailRecords(logFile(), 1, std::nullopt, 64)),
              (std::vector<std::string>{"item-3", "item-2000"}));
}

TEST_F(BridgeAuditReaderTest, LinesLongerThanAChunkAreJoinedThroughTheCarry) {
    BridgeAuditRecord wide = minimalRecord(1);
    // A line of over 3000 bytes read in chunks of 100 spans at least 30 chunks, which must be put
    // together in the right order.
    wide.fullCommand = std::string(3000, 'w');
    writeText(logFile(), line(minimalRecord(0)) + line(wide) + line(minimalRecord(2)));
    const auto records = Logger::readTailRecords(logFile(), 10, std::nullopt, 100);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[1], wide);
}

TEST_F(BridgeAuditReaderTest, AnUndecodableLineFailsTheWholeReadAndTheTailScanPassesOverIt) {
    writeText(logFile(), "garbage\n" + line(minimalRecord(1)) + line(sshSign(2)) + line(minimalRecord(3)));
    EXPECT_THROW(Logger::readRecords(logFile(), std::nullopt, std::nullopt, false), JsonError);
    // Starts at a value that is not the answer, to show that the reader sets the counter and does
    // not add to it.
    std::size_t unreadable = 7;
    EXPECT_EQ(itemIds(Logger::readTailRecords(logFile(), 5, std::nullopt, 16, &unreadable)),
              (std::vector<std::string>{"item-1", "item-2", "item-3"}));
    EXPECT_EQ(unreadable, 1U);
    EXPECT_EQ(itemIds(Logger::readRecords(logFile(), 5, std::nullopt, true)),
              (std::vector<std::string>{"item-1", "item-2", "item-3"}));
    // Going backwards, item-3 fills the ordinary quota and item-2 the SSH quota, so neither item-1
    // nor the garbage is visited.
    EXPECT_EQ(itemIds(Logger::readTailRecords(logFile(), 1, std::nullopt, 64, &unreadable)),
              (std::vector<std::string>{"item-2", "item-3"}));
    EXPECT_EQ(unreadable, 0U) << "both quotas are full before the scan reaches the bad line";
}

TEST_F(BridgeAuditReaderTest, TheBackwardScanStopsWhenTakenOrAtItsBudget) {
    // Garbage the scan must never reach, then 40 records.
    std::string text = std::string(1000, 'x') + "\n";
    for (int n = 0; n < 40; ++n) {
        text += line(minimalRecord(n));
    }
    writeText(logFile(), text);
    std::vector<std::string> taken;
    auto unreadable = Logger::scanBackward(
        logFile(),
        [&](BridgeAuditRecord&& record) {
            taken.push_back(record.itemId);
            // Returning false stops the scan. The third record makes the size 3, so it is still
            // taken and is the last one.
            return taken.size() < 3;
        },
        64);
    EXPECT_EQ(taken, (std::vector<std::string>{"item-39", "item-38", "item-37"}));
    EXPECT_EQ(unreadable, 0U);

    // A budget of the last few lines: the line it cuts is left unread.
    const auto lastTwo = line(minimalRecord(38)).size() + line(minimalRecord(39)).size();
    taken.clear();
    // The budget covers the last two lines and 5 bytes of the one before. That fragment is neither
    // handed over nor counted as unreadable, because the budget cut it and the line itself is
    // sound.
    unreadable = Logger::scanBackward(
        logFile(),
        [&](BridgeAuditRecord&& record) {
            taken.push_back(record.itemId);
            return true;
        },
        16, lastTwo + 5);
    EXPECT_EQ(taken, (std::vector<std::string>{"item-39", "item-38"}));
    EXPECT_EQ(unreadable, 0U);

    // With no budget the scan reaches the garbage, passes over it and counts it.
    taken.clear();
    unreadable = Logger::scanBackward(logFile(), [&](BridgeAuditRecord&& record) {
        taken.push_back(record.itemId);
        return true;
    });
    // All 40 records are delivered before the scan meets the garbage on the first line, which adds
    // 1 to the returned count.
    EXPECT_EQ(taken.size(), 40U);
    EXPECT_EQ(unreadable, 1U);
}

} // namespace
} // namespace quorvel
