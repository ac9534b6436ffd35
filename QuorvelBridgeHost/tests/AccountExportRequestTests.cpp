/*
 * Drives the account export request through its two steps, check and then complete, with callbacks
 * in place of the caller lookup, agent policy, session, approval, export, encryption and audit.
 * The callbacks answer from fields the test sets and note most calls in a list, so a test can
 * check both the reply and the order of the work behind it. The expected path is caller, agent, a
 * presented session or else an approval with a new session, then the export and an audit record.
 * Refusals are checked by their error and by the calls that must not have happened.
 */
#include "QuorvelBridgeHost/Handler/AccountExportRequest.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace quorvel {
namespace {

using Accepted = AccountExportRequest::Accepted;

const auto kRequestID = *platform::Uuid::parse("7A0D1E52-3C41-4B8E-9F60-2D5B8C7A1E34");
// Two seconds before midnight UTC. A session of 15 seconds ends at 00:00:13 on the next day, while
// the suggested filename must still carry 2026-03-04, so a date taken from the expiry would show
// up.
const auto kNow = *platform::parseISO8601("2026-03-04T23:59:58Z");
constexpr std::string_view kExport = R"({"accounts":[]})";

// The baseline is a terminal request with no session token, no body, no automation credential and
// no SSH flag. Tests change one aspect of it, so a new default here affects all of them.
BridgeRequest exportRequest() {
    BridgeRequest request;
    request.id = kRequestID;
    request.type = BridgeRequestType::exportAccounts;
    request.context.isTTY = true;
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    request.context.requestedCommand = "export";
    request.context.fullCommand = "quorvel export --output backup.json";
    request.context.sessionScope = "tty:/dev/pts/3";
    return request;
}

std::vector<std::uint8_t> dataOf(const BridgeRequest& request) {
    return BridgeCoder::encodeData(request);
}

// For outcomes that carry a reply, including one that reports an error. A transport failure has no
// data, so value() throws and ends the test.
BridgeResponse<Json> replyOf(const BridgeRequestOutcome& outcome) {
    EXPECT_FALSE(outcome.transportError);
    EXPECT_TRUE(outcome.data);
    return BridgeCoder::decode<BridgeResponse<Json>>(outcome.data.value().span());
}

// The handler's collaborators, answering as each test sets them and noting
// what was asked of them.
class AccountExportRequestTest : public ::testing::Test {
public:
    // Also the expected value for the caller in the audit record, so both sides change together.
    CallerIdentity terminalCaller() const {
        CallerIdentity caller;
        caller.pid = 4242;
        caller.processName = "quorvel";
        caller.controllingTerminal = "pts/3";
        return caller;
    }

    // Each call builds a new handler whose callbacks capture this fixture. State kept between
    // calls therefore lives in the fixture's fields, and a field changed after construction still
    // takes effect.
    AccountExportRequest handler() {
        return AccountExportRequest({
            [this] {
                calls.push_back("caller");
                return AccountExportRequest::Caller(terminalCaller());
            },
            [this](const BridgeRequest&, const AccountExportRequest::Caller&) {
                calls.push_back("agent");
                return agentDenial;
            },
            [this](const BridgeRequest& request, const AccountExportRequest::Caller&) {
                // Notes the token itself, so a test can tell that the presented one was checked. A
                // call without a token would show up as a bare "session:".
                calls.push_back("session:" +
                                std::string(request.sessionToken ? request.sessionToken->view() : ""));
                return sessionValid;
            },
            [this](const BridgeRequest&, std::string_view prompt) {
                calls.push_back("approve:" + std::string(prompt));
                return approval;
            },
            [this](const BridgeRequest&, const AccountExportRequest::Caller&) { return mayHoldSession; },
            [this](const BridgeRequest&, const AccountExportRequest::Caller&, double lifetime) {
                // The cast drops any fraction, so a lifetime of 15.0 seconds is noted as
                // "create:15".
                calls.push_back("create:" + std::to_string(static_cast<int>(lifetime)));
                if (!sessionCreated) {
                    throw std::runtime_error("no session");
                }
                // The expiry is fixed and does not follow the requested lifetime, which is checked
                // through the noted call instead.
                return AccountExportRequest::NewSession{platform::SecretBytes(std::string_view("cli-token")),
                                                        kNow + std::chrono::seconds(15)};
            },
            [this] {
                calls.push_back("export");
                if (exportFails) {
                    // The text contains a path so that a test can check that the reply does not
                    // repeat it.
                    throw std::runtime_error("/private/path is unreadable");
                }
                return platform::SecretBytes(kExport);
            },
            [this](const platform::SecretBytes& data, const platform::SecretBytes& password) {
                calls.push_back("encrypt:" + std::string(password.view()));
                const auto bytes = data.span();
                std::vector<std::uint8_t> sealed{'S', ':'};
                sealed.insert(sealed.end(), bytes.begin(), bytes.end());
                return sealed;
            },
            [this](const BridgeAuditRecord& record, bool forceToDisk) {
                // An export's audit record is expected without a forced write to disk, in every
                // test that gets this far.
                EXPECT_FALSE(forceToDisk);
                if (auditFails) {
                    throw std::system_error(ENOSPC, std::generic_category(), "Writing the audit log");
                }
                audited.push_back(record);
            },
            printed,
            defaults,
            clock,
        });
    }

