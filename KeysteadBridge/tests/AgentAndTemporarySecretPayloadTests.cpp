/*
 * Checks the bridge payload records for agent preflight, temporary secrets, account export and
 * audit verification, from JSON decoding through to the rules a decoded request must meet. Most
 * records are encoded and decoded again through roundTrip and compared for equality, while
 * malformed bodies go through tryDecode, which must yield an empty result. Decoding checks shape
 * only, and semantic rules sit in separate calls that return an optional refusal, empty when the
 * request is acceptable. The temporary secret rules also depend on the disk, so their fixture
 * builds a small directory tree first.
 */
#include "BridgeTestSupport.hpp"

#include "KeysteadWire/Records/AccountExportPayloads.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

using testing::date;
using testing::plainContext;
using testing::roundTrip;
using testing::uuid;
namespace fs = std::filesystem;

// One fixed UUID stands in wherever a test needs an identifier: tool approval, grant, workspace.
// Only its equality after a round trip matters, so sharing it between unrelated fields is
// harmless.
const platform::Uuid approvalID = uuid("5A1D5B4E-0F2C-4B8E-9C3D-2E1F0A9B8C7D");

TEST(AgentJITPreflightPayloadTests, DecodesDefaultsAndLenientPolicy) {
    // The body leaves out isFolderScoped and mcpAdmissionRequested to exercise their defaults,
    // true and false. The policy text "deny" is not a value the decoder keeps: it becomes an
    // absent policy instead of failing the whole body.
    const auto decoded = BridgeCoder::tryDecode<AgentJITPreflightPayload>(
        R"({"requestedCommand":"exec","references":[{"type":"password","query":"Stripe"}],
            "mcpToolPolicy":"deny"})");
    // An ASSERT, since the lines below dereference the optional; the size check next guards the
    // index in the same way.
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->references.size(), 1U);
    EXPECT_TRUE(decoded->references[0].isFolderScoped);
    EXPECT_FALSE(decoded->mcpToolPolicy);
    EXPECT_FALSE(decoded->mcpAdmissionRequested);
    // Encoding is not a mirror of the input. Defaults are written out explicitly, whereas an
    // absent policy leaves its key out, so the "deny" that was read does not reappear.
    const Json written = decoded->toJson();
    EXPECT_EQ(written["references"][0]["isFolderScoped"], true);
    EXPECT_EQ(written["mcpAdmissionRequested"], false);
    EXPECT_FALSE(written.contains("mcpToolPolicy"));

    // Every optional part of the payload is filled, and the two references differ in their
    // optional third value and in the folder flag, so a field dropped by either the encoder or the
    // decoder breaks the equality. Values are given by position, so reordering the struct's fields
    // means reordering them here.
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

    // Each body breaks one shape rule: references missing, references an object instead of an
    // array, a policy that is a number, and a reference without a query. Leniency towards the
    // policy therefore covers unknown text, not a wrong JSON type.
    for (const char* body :
         {R"({"requestedCommand":"exec"})", R"({"requestedCommand":"exec","references":{}})",
          R"({"requestedCommand":"exec","references":[],"mcpToolPolicy":1})",
          R"({"requestedCommand":"exec","references":[{"type":"note"}]})"}) {
        EXPECT_FALSE(BridgeCoder::tryDecode<AgentJITPreflightPayload>(body)) << body;
    }
    // The references key is required but may hold an empty array, which separates this body from
    // the first refused one above.
    EXPECT_TRUE(
        BridgeCoder::tryDecode<AgentJITPreflightPayload>(R"({"requestedCommand":"exec","references":[]})"));
    EXPECT_FALSE(BridgeCoder::tryDecode<AgentJITPreflightResultPayload>(R"({"grantIDs":["nope"]})"));
}

