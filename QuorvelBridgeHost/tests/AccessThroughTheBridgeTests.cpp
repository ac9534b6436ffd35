/*
 * Runs the command-line tool's access subcommands end to end: the fixture starts a listener, and a
 * client on the same runtime sends it each parsed command. The handler behind it works on a
 * credential store and an audit log that the tests can read directly, so they check a command by
 * its exit status, its captured output and what it left in both. An approver answers the prompts
 * and counts them, which shows whether a command asked the user. Output must be read before the
 * next command, because running one clears it.
 */
#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/Commands.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// Answers from approves without looking at who asks or for what. The count goes up before the
// answer is chosen, so refused prompts count as well. Both fields are atomic, so the call may
// arrive on another thread than the one running the test.
class PanelApprover final : public BridgeApproving {
public:
    std::atomic<bool> approves = true;
    std::atomic<int> asked = 0;

    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        ++asked;
        return approves ? RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel())
                        : RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    }
};

// The command-line tool's access commands against the real handler behind
// the real listener, with an approval panel the test answers.
class AccessThroughTheBridge : public BridgeServiceFixture {
protected:
    // The base fixture goes first because the listener is built from members it provides. The
    // runtime has to exist before the manager, which is constructed over it, and before run, whose
    // client uses it too. Checking the state here makes a listener that did not come up stop the
    // test before any command is sent.
    void SetUp() override {
        BridgeServiceFixture::SetUp();
        runtime_ = std::make_unique<platform::XPCRuntime>(2);
        manager_ =
            std::make_unique<XPCListenerManager>(*runtime_, accessBridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    // Takes the words after "access", so {"list"} is parsed as "access list". The facts are a copy
    // whose now is overwritten with the system time, so a test cannot set the time through them.
    // Each call gets a new client, while the store and the audit log belong to the fixture and
    // carry over between calls.
    int run(std::vector<std::string> words, cli::ClientFacts facts = {}) {
        words.insert(words.begin(), "access");
        const auto parsed = cli::parseCommandLine(words);
        const auto* invocation = std::get_if<cli::Invocation>(&parsed);
        EXPECT_TRUE(invocation && invocation->access);
        out_.str("");
        err_.str("");
        cli::BridgeClient bridge(*runtime_);
        facts.now = platform::systemClock().now();
        return cli::runAccess(*invocation->access, invocation->format, bridge, facts, out_, err_);
    }

    // Cuts 92 characters starting at the prefix: its own 12 and the 80 after it. The result is
    // empty when no token was printed and shorter when the output ends early, so the size needs
    // checking before the token is used.
    std::string tokenPrinted() const {
        const std::string text = out_.str();
        const auto start = text.find("quorvel_ac1_");
        return start == std::string::npos ? std::string() : text.substr(start, 92);
    }

    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock(),
        {"Q7RV4TEAM2.app.quorvel"}};
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(keychain_, platform::paths::applicationSupportDirectory());
    AutomationCredentialInvalidAttemptLimiter invalid_{8, 60s};
    AutomationCredentialDeniedUseLimiter denied_{3, 60s};
    PanelApprover approver_;
    // The handler's audit recording over a real log, which the access
    // requests record into too.
    BridgeAuditLogger auditLog_{
        BridgeAuditLogger::defaultFileURL(platform::paths::temporaryDirectory() / "audit"),
        [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); }, nullptr,
        nullptr};
    BridgeAuditLoggerRecording auditRecording_{auditLog_};
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // No caller counts as interactive and no session check is supplied, so list and revoke are
    // handled as coming from a script and have to be approved.
    AccessCredentialRequests requests_{
        standIns_.context({
            .sharedDefaults = &defaults_,
            .audit = [this](const BridgeAuditRecord& record,
                            bool forceToDisk) { auditRecording_.append(record, forceToDisk); },
            .auditFailureOutput = &auditFailures_,
            .machineID =
                [] {
                    // Read from the file on each call, not once at construction, because the tool
                    // writes the machine identity only while a test is running.
                    return AutomationCredentialLookup::readMachineID(
                        AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
                },
            .approver = &approver_,
        }),
        {
            .authorityProvider =
                [this] {
                    // Every authority gets the same store and the same 32-byte key, so a token
                    // made through one can be validated through the next.
                    return std::make_unique<AutomationCredentialAuthority>(
                        *store_, platform::SecretBytes(std::string(32, 'k')), invalid_, denied_,
                        platform::crypto::systemRandom());
                },
            .isInteractiveCaller = [](const auto&) { return false; },
            .hasValidCLISession = {},
        }};
    // The wiring callback hands requests_ to the handlers, so requests_ must stay declared above
    // this member.
    WiredBridge accessBridge_{{.callerIdentity = [] { return std::nullopt; },
                               .status = {sessions_, {}, defaults_, auditRecording_, bundlePath_, "1.2.3"}},
                              [this](BridgeRequestHandlers& handlers) {
                                  addCreateAccessHandler(handlers, requests_, defaults_);
                                  addAccessCredentialHandlers(handlers, requests_);
                              }};
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(AccessThroughTheBridge, ACreatedTokenIsPrintedOnceAndValidatesAsAutomation) {
    ASSERT_EQ(run({"create", "deploy", "--allow", "read,list", "--folder", "Work/CI", "--ttl", "600"}),
              cli::ExitStatus::success)
        << err_.str();
    const std::string token = tokenPrinted();
    ASSERT_EQ(token.size(), 92U) << out_.str();
    EXPECT_EQ(approver_.asked, 1);
    // The machine identity the tool wrote is the one the credential holds.
    const auto machine = AutomationCredentialLookup::readMachineID(
        AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    ASSERT_TRUE(machine);
    EXPECT_EQ(platform::files::permissions(platform::paths::homeDirectory() / ".quorvel" / "machine.json"),
              0600U);

    cli::ClientFacts automation;
    automation.environment["QUORVEL_ACCESS_CREDENTIAL"] = token;
    EXPECT_EQ(run({"validate", "--command", "list"}, automation), cli::ExitStatus::success) << err_.str();
    // The credential allows read and list only, so exec fails with the token that just passed for
    // list. The message is a general one and does not say that the command was the reason.
    EXPECT_EQ(run({"validate", "--command", "exec"}, automation), cli::ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Automation credential is invalid or unavailable\n");
    // The log names what approved the creation, and the use as automation.
    const auto records = auditLog_.readRecords(std::nullopt, std::nullopt);
    // Three commands have run but only two records exist: the refused exec left none.
    ASSERT_EQ(records.size(), 2U) << auditFailures_.str();
    EXPECT_EQ(records[0].command, BridgeRequestType::createAccess);
    EXPECT_EQ(records[0].itemName, "deploy");
    EXPECT_EQ(records[0].approvedBy, "mac-panel");
    EXPECT_EQ(records[0].requestedCommand, "access");
    EXPECT_EQ(records[1].command, BridgeRequestType::validateAccess);
    EXPECT_EQ(records[1].approvedBy, "automation");
    EXPECT_TRUE(auditLog_.verifyChain());
    // The same token in the context may not manage credentials.
    EXPECT_EQ(run({"list"}, automation), cli::ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Automation credentials cannot manage access credentials\n");
}

TEST_F(AccessThroughTheBridge, ListingAndRevokingFromAScriptNeedTheUsersApproval) {
    ASSERT_EQ(run({"create", "nightly", "--allow", "read"}), cli::ExitStatus::success) << err_.str();
    const auto id = store_->allRecords().at(0).id;

    approver_.approves = false;
    EXPECT_EQ(run({"list"}), cli::ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Access denied\n");
    // A refused revoke must leave the record as it was, which the store shows directly on the next
    // line.
    EXPECT_EQ(run({"revoke", id.uppercaseString()}), cli::ExitStatus::failure);
    EXPECT_FALSE(store_->allRecords().at(0).revokedAt);

    approver_.approves = true;
    EXPECT_EQ(run({"list", "--format", "json"}), cli::ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find("nightly"), std::string::npos);
    // A listing names the credential but must not contain its token, which is shown at creation
    // only.
    EXPECT_EQ(out_.str().find("quorvel_ac1_"), std::string::npos);
    // The lowercase form of the id finds the record too, while the audit record below holds the
    // uppercase form.
    EXPECT_EQ(run({"revoke", id.lowercaseString()}), cli::ExitStatus::success) << err_.str();
    EXPECT_TRUE(store_->allRecords().at(0).revokedAt);
    // One prompt for the create, two for the refused list and revoke, and two for the approved
    // ones. An approval is therefore not remembered for the next command.
    EXPECT_EQ(approver_.asked, 5);
    // The refused revoke left no record; the approved one did.
    const auto records = auditLog_.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 2U) << auditFailures_.str();
    EXPECT_EQ(records[1].command, BridgeRequestType::revokeAccess);
    EXPECT_EQ(records[1].itemId, id.uppercaseString());
    EXPECT_EQ(records[1].itemName, "nightly");
    EXPECT_EQ(records[1].approvedBy, "automation-management");
}

} // namespace
} // namespace quorvel::testing