    // Runs both steps as the handler does.
    BridgeRequestOutcome run(const BridgeRequest& request) {
        // The two steps run on separate handler objects, so whatever complete needs from check has
        // to travel in the Accepted value. A refusal in check is returned as it is, and complete
        // never runs.
        auto checked = handler().check(dataOf(request));
        if (auto* accepted = std::get_if<Accepted>(&checked)) {
            return handler().complete(*accepted);
        }
        return std::get<BridgeRequestOutcome>(checked);
    }

    std::optional<BridgeErrorPayload> agentDenial;
    bool sessionValid = false;
    // The text ends up as approvedBy in the audit record. An empty optional means the user
    // refused.
    std::optional<std::string> approval = "biometric";
    bool mayHoldSession = true;
    bool sessionCreated = true;
    bool exportFails = false;
    bool auditFails = false;

    std::vector<std::string> calls;
    std::vector<BridgeAuditRecord> audited;
    std::ostringstream printed;
    // A random name gives each test its own settings file, so the test that switches CLI access
    // off cannot affect another.
    platform::UserDefaults defaults{std::string(BridgeSettings::suiteName),
                                    platform::paths::temporaryDirectory() /
                                        ("export-defaults-" + platform::Uuid::random().uppercaseString())};
    platform::FixedClock clock{kNow};
};

TEST_F(AccountExportRequestTest, RefusalsOfTheCallingThreadStopBeforeLaterChecks) {
    struct Case {
        const char* name;
        std::function<void(BridgeRequest&, AccountExportRequestTest&)> arrange;
        BridgeErrorCode code;
        std::string message;
        std::vector<std::string> calls;
    };
    // The calls column shows how far each case may get. Automation credentials and SSH are refused
    // from the request alone, before the caller is looked up; the agent check needs the caller, so
    // both appear there. The token and the identifier are set in separate cases because either one
    // alone must be enough to refuse.
    const Case cases[] = {
        {"an automation token without its identifier",
         [](BridgeRequest& r, auto&) {
             r.context.automationCredentialToken = platform::SecretBytes(std::string_view("quorvel_ac1_x"));
         },
         BridgeErrorCode::policyDenied,
         "Automation credentials are not permitted to export accounts.",
         {}},
        {"an automation identifier",
         [](BridgeRequest& r, auto&) { r.context.automationCredentialID = "id"; },
         BridgeErrorCode::policyDenied,
         "Automation credentials are not permitted to export accounts.",
         {}},
        {"an SSH session",
         [](BridgeRequest& r, auto&) { r.context.isSSH = true; },
         BridgeErrorCode::policyDenied,
         "SSH access not allowed",
         {}},
        {"an AI agent",
         [](BridgeRequest&, AccountExportRequestTest& t) {
             t.agentDenial = BridgeErrorPayload{BridgeErrorCode::policyDenied, "Agents may not", {}};
         },
         BridgeErrorCode::policyDenied,
         "Agents may not",
         {"caller", "agent"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The fixture is shared by all cases in the loop, so what one case noted or set must be
        // cleared before the next.
        calls.clear();
        agentDenial.reset();
        BridgeRequest request = exportRequest();
        testCase.arrange(request, *this);
        const auto checked = handler().check(dataOf(request));
        ASSERT_TRUE(std::holds_alternative<BridgeRequestOutcome>(checked));
        const auto reply = replyOf(std::get<BridgeRequestOutcome>(checked));
        EXPECT_EQ(reply.id, kRequestID);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, testCase.code);
        EXPECT_EQ(reply.error->message, testCase.message);
        EXPECT_FALSE(reply.payload);
        EXPECT_EQ(calls, testCase.calls);
    }

    const std::string garbage = "not json";
    const auto checked =
        handler().check({reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()});
    const auto& outcome = std::get<BridgeRequestOutcome>(checked);
    // Without a decoded request there is no id to answer to, so the failure comes back as a
    // transport error and not as a reply.
    EXPECT_FALSE(outcome.data);
    EXPECT_EQ(outcome.transportError->message, "Failed to decode exportAccounts request");
}

TEST_F(AccountExportRequestTest, AnApprovedTerminalGetsTheFileASessionAndAnAuditRecord) {
    const auto reply = replyOf(run(exportRequest()));
    // The request has no token, so the session check is not called at all. The session is created
    // after the approval and before the export.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"caller", "agent", "approve:Allow CLI to export all 2FA accounts",
                                        "create:15", "export"}));
    EXPECT_EQ(reply.id, kRequestID);
    const auto payload = ExportAccountsPayload::fromJson(reply.payload.value());
    EXPECT_FALSE(payload.encrypted);
    EXPECT_EQ(payload.suggestedFilename, "keystead-backup-2026-03-04.json");
    // Compared with a payload built from the same bytes, so the test does not depend on how the
    // data is encoded.
    EXPECT_EQ(payload.data,
              ExportAccountsPayload::make(platform::crypto::bytesOf(kExport), false, kNow).data);
    EXPECT_EQ(reply.sessionToken->view(), "cli-token");
    EXPECT_EQ(reply.sessionExpiresAt, kNow + std::chrono::seconds(15));

    ASSERT_EQ(audited.size(), 1U);
    const BridgeAuditRecord& record = audited[0];
    EXPECT_EQ(record.command, BridgeRequestType::exportAccounts);
    EXPECT_EQ(record.itemId, "all-accounts");
    EXPECT_EQ(record.itemName, "All Accounts");
    EXPECT_EQ(record.approvedBy, "biometric");
    EXPECT_EQ(record.timestamp, kNow);
    EXPECT_EQ(record.caller, terminalCaller());
    EXPECT_EQ(record.requestedCommand, "export");
    EXPECT_EQ(record.fullCommand, "quorvel export --output backup.json");
    // The request sets none of these, so the record must leave them empty.
    EXPECT_FALSE(record.agentJITGrantID || record.terminalPairingID || record.sshJIT ||
                 record.callerWorkingDirectory);
}