TEST(AgentJITPreflightPayloadTests, RequestedCommandMustBeSupportedAndMatchTheContext) {
    // Two rules with an order between them. The context's command must be exec or list, and this
    // is judged before the comparison with the payload: with no context command and a payload of
    // exec, the answer is the "requires" message and not the "must match" one. A matching pair of
    // read and read is refused for the same reason.
    const struct {
        std::optional<std::string> contextCommand;
        std::string payloadCommand;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"exec", "exec", std::nullopt},
        {"list", "list", std::nullopt},
        {"list", "exec", "Agent JIT preflight payload requestedCommand must match the request context"},
        {"read", "read", "Agent JIT preflight requires requestedCommand 'exec' or 'list'"},
        {std::nullopt, "exec", "Agent JIT preflight requires requestedCommand 'exec' or 'list'"},
    };
    for (const auto& c : cases) {
        BridgeContext context = plainContext();
        context.requestedCommand = c.contextCommand;
        AgentJITPreflightPayload payload;
        payload.requestedCommand = c.payloadCommand;
        const auto refusal = payload.requestedCommandRefusal(context);
        // Comparing presence first makes it sound to dereference the expected message below: once
        // this passes, an actual refusal implies an expected one. Being an ASSERT, a mismatch ends
        // the test and the remaining cases do not run.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.payloadCommand;
        if (refusal) {
            EXPECT_EQ(refusal->code, BridgeErrorCode::invalidRequest);
            EXPECT_EQ(refusal->message, *c.refusal);
        }
    }
}

TEST(AgentJITPreflightPayloadTests, RecognisesOneTimeToolApprovals) {
    AgentJITPreflightPayload approval;
    approval.requestedCommand = "exec";
    approval.mcpToolPolicy = AgentJITMCPToolPolicy::approve;
    approval.mcpToolApprovalID = approvalID;
    EXPECT_TRUE(approval.isToolApprovalRequest());
    // Each entry alters one field of a request that qualifies, proving that every one of these
    // conditions is needed by itself: the exec command, no references, no environment scope, no
    // admission request, the approve policy and an approval ID.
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
        // A fresh copy for each entry keeps the changes from adding up, which would let one broken
        // condition hide another that is no longer checked.
        AgentJITPreflightPayload payload = approval;
        spoil(payload);
        EXPECT_FALSE(payload.isToolApprovalRequest());
    }
}

// Supplies a request that passes every rule and a directory tree for the path rules. Home and
// project are on separate branches below one root, so the root can serve as a folder that contains
// home, while the project neither is home nor contains it.
class TemporarySecretRequestTests : public ::testing::Test {
protected:
    // The root rule asks for a directory that exists, so the tree must be on disk before any
    // refusal is computed. create_directories also makes the parents and accepts directories that
    // are already there.
    void SetUp() override {
        fs::create_directories(project_ / "src");
        fs::create_directories(home_);
    }

    // The starting point for the table below, where each case changes only what it tests. The
    // spaces around the purpose are deliberate: outer whitespace has to be accepted.
    TemporarySecretRequestPayload valid() const {
        return {"password",        {"DB_PASSWORD"}, std::nullopt, "  Connect to the staging database  ",
                project_.string(), std::nullopt,    std::nullopt};
    }

    // Judges the payload as if the agent were working in the project's src folder, so the project
    // root contains the working directory. The lookup ignores the path it is given and reports the
    // chosen workspace state, so no workspace file is needed on disk.
    std::optional<std::string_view>
    refusal(const TemporarySecretRequestPayload& payload,
            TemporarySecretProjectWorkspace workspace = TemporarySecretProjectWorkspace::none) const {
        return payload.refusal({project_ / "src", home_, [=](const fs::path&) { return workspace; }});
    }

    // Members are initialised in declaration order, and the two paths below are built from this
    // one, so it has to stay first.
    fs::path root_ = platform::paths::temporaryDirectory() / "machine";
    fs::path home_ = root_ / "home" / "user";
    fs::path project_ = root_ / "work" / "app";
};

