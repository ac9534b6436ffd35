/*
 * Sends management events to the bridge as a caller would and checks the two places an accepted
 * event must reach: the audit log and the journal file. One test follows a single event into both,
 * one checks that refused callers and payloads leave both empty, and one starts from a damaged
 * journal. The journal sits at its default path, so the fixture removes it around each test.
 */
#include "AppRecordsTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using Request = MCPManagementAuditRequest;

// The time is cut to whole seconds because the event is later compared with what was read back,
// and a fraction lost on the way would make the two unequal.
MCPManagementAuditEvent managementEvent(std::string_view phase, std::string_view result) {
    return makeMCPManagementAuditEvent(1, platform::Uuid::random(), platform::Uuid::random(), "revoke", phase,
                                       "native", platform::floorToWholeSeconds(platform::systemClock().now()),
                                       "Revoke grant", result, std::nullopt);
}

platform::SecretBytes sent(const MCPManagementAuditEvent& event) {
    return platform::SecretBytes(platform::json::dump(event.toJson()));
}

// A file that cannot be opened gives an empty list, and a last line without a newline still counts
// as a line.
std::vector<std::string> fileLines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The app's management events through the real listener and handler, into
// a real audit log and the journal of this test's home.
class MCPManagementAuditThroughTheBridge : public AppRecordsFixture {
protected:
    MCPManagementAuditThroughTheBridge() : AppRecordsFixture("management-audit") {}

    // A journal left behind by another test would upset the line count and the check that no file
    // exists. Removing a file that is not there is not an error.
    void SetUp() override {
        AppRecordsFixture::SetUp();
        fs::remove(journal_);
    }

    void TearDown() override {
        AppRecordsFixture::TearDown();
        fs::remove(journal_);
        // The store keeps its lock in a file of its own beside the journal, which removing the
        // journal would leave behind.
        fs::remove(MCPManagementAuditStore(journal_).lockFileURL());
    }

    // An empty identifier is a caller without a name, which the bridge must refuse.
    platform::XPCResult record(std::optional<std::string> identifier, platform::SecretBytes data) {
        return send("mcpManagementRecordActivity::", std::move(identifier), std::move(data));
    }

    // Worked out after the base fixture's constructor has run, as base classes are built before
    // members.
    fs::path journal_ = MCPManagementAuditStore::defaultFileURL();
};

TEST_F(MCPManagementAuditThroughTheBridge, OneEventIsOneVerifiedRecordAndOneJournalLine) {
    const MCPManagementAuditEvent event = managementEvent("intent", "pending");
    const auto result = record("app.quorvel", sent(event));
    // Acceptance is silent: neither an error nor any data comes back.
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.data);

    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(written[0].mcpManagementEvent);
    EXPECT_EQ(*written[0].mcpManagementEvent, event);
    ASSERT_TRUE(written[0].caller);
    EXPECT_EQ(written[0].caller->bundleIdentifier, "app.quorvel");

    // The check the command-line tool asks the bridge for.
    EXPECT_EQ(verification(), "The audit log is intact.\n");

    const std::vector<std::string> lines = fileLines(journal_);
    ASSERT_EQ(lines.size(), 2u); // the header, then the event
    EXPECT_EQ(MCPManagementAuditStore::decodeLine(lines[1]), event);
    // The file is readable and writable by its owner alone, mode 0600. The mask limits the
    // comparison to the ordinary permission bits.
    EXPECT_EQ(fs::status(journal_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MCPManagementAuditThroughTheBridge, RefusedEventsWriteNothing) {
    const MCPManagementAuditEvent event = managementEvent("outcome", "applied");
    Json missingSummary = event.toJson();
    missingSummary.erase("summary");
    Json oversized = event.toJson();
    // The padding alone is 64 x 1,024 = 65,536 letters, so its quotes and the other fields push
    // the message past 64 KiB.
    oversized["padding"] = std::string(65'536, 'p');
    struct Case {
        std::string name;
        std::optional<std::string> caller;
        platform::SecretBytes data;
        BridgeErrorCode code;
        std::string_view message;
    };
    // The refusals differ in code. A wrong caller, or data that does not form an acceptable event,
    // is denied by policy. A complete event whose phase and result contradict each other is
    // reported as unavailable.
    const std::vector<Case> cases = {
        {"the command-line tool", "quorvel", sent(event), BridgeErrorCode::policyDenied,
         Request::restrictedMessage},
        {"an unnamed caller", std::nullopt, sent(event), BridgeErrorCode::policyDenied,
         Request::restrictedMessage},
        {"not JSON", "app.quorvel", platform::SecretBytes(std::string_view("{\"id\"")),
         BridgeErrorCode::policyDenied, Request::restrictedMessage},
        {"a list", "app.quorvel", platform::SecretBytes(std::string_view("[]")),
         BridgeErrorCode::policyDenied, Request::restrictedMessage},
        {"no summary", "app.quorvel", platform::SecretBytes(platform::json::dump(missingSummary)),
         BridgeErrorCode::policyDenied, Request::restrictedMessage},
        {"over 64 KiB", "app.quorvel", platform::SecretBytes(platform::json::dump(oversized)),
         BridgeErrorCode::policyDenied, Request::restrictedMessage},
        {"an intent that claims a result", "app.quorvel", sent(managementEvent("intent", "applied")),
         BridgeErrorCode::appUnavailable, Request::unavailableMessage},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        expectBridgeRefusal(record(refused.caller, refused.data), refused.code, refused.message);
    }
    // Checked once after all cases, so a write by any of them would show. The journal must not
    // even have been created with its header.
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(MCPManagementAuditThroughTheBridge, AJournalThatCannotBeReadIsUnavailableAndKeptAsItWas) {
    fs::create_directories(journal_.parent_path());
    // A complete header followed by an event cut off in the middle. The braces on the next line
    // close the stream, so the text is on disk before the bridge reads it.
    const std::string torn = "{\"journalVersion\":1,\"retentionLimited\":false}\n{\"id\"";
    { std::ofstream(journal_) << torn; }
    expectBridgeRefusal(record("app.quorvel", sent(managementEvent("intent", "pending"))),
                        BridgeErrorCode::appUnavailable, Request::unavailableMessage);
    std::ifstream file(journal_);
    // Compared as a whole: the damaged journal was neither extended nor repaired, so what it held
    // remains as evidence.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), torn);
}

} // namespace
} // namespace quorvel::testing