TEST_F(AccountExportRequestTest, SessionsApprovalsAndTheirFailures) {
    BridgeRequest withToken = exportRequest();
    withToken.sessionToken = platform::SecretBytes(std::string_view("presented"));

    sessionValid = true;
    auto reply = replyOf(run(withToken));
    EXPECT_TRUE(reply.payload);
    EXPECT_FALSE(reply.sessionToken) << "an existing session is not handed out again";
    EXPECT_EQ(audited.back().approvedBy, "session");
    // Entries 0 and 1 are the caller and the agent check. With a valid session the export follows
    // directly, with neither a prompt nor a new session between.
    EXPECT_EQ(calls.at(2), "session:presented");
    EXPECT_EQ(calls.at(3), "export");

    sessionValid = false;
    calls.clear();
    reply = replyOf(run(withToken));
    EXPECT_EQ(calls.at(3), "approve:Allow CLI to export all 2FA accounts")
        << "a wrong or replayed token leads to the prompt, not a refusal";
    EXPECT_TRUE(reply.payload);

    // A caller that may not hold a session still gets its export after the approval; only the
    // token and its expiry are left out.
    mayHoldSession = false;
    reply = replyOf(run(exportRequest()));
    EXPECT_TRUE(reply.payload);
    EXPECT_FALSE(reply.sessionToken || reply.sessionExpiresAt);

    mayHoldSession = true;
    sessionCreated = false;
    // Three exports have been recorded by now, so the refusals below are compared with this count
    // and not with zero.
    const auto audits = audited.size();
    reply = replyOf(run(exportRequest()));
    EXPECT_EQ(reply.error,
              (BridgeErrorPayload{BridgeErrorCode::appUnavailable, "Session creation failed", {}}));
    EXPECT_EQ(audited.size(), audits);

    approval.reset();
    calls.clear();
    reply = replyOf(run(exportRequest()));
    EXPECT_EQ(reply.error, (BridgeErrorPayload{BridgeErrorCode::notAuthorized, "Access denied", {}}));
    // A refusal must come before the export callback runs, not merely withhold its result.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "export"), 0);
    EXPECT_EQ(audited.size(), audits);

    // A false result from set means the write succeeded. The setting is changed last because it
    // refuses the requests that follow.
    ASSERT_FALSE(defaults.set(BridgeSettings::cliAccessEnabledKey, false));
    calls.clear();
    reply = replyOf(run(exportRequest()));
    EXPECT_EQ(reply.error, (BridgeErrorPayload{BridgeErrorCode::policyDenied, "CLI access is disabled", {}}));
    // The caller and agent checks still come first, but no session, prompt or export may follow
    // when CLI access is off.
    EXPECT_EQ(calls, (std::vector<std::string>{"caller", "agent"}));
}