TEST_F(TemporarySecretRequestTests, RefusesEachBrokenRuleWithItsMessage) {
    using Request = TemporarySecretRequestPayload;
    using Workspace = TemporarySecretProjectWorkspace;
    // Applies one change to a new valid request and returns it, so cases cannot affect each other.
    const auto with = [&](auto change) {
        Request request = valid();
        change(request);
        return request;
    };
    // The texts the agent is shown, spelt out so that a changed constant shows.
    const std::string_view invalidPayload = "Invalid secret request payload";
    const std::string_view variableCount = "Request 1 to 8 variables at a time.";
    const std::string_view variableName = "Variable names must be UPPER_SNAKE_CASE, like STRIPE_API_KEY.";
    const std::string_view repeatedVariable = "Each variable can be requested only once.";
    const std::string_view usernameKind = "Only a password request can include a username.";
    const std::string_view usernameVariable =
        "Each login needs its own UPPER_SNAKE_CASE username variable, unlike every other "
        "requested variable.";
    const std::string_view purpose = "Purpose must be one line of at most 120 characters.";
    const std::string_view workspaceRoot =
        "workspaceRoot must be an existing absolute project directory that contains the agent's "
        "working directory. It cannot be /, your home folder, or a folder that contains it.";
    const std::string_view missingWorkspace =
        "This repository has no Quorvel workspace to bind the secret to.";
    const std::string_view unusableWorkspace =
        "Could not read this repository's .quorvel/workspace.json, or its Quorvel folder is a "
        "temporary one.";
    const std::string_view existingWorkspace =
        "This repository already has a Quorvel workspace. Use its bindings with quorvel exec.";
    // Every name is well formed and distinct, so the count of nine against a limit of eight is the
    // only broken rule.
    const std::vector<std::string> nine{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9"};
    const std::string longest(120, 'x');
    // Limits are tested from both sides. A purpose of 120 characters passes even with two spaces
    // before it and a newline after it, so length is measured after trimming; 121 characters fail.
    // A root of src/.. passes because it resolves to the project, which contains src. For
    // workspaces, a binding request passes only with the project's own one, while a request
    // without binding, whether unset or false, passes with none or a temporary one.
    const struct {
        Request request;
        Workspace workspace;
        std::optional<std::string_view> message;
    } cases[] = {
        {valid(), Workspace::none, std::nullopt},
        {with([](auto& r) { r.kind = "note"; }), Workspace::none, invalidPayload},
        {with([](auto& r) { r.envNames = {}; }), Workspace::none, variableCount},
        {with([&](auto& r) { r.envNames = nine; }), Workspace::none, variableCount},
        {with([](auto& r) { r.envNames = {"db_password"}; }), Workspace::none, variableName},
        {with([](auto& r) { r.envNames = {"1KEY"}; }), Workspace::none, variableName},
        {with([](auto& r) { r.envNames = {"K" + std::string(64, 'X')}; }), Workspace::none, variableName},
        {with([](auto& r) {
             r.envNames = {"KEY", "KEY"};
         }),
         Workspace::none, repeatedVariable},
        {with([](auto& r) {
             // The username entry would be valid for a password request, which leaves the kind as
             // the only reason to refuse.
             r.kind = "api-key";
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}};
         }),
         Workspace::none, usernameKind},
        {with([](auto& r) {
             // An empty map counts as no username, so a kind that may not carry one is still
             // accepted.
             r.kind = "api-key";
             r.usernameEnvNames = std::map<std::string, std::string>{};
         }),
         Workspace::none, std::nullopt},
        {with([](auto& r) {
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}};
         }),
         Workspace::none, std::nullopt},
        {with([](auto& r) {
             // The key must be one of the requested variables, and OTHER is not.
             r.usernameEnvNames = std::map<std::string, std::string>{{"OTHER", "DB_USER"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "db_user"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             // The username variable may not reuse the name of a requested variable, even that of
             // its own password.
             r.usernameEnvNames = std::map<std::string, std::string>{{"DB_PASSWORD", "DB_PASSWORD"}};
         }),
         Workspace::none, usernameVariable},
        {with([](auto& r) {
             // Both logins point at USER, so one username would overwrite the other; each login
             // needs a distinct variable.
             r.envNames = {"A_PASS", "B_PASS"};
             r.usernameEnvNames = std::map<std::string, std::string>{{"A_PASS", "USER"}, {"B_PASS", "USER"}};
         }),
         Workspace::none, usernameVariable},
        {with([&](auto& r) { r.purpose = "  " + longest + "\n"; }), Workspace::none, std::nullopt},
        {with([&](auto& r) { r.purpose = longest + "y"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "two\nlines"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "tab\there"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = " \n\t "; }), Workspace::none, purpose},
        // Invisible and reordering characters would disguise what the user
        // approves; line and paragraph separators break the line.
        {with([](auto& r) { r.purpose = "Deploy \u202Eyrtne\u202C key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u200Bkey"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u2028key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u2029key"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "Deploy\u00ADkey"; }), Workspace::none, purpose},
        {with([](auto& r) { r.purpose = "\u00A0Caf\u00E9 d\u00E9ploiement \u2014 \U0001F680\u3000"; }),
         Workspace::none, std::nullopt},
        {with([](auto& r) { r.workspaceRoot = "work/app"; }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "missing").string(); }), Workspace::none,
         workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "src").string() + "/.."; }), Workspace::none,
         std::nullopt},
        {with([](auto& r) { r.workspaceRoot = "/"; }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = home_.string(); }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = root_.string(); }), Workspace::none, workspaceRoot},
        {with([&](auto& r) { r.workspaceRoot = (project_ / "src").string(); }), Workspace::none,
         std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::none, missingWorkspace},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::own, std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::unreadable, unusableWorkspace},
        {with([](auto& r) { r.bindsToWorkspace = true; }), Workspace::temporary, unusableWorkspace},
        {valid(), Workspace::own, existingWorkspace},
        {valid(), Workspace::unreadable, existingWorkspace},
        {valid(), Workspace::temporary, std::nullopt},
        {with([](auto& r) { r.bindsToWorkspace = false; }), Workspace::own, existingWorkspace},
    };
    // The index in the failure text counts table rows from zero. EXPECT lets the loop go on, so
    // one run shows every row that disagrees.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(refusal(cases[i].request, cases[i].workspace), cases[i].message) << "case " << i;
    }
    // A working directory outside the root is refused, and so is none.
    auto outside = valid();
    // The root is now src while the working directory is its parent, the project, so the root
    // exists but does not contain it. The workspace lookup is left empty because the root rule
    // settles the answer in both calls.
    outside.workspaceRoot = (project_ / "src").string();
    EXPECT_EQ(outside.refusal({project_, home_, {}}), workspaceRoot);
    EXPECT_EQ(valid().refusal({std::nullopt, home_, {}}), workspaceRoot);
}

