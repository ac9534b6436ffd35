#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/MCP/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/MCPManagementOperation.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include "QuorvelCLI/Commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using Request = MCPManagementAuditRequest;

MCPManagementAuditEvent managementEvent(std::string_view phase, std::string_view result) {
    return makeMCPManagementAuditEvent(1, platform::Uuid::random(), platform::Uuid::random(), "revoke", phase,
                                       "native", platform::floorToWholeSeconds(platform::systemClock().now()),
                                       "Revoke grant", result, std::nullopt);
}

platform::SecretBytes sent(const MCPManagementAuditEvent& event) {
    return platform::SecretBytes(platform::json::dump(event.toJson()));
}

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
class MCPManagementAuditThroughTheBridge : public BridgeServiceFixture {
protected:
    void SetUp() override {
        BridgeServiceFixture::SetUp();
        fs::remove_all(auditFolder_);
        fs::remove(journal_);
        runtime_ = std::make_unique<platform::XPCRuntime>(2);
        manager_ =
            std::make_unique<XPCListenerManager>(*runtime_, auditHandler_, signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    void TearDown() override {
        BridgeServiceFixture::TearDown();
        fs::remove_all(auditFolder_);
        fs::remove(journal_);
        fs::remove(MCPManagementAuditStore(journal_).lockFileURL());
    }

    platform::XPCResult record(std::optional<std::string> identifier, platform::SecretBytes data) {
        CallerIdentity caller;
        caller.pid = 4321;
        caller.processName = "caller";
        caller.bundleIdentifier = std::move(identifier);
        setCaller(caller);
        auto connection = connect();
        return callAndWait(*connection, "mcpManagementRecordActivity::", std::move(data));
    }

    std::vector<BridgeAuditRecord> records() { return auditLog_.readRecords(std::nullopt, std::nullopt); }

    fs::path auditFolder_ = platform::paths::temporaryDirectory() / "management-audit";
    fs::path journal_ = MCPManagementAuditStore::defaultFileURL();
    BridgeAuditLogger auditLog_{
        BridgeAuditLogger::defaultFileURL(auditFolder_),
        [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); }, nullptr,
        nullptr};
    BridgeAuditLoggerRecording auditRecording_{auditLog_};
    void setCaller(std::optional<CallerIdentity> caller) {
        const std::lock_guard lock(callerMutex_);
        caller_ = std::move(caller);
    }

    // Set before each call, read on the connection's thread.
    std::mutex callerMutex_;
    std::optional<CallerIdentity> caller_;
    XPCRequestHandler auditHandler_{{[this] {
                                         const std::lock_guard lock(callerMutex_);
                                         return caller_;
                                     },
                                     sessions_,
                                     {},
                                     defaults_,
                                     auditRecording_,
                                     bundlePath_,
                                     "1.2.3",
                                     nullptr,
                                     {}}};
};

TEST_F(MCPManagementAuditThroughTheBridge, OneEventIsOneVerifiedRecordAndOneJournalLine) {
    const MCPManagementAuditEvent event = managementEvent("intent", "pending");
    const auto result = record("app.quorvel", sent(event));
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.data);

    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(written[0].mcpManagementEvent);
    EXPECT_EQ(*written[0].mcpManagementEvent, event);
    ASSERT_TRUE(written[0].caller);
    EXPECT_EQ(written[0].caller->bundleIdentifier, "app.quorvel");

    // The check the command-line tool asks the bridge for.
    setCaller(std::nullopt);
    cli::BridgeClient bridge(*runtime_);
    cli::ClientFacts facts;
    facts.now = platform::systemClock().now();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::runVerb(cli::Verb::auditVerify, cli::OutputFormat::table, bridge, facts, out, err), 0)
        << err.str();
    EXPECT_EQ(out.str(), "The audit log is intact.\n");

    const std::vector<std::string> lines = fileLines(journal_);
    ASSERT_EQ(lines.size(), 2u); // the header, then the event
    EXPECT_EQ(MCPManagementAuditStore::decodeLine(lines[1]), event);
    EXPECT_EQ(fs::status(journal_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MCPManagementAuditThroughTheBridge, RefusedEventsWriteNothing) {
    const MCPManagementAuditEvent event = managementEvent("outcome", "applied");
    Json missingSummary = event.toJson();
    missingSummary.erase("summary");
    Json oversized = event.toJson();
    oversized["padding"] = std::string(65'536, 'p');
    struct Case {
        std::string name;
        std::optional<std::string> caller;
        platform::SecretBytes data;
        BridgeErrorCode code;
        std::string_view message;
    };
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
        const auto result = record(refused.caller, refused.data);
        EXPECT_FALSE(result.data);
        ASSERT_TRUE(result.error);
        const auto read = BridgeTransportError::read(*result.error);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->code, refused.code);
        EXPECT_EQ(read->message, refused.message);
    }
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(MCPManagementAuditThroughTheBridge, AJournalThatCannotBeReadIsUnavailableAndKeptAsItWas) {
    fs::create_directories(journal_.parent_path());
    const std::string torn = "{\"journalVersion\":1,\"retentionLimited\":false}\n{\"id\"";
    { std::ofstream(journal_) << torn; }
    const auto result = record("app.quorvel", sent(managementEvent("intent", "pending")));
    ASSERT_TRUE(result.error);
    const auto read = BridgeTransportError::read(*result.error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(read->message, Request::unavailableMessage);
    std::ifstream file(journal_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), torn);
}

} // namespace
} // namespace quorvel::testing
