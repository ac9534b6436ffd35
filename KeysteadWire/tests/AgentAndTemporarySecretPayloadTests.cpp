#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/AccountExportPayloads.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

using testing::date;
using testing::plainContext;
using testing::roundTrip;
using testing::uuid;

const platform::Uuid approvalID = uuid("5A1D5B4E-0F2C-4B8E-9C3D-2E1F0A9B8C7D");

TEST(AgentJITPreflightPayloadTests, DecodesDefaultsAndLenientPolicy) {
    const auto decoded = BridgeCoder::tryDecode<AgentJITPreflightPayload>(
        R"({"requestedCommand":"exec","references":[{"type":"password","query":"Stripe"}],
            "mcpToolPolicy":"deny"})");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->references.size(), 1U);
    EXPECT_TRUE(decoded->references[0].isFolderScoped);
    EXPECT_FALSE(decoded->mcpToolPolicy);
    EXPECT_FALSE(decoded->mcpAdmissionRequested);
    const Json written = decoded->toJson();
    EXPECT_EQ(written["references"][0]["isFolderScoped"], true);
    EXPECT_EQ(written["mcpAdmissionRequested"], false);
    EXPECT_FALSE(written.contains("mcpToolPolicy"));

    const AgentJITPreflightPayload full{"list",
                                        {{"ssh", "", "Keys", false}, {"note", "id", std::nullopt, true}},
                                        EnvironmentAccessScope::named("prod"),
                                        "github",
                                        "npx server [argv-sha256:" + std::string(64, 'a') + "]",
                                        "search",
                                        AgentJITMCPToolPolicy::allow,
                                        true,
                                        approvalID};
    EXPECT_EQ(roundTrip(full), full);
    const AgentJITPreflightResultPayload result{{approvalID, uuid("00000000-0000-4000-8000-000000000002")},
                                                approvalID};
    EXPECT_EQ(roundTrip(result), result);

    for (const char* body :
         {R"({"requestedCommand":"exec"})", R"({"requestedCommand":"exec","references":{}})",
          R"({"requestedCommand":"exec","references":[],"mcpToolPolicy":1})",
          R"({"requestedCommand":"exec","references":[{"type":"note"}]})"}) {
        EXPECT_FALSE(BridgeCoder::tryDecode<AgentJITPreflightPayload>(body)) << body;
    }
    EXPECT_TRUE(
        BridgeCoder::tryDecode<AgentJITPreflightPayload>(R"({"requestedCommand":"exec","references":[]})"));
    EXPECT_FALSE(BridgeCoder::tryDecode<AgentJITPreflightResultPayload>(R"({"grantIDs":["nope"]})"));
}

TEST(AgentJITPreflightPayloadTests, RecognisesOneTimeToolApprovals) {
    AgentJITPreflightPayload approval;
    approval.requestedCommand = "exec";
    approval.mcpToolPolicy = AgentJITMCPToolPolicy::approve;
    approval.mcpToolApprovalID = approvalID;
    EXPECT_TRUE(approval.isToolApprovalRequest());
    const std::vector<std::function<void(AgentJITPreflightPayload&)>> spoilers{
        [](auto& p) { p.requestedCommand = "list"; },
        [](auto& p) {
            p.references.push_back({"note", "x", std::nullopt, true});
        },
        [](auto& p) { p.environmentScope = EnvironmentAccessScope::defaultOnly(); },
        [](auto& p) { p.mcpAdmissionRequested = true; },
        [](auto& p) { p.mcpToolPolicy = AgentJITMCPToolPolicy::allow; },
        [](auto& p) { p.mcpToolApprovalID.reset(); },
    };
    for (const auto& spoil : spoilers) {
        AgentJITPreflightPayload payload = approval;
        spoil(payload);
        EXPECT_FALSE(payload.isToolApprovalRequest());
    }
}

TEST(TemporarySecretPayloadTests, RecordsRoundTrip) {
    const TemporarySecretRequestPayload request{
        "password", {"DB_PASSWORD"}, std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}},
        "purpose",  "/work/app",     true,
        "staging"};
    EXPECT_EQ(roundTrip(request), request);
    EXPECT_FALSE(BridgeCoder::tryDecode<TemporarySecretRequestPayload>(
        R"({"kind":"password","envNames":["A"],"purpose":"p","workspaceRoot":"/w","usernameEnvNames":{"A":1}})"));

    const TemporarySecretResultPayload result{{{"DB_PASSWORD", "quorvel://password/ID/password", false},
                                               {"DB_USER", "quorvel://password/ID/username", true}},
                                              std::nullopt,
                                              "Temporary/app",
                                              approvalID,
                                              date("2026-03-01T10:00:00Z")};
    EXPECT_EQ(roundTrip(result), result);
    EXPECT_FALSE(result.toJson().contains("temporaryWorkspaceID"));
    TemporarySecretResultPayload temporary = result;
    temporary.temporaryWorkspaceID = approvalID;
    EXPECT_EQ(roundTrip(temporary), temporary);
}

TEST(AccountExportPayloadTests, SuggestsFileNamesByTheUTCDate) {
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(date("2026-01-31T23:30:00Z"), false),
              "keystead-backup-2026-01-31.json");
    // 1 February 00:30 at UTC+2 is still 31 January in UTC.
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(date("2026-02-01T00:30:00+02:00"), true),
              "keystead-backup-2026-01-31.quorvel");

    const std::vector<std::uint8_t> file{'{', '}'};
    const auto payload = ExportAccountsPayload::make(file, true, date("2026-03-01T09:30:00Z"));
    EXPECT_EQ(payload, (ExportAccountsPayload{platform::SecretBytes("e30="), true,
                                              "keystead-backup-2026-03-01.quorvel"}));
    EXPECT_EQ(roundTrip(payload), payload);
}

TEST(AccountExportPayloadTests, AMissingOrBrokenBodyAsksForAPlainExport) {
    const auto bytes = [](std::string_view text) {
        return std::optional<platform::SecretBytes>(platform::SecretBytes(text));
    };
    EXPECT_EQ(ExportAccountsRequestPayload::fromBody(std::nullopt).password, std::nullopt);
    EXPECT_EQ(ExportAccountsRequestPayload::fromBody(bytes("not json")).password, std::nullopt);
    EXPECT_EQ(ExportAccountsRequestPayload::fromBody(bytes(R"({"password":7})")).password, std::nullopt);
    EXPECT_EQ(ExportAccountsRequestPayload::fromBody(bytes(R"({"password":"s3cret"})")).password,
              platform::SecretBytes("s3cret"));
}

TEST(AuditVerifyPayloadTests, RequiresValid) {
    EXPECT_EQ(roundTrip(AuditVerifyPayload{true}), AuditVerifyPayload{true});
    EXPECT_FALSE(BridgeCoder::tryDecode<AuditVerifyPayload>("{}"));
    EXPECT_EQ(AuditVerifyPayload::failureMessage("Key missing"), "Audit verification failed: Key missing");
}

// A screen that says for itself that the check failed shows the audit
// error's description alone; a text the bridge did not word so stays whole.
TEST(AuditVerifyPayloadTests, TheFailuresDescriptionIsWhatFollowsTheReplysPrefix) {
    EXPECT_EQ(AuditVerifyPayload::failureDescription(AuditVerifyPayload::failureMessage("Key missing")),
              "Key missing");
    EXPECT_EQ(AuditVerifyPayload::failureDescription("Quorvel Bridge did not respond."),
              "Quorvel Bridge did not respond.");
}

} // namespace
} // namespace quorvel