TEST(TemporarySecretPayloadTests, RecordsRoundTrip) {
    // Decoding and encoding do not apply the refusal rules, so the root can be a path that need
    // not exist on this machine.
    const TemporarySecretRequestPayload request{
        "password", {"DB_PASSWORD"}, std::map<std::string, std::string>{{"DB_PASSWORD", "DB_USER"}},
        "purpose",  "/work/app",     true,
        "staging"};
    EXPECT_EQ(roundTrip(request), request);
    // The username map must hold strings; a number as a value rejects the whole body.
    EXPECT_FALSE(BridgeCoder::tryDecode<TemporarySecretRequestPayload>(
        R"({"kind":"password","envNames":["A"],"purpose":"p","workspaceRoot":"/w","usernameEnvNames":{"A":1}})"));

    const TemporarySecretResultPayload result{{{"DB_PASSWORD", "quorvel://password/ID/password", false},
                                               {"DB_USER", "quorvel://password/ID/username", true}},
                                              std::nullopt,
                                              "Temporary/app",
                                              approvalID,
                                              date("2026-03-01T10:00:00Z")};
    EXPECT_EQ(roundTrip(result), result);
    // An absent workspace ID leaves its key out of the JSON instead of writing null. The copy
    // below sets the ID, so both forms are round-tripped.
    EXPECT_FALSE(result.toJson().contains("temporaryWorkspaceID"));
    TemporarySecretResultPayload temporary = result;
    temporary.temporaryWorkspaceID = approvalID;
    EXPECT_EQ(roundTrip(temporary), temporary);
}

TEST(AccountExportPayloadTests, SuggestsFileNamesByTheUTCDate) {
    // The flag picks the extension: false gives .json and true gives .quorvel.
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(date("2026-01-31T23:30:00Z"), false),
              "keystead-backup-2026-01-31.json");
    // 1 February 00:30 at UTC+2 is still 31 January in UTC.
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(date("2026-02-01T00:30:00+02:00"), true),
              "keystead-backup-2026-01-31.quorvel");

    const std::vector<std::uint8_t> file{'{', '}'};
    const auto payload = ExportAccountsPayload::make(file, true, date("2026-03-01T09:30:00Z"));
    // The content is carried as base64 text. The two bytes 7B 7D split into the six-bit groups 30,
    // 55 and 52, which are the characters e, 3 and 0, with one = as padding.
    EXPECT_EQ(payload, (ExportAccountsPayload{platform::SecretBytes("e30="), true,
                                              "keystead-backup-2026-03-01.quorvel"}));
    EXPECT_EQ(roundTrip(payload), payload);
}

// Reading this request never reports an error: no body, invalid JSON and a password of the wrong
// type all give the same result as no password. Code that uses it cannot tell a broken body from a
// plain export request.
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
    // The flag has no default, so an empty object is refused and not read as either outcome.
    EXPECT_FALSE(BridgeCoder::tryDecode<AuditVerifyPayload>("{}"));
    EXPECT_EQ(AuditVerifyPayload::failureMessage("Key missing"), "Audit verification failed: Key missing");
}

} // namespace
} // namespace quorvel