TEST_F(AccountExportRequestTest, APasswordSealsTheFileAndABodyThatDoesNotDecodeAsksForNone) {
    BridgeRequest request = exportRequest();
    // The password is present but empty, which is not the same as having no password: the encrypt
    // callback is called and notes "encrypt:" with nothing after it.
    request.body = platform::SecretBytes(
        std::string_view(BridgeCoder::encode(ExportAccountsRequestPayload{platform::SecretBytes()})));
    auto payload = ExportAccountsPayload::fromJson(replyOf(run(request)).payload.value());
    EXPECT_TRUE(payload.encrypted) << "an empty password still seals";
    EXPECT_EQ(payload.suggestedFilename, "keystead-backup-2026-03-04.quorvel");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "encrypt:"), calls.end());
    const std::string sealed = "S:" + std::string(kExport);
    EXPECT_EQ(payload.data, ExportAccountsPayload::make(platform::crypto::bytesOf(sealed), true, kNow).data);

    // A body that is not JSON gives the same plain export as a request without a body, and the
    // request is not refused.
    request.body = platform::SecretBytes(std::string_view("{x"));
    payload = ExportAccountsPayload::fromJson(replyOf(run(request)).payload.value());
    EXPECT_FALSE(payload.encrypted);
    EXPECT_EQ(payload.suggestedFilename, "keystead-backup-2026-03-04.json");
}

TEST_F(AccountExportRequestTest, AFailedExportIsRefusedAndAFailedAuditIsOnlyPrinted) {
    exportFails = true;
    auto reply = replyOf(run(exportRequest()));
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message.rfind("Export failed: ", 0), 0U);
    // The reply says that the export failed but must not pass on the path from the exception.
    EXPECT_EQ(reply.error->message.find("/private/path"), std::string::npos);
    // The session was created before the export was tried, so the handler holds a token at this
    // point and has to leave it out of the error reply.
    EXPECT_FALSE(reply.sessionToken) << "failures never carry the session made before them";
    EXPECT_TRUE(audited.empty());

    exportFails = false;
    auditFails = true;
    reply = replyOf(run(exportRequest()));
    EXPECT_TRUE(reply.payload);
    EXPECT_FALSE(reply.error);
    // Only the start of the line is compared, because the system's own error text follows and can
    // differ between platforms.
    EXPECT_EQ(printed.str().rfind("[Audit] Failed to record audit entry: Writing the audit log", 0), 0U)
        << printed.str();
}

} // namespace
} // namespace quorvel
