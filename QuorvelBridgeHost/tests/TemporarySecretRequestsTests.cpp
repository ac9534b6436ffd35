/*
 * Exercises the path by which an agent asks for secrets by variable name, a person answers on a
 * sheet, and the agent receives references instead of values. A request is checked against its
 * caller, the project folder and the temporary workspace records; then the sheet answers on a pool
 * thread, and items, records, a grant and audit entries follow. Parts of this run on the main
 * executor, so a waiting test has to keep serving it. The fixture's inputs are plain members read
 * through lambdas, which lets a table's cases change them between requests. The last tests drive
 * the command-line tool against the same handler.
 */
#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::SecretBytes;
using testing_support::VaultRepositoryFixture;
using PromptResult = TemporarySecretPromptResult;
using Choice = TemporarySecretChoice;
using Requests = TemporarySecretRequests;
using testing::FakeAuditRecording;
using testing::FakeSessions;
using testing::personsEnvironment;

// The grants a request saved, in memory.
class SecretGrantList final : public NoAgentJITGrants {
public:
    std::vector<AgentJITGrant> grants() override { return saved; }
    // Saving under a known id replaces the entry. A widened grant therefore leaves one element and
    // a second grant would leave two, which is how the tests tell them apart.
    void save(const AgentJITGrant& grant) override {
        std::erase_if(saved, [&](const auto& each) { return each.id == grant.id; });
        saved.push_back(grant);
        ++saves;
    }
    std::vector<AgentJITGrant> saved;
    int saves = 0;
};

// Answers the sheet as the test says, on the pool's thread; may hold the
// sheet open until released.
class ScriptedSheet final : public TemporarySecretPrompting {
public:
    PromptResult promptTemporarySecret(const TemporarySecretPromptRequest& request,
                                       const std::function<bool()>& abandoned) override {
        {
            // Recorded before any holding, so a test can wait for this entry to know that the
            // sheet is open. The lock is dropped before the wait, or `shownRequests()` would block
            // as long as the sheet is held.
            const std::lock_guard guard(mutex_);
            shown.push_back(request);
        }
        if (hold) {
            // Two things end the hold: the test releases it, or the request reports that its agent
            // has gone.
            while (!released.load() && !abandoned()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Asked again after the loop, so an agent that has gone gets a cancel even if the
            // sheet was released at the same moment.
            if (abandoned()) {
                return {PromptResult::Cancelled{}};
            }
        }
        return answer(request);
    }
    // Returns a copy made under the lock, because the pool's thread may be adding an entry
    // meanwhile.
    std::vector<TemporarySecretPromptRequest> shownRequests() {
        const std::lock_guard guard(mutex_);
        return shown;
    }

    // Cancels unless a test sets something else. It runs on the pool's thread, so it is to be set
    // before the request starts.
    std::function<PromptResult(const TemporarySecretPromptRequest&)> answer = [](const auto&) {
        return PromptResult{PromptResult::Cancelled{}};
    };
    bool hold = false;
    // Atomic because the test changes it while the pool's thread is polling; `hold` is a plain
    // flag and is set before a request starts.
    std::atomic<bool> released{false};

private:
    std::mutex mutex_;
    std::vector<TemporarySecretPromptRequest> shown;
};

struct TemporarySecretReply {
    std::optional<TemporarySecretResultPayload> payload;
    std::optional<BridgeErrorPayload> error;

    // Gives a readable text for a success, so a test that expects a refusal fails with "(success)"
    // instead of reading an empty error.
    std::string message() const { return error ? error->message : std::string("(success)"); }
};

// The method named here, "biometric", is what the audit records show later as the approval.
PromptResult chosen(std::map<std::string, Choice> choices) {
    return {PromptResult::Chosen{std::move(choices), "biometric"}};
}

// For pid 4242 the fixture answers with `workingDirectory_` and does not look at a real process.
CallerIdentity nodeAgentProcess() {
    CallerIdentity caller;
    caller.pid = 4242;
    caller.processName = "node";
    return caller;
}

// Everything but the working directory is fixed, so two requests from one directory have equal
// fingerprints. The tests that widen a grant need that.
AgentJITCallerFingerprint fingerprintOf(const BridgeRequest& request) {
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = "node";
    fingerprint.parentProcessName = "claude";
    fingerprint.sessionScope = "agent:claude:pid:4240";
    fingerprint.workingDirectory = request.context.workingDirectory;
    return fingerprint;
}

Choice newValue(std::string value, std::vector<std::string> environments = {}) {
    return {Choice::NewValue{SecretBytes(value), std::move(environments)}};
}

// Public: the cases of a table change the fixture's inputs.
class TemporarySecretRequestsTest : public VaultRepositoryFixture {
public:
    TemporarySecretRequestsTest() {
        repository_->reload();
        fs::create_directories(project_ / "src");
        fs::create_directories(sibling_);
        // Below the project root and not equal to it, so the ordinary requests also show that a
        // root may be a parent of the working directory.
        workingDirectory_ = (project_ / "src").string();
    }

    // For the tables' cases.
    VaultRepository& vault() { return *repository_; }
    platform::FixedClock& clock() { return clock_; }

    // The purpose carries blanks and a line break at its ends on purpose; the sheet is expected to
    // show it trimmed.
    static Json body(std::vector<std::string> names, std::string root, std::string kind = "api-key") {
        return {{"kind", kind},
                {"envNames", names},
                {"purpose", "  Run the payment tests \n"},
                {"workspaceRoot", root}};
    }
    Json body(std::vector<std::string> names) const { return body(std::move(names), project_.string()); }

    BridgeRequest request(const Json& payload) const {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.type = BridgeRequestType::requestTemporarySecret;
        made.context.securityProtocolVersion = 4;
        made.context.requestedCommand = "request";
        // Reports the process's real directory unless a test sets another, which is how a request
        // can claim a place where its process is not.
        made.context.workingDirectory = reportedDirectory_.value_or(workingDirectory_);
        made.body = SecretBytes(BridgeCoder::encodeValue(payload));
        return made;
    }

    // Starts the request; the answer comes while the main thread is served.
    std::shared_ptr<std::optional<AccessAnswer>> start(const Json& payload,
                                                       std::function<bool()> abandoned = {}) {
        // The slot is shared between the test and the callback, so the answer has a place to land
        // whichever of them lasts longer.
        auto answer = std::make_shared<std::optional<AccessAnswer>>();
        requests_.handle(
            request(payload), caller_, [answer](AccessAnswer outcome) { *answer = std::move(outcome); },
            std::move(abandoned));
        return answer;
    }

    // Serves the main executor until the answer is there; merely waiting would leave queued work
    // undone and the loop would never end. It has no time limit and expects the answer to carry a
    // response.
    TemporarySecretReply finish(const std::shared_ptr<std::optional<AccessAnswer>>& answer) {
        while (!*answer) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        const auto response = BridgeResponse<TemporarySecretResultPayload>::fromJson(*(*answer)->response);
        return {response.payload, response.error};
    }

    TemporarySecretReply send(const Json& payload) { return finish(start(payload)); }

    // The folder decides whether the item may be offered on a sheet. "Work" is an ordinary folder,
    // and an empty optional plants the key in none.
    platform::Uuid plantKey(const std::string& name, std::optional<std::string> folder = "Work") {
        const auto id = platform::Uuid::random();
        repository_->addAPIKey(APIKeyItem(
            id, {.name = name, .key = SecretBytes("planted"), .common = {.folderPath = std::move(folder)}}));
        return id;
    }

    // Reads through a new repository loaded from storage, so it sees what was really saved and not
    // what the running one remembers. A login comes back as "username:password", and an item that
    // is gone as no value.
    std::optional<std::string> secretOf(const platform::Uuid& id) {
        auto fresh = makeRepository();
        fresh->reload();
        for (const auto& item : fresh->apiKeys()) {
            if (item.id() == id) {
                return std::string(fresh->apiKey(item).key.view());
            }
        }
        for (const auto& item : fresh->passwords()) {
            if (item.id() == id) {
                return item.username + ":" + std::string(fresh->password(item).password.view());
            }
        }
        return std::nullopt;
    }

    void writeWorkspaceFile(const std::string& text) {
        fs::create_directories(project_ / ".quorvel");
        std::ofstream(project_ / ".quorvel" / "workspace.json") << text;
    }

    const fs::path home_ = platform::paths::homeDirectory();
    const fs::path project_ = home_ / "code" / "app";
    // Starts with the same text as the project's path, so comparing paths as plain strings would
    // wrongly take "app2" for a place inside "app".
    const fs::path sibling_ = home_ / "code" / "app2";
    // Where the calling process works, as the handler finds out for itself; the request's own
    // claim is separate.
    std::string workingDirectory_;
    // When empty, the request reports the true directory.
    std::optional<std::string> reportedDirectory_;
    bool agent_ = true;
    std::optional<CallerIdentity> caller_ = nodeAgentProcess();
    // The path of the file behind `workspaces_`, so that tests can remove or damage it without
    // going through the store.
    const fs::path workspacesFile_ =
        platform::paths::applicationSupportDirectory() / "Workspaces" / "temporary_workspaces.json";
    TemporaryWorkspaceStore workspaces_{platform::paths::applicationSupportDirectory()};
    SecretGrantList grants_;
    ScriptedSheet sheet_;
    std::vector<BridgeAuditRecord> audit_;
    std::ostringstream auditFailures_;
    TemporarySecretPrompting* prompt_ = &sheet_;
    testing::HandlerContextStandIns standIns_;
    // The caller is an agent as `agent_` says; `anyAgent_`'s always is.
    testing::ScriptedCallers callers_ = [this] {
        testing::ScriptedCallers callers;
        // Reads `agent_` at each call, so a case can turn the caller into a person after the
        // handler is built.
        callers.agent = [this](const BridgeRequest&, const std::optional<CallerIdentity>&) { return agent_; };
        return callers;
    }();
    testing::ScriptedCallers anyAgent_ = [] {
        testing::ScriptedCallers callers;
        callers.agent = [](const BridgeRequest&, const std::optional<CallerIdentity>&) { return true; };
        return callers;
    }();
    BridgeHandlerContext context(AgentJITGrantStoring& grants, BridgeAuditSink audit,
                                 BridgeCallerChecking& callers) {
        return standIns_.context({.clock = &clock_,
                                  .audit = std::move(audit),
                                  .auditFailureOutput = &auditFailures_,
                                  .callers = &callers,
                                  .repository = &*repository_,
                                  .mainExecutor = &executor_,
                                  .grants = &grants});
    }
    BridgeAuditSink auditing() {
        return [this](const BridgeAuditRecord& record, bool) { audit_.push_back(record); };
    }

    // Declared after everything it refers to: the stores, the sheet and the callers are handed
    // over by reference or pointer and have to exist first.
    Requests requests_{context(grants_, auditing(), callers_),
                       {
                           .workspaces = workspaces_,
                           .prompt = &sheet_,
                           .callerFingerprint =
                               [](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                                   // Without a caller there is nothing to take a fingerprint of,
                                   // so no value is returned.
                                   return caller ? std::optional(fingerprintOf(request)) : std::nullopt;
                               },
                           .callerWorkingDirectory = [this](std::int32_t pid) -> std::optional<std::string> {
                               // The made-up agent has no real process to look at, so its
                               // directory comes from the fixture.
                               if (pid == 4242) {
                                   return workingDirectory_;
                               }
                               // A real process: where the kernel says it works.
                               std::error_code error;
                               const auto directory =
                                   fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
                               // A process that has ended or may not be inspected gives no
                               // directory instead of an exception.
                               return error ? std::nullopt : std::optional(directory.string());
                           },
                           .homeDirectory = home_,
                           .grantsChanged = {},
                       }};
};

// Each case breaks one thing in an otherwise good request and names the refusal that has to
// follow. That no sheet opened and nothing was audited is checked once, after all of them.
TEST_F(TemporarySecretRequestsTest, RefusesBeforeAnySheetOpens) {
    struct Case {
        std::string name;
        // May change the fixture, the payload or both; it runs after the defaults have been
        // restored.
        std::function<void(TemporarySecretRequestsTest&, Json&)> arrange;
        BridgeErrorCode code;
        // Compared as the start of the reply, because some refusals add details after a fixed
        // prefix.
        std::string_view message;
    };
    using Payload = TemporarySecretRequestPayload;
    // In "process elsewhere" the report follows the process, so both point to the sibling folder.
    // In "reported elsewhere" the process is in the right place and the claim alone is wrong.
    const std::vector<Case> cases = {
        {"person", [](auto& test, Json&) { test.agent_ = false; }, BridgeErrorCode::policyDenied,
         Requests::notAgentMessage},
        {"no caller", [](auto& test, Json&) { test.caller_.reset(); }, BridgeErrorCode::invalidRequest,
         Requests::missingCallerMessage},
        {"no body", [](auto&, Json& body) { body = Json::array(); }, BridgeErrorCode::invalidRequest,
         Payload::invalidPayloadMessage},
        {"process elsewhere", [](auto& test, Json&) { test.workingDirectory_ = test.sibling_.string(); },
         BridgeErrorCode::invalidRequest, Payload::workspaceRootMessage},
        {"reported elsewhere", [](auto& test, Json&) { test.reportedDirectory_ = test.sibling_.string(); },
         BridgeErrorCode::invalidRequest, Payload::workspaceRootMessage},
        {"relative root", [](auto&, Json& body) { body["workspaceRoot"] = "code/app"; },
         BridgeErrorCode::invalidRequest, Payload::workspaceRootMessage},
        {"home", [](auto& test, Json& body) { body["workspaceRoot"] = test.home_.string(); },
         BridgeErrorCode::invalidRequest, Payload::workspaceRootMessage},
        {"bind without workspace", [](auto&, Json& body) { body["bindsToWorkspace"] = true; },
         BridgeErrorCode::invalidRequest, Payload::missingWorkspaceMessage},
        {"workspace present",
         [](auto& test, Json&) {
             // The project has a usable workspace but the request does not ask to bind to it, so
             // it is refused rather than given a temporary one alongside.
             test.writeWorkspaceFile(R"({"workspace":{"quorvelFolder":"Projects/app"}})");
         },
         BridgeErrorCode::policyDenied, Payload::existingWorkspaceMessage},
        {"temporary workspace folder",
         [](auto& test, Json& body) {
             // This folder lies in the area of temporary workspaces, so a project file may not
             // name it as a lasting place for values.
             test.writeWorkspaceFile(R"({"workspace":{"quorvelFolder":"Workspaces/Temporary/app-1"}})");
             body["bindsToWorkspace"] = true;
         },
         BridgeErrorCode::invalidRequest, Payload::unusableWorkspaceMessage},
        {"earlier workspace past its hard expiry",
         [](auto& test, Json&) {
             // Made 25 hours ago with a life of 24, so it expired an hour before the request.
             auto record = TemporaryWorkspaceRecord::makeNew(test.project_.string(), "claude",
                                                             test.clock().now() - std::chrono::hours(25),
                                                             platform::Uuid::random());
             test.workspaces_.upsertRecord(record);
         },
         BridgeErrorCode::appUnavailable, Requests::expiringWorkspaceMessage},
        {"temporary records unreadable",
         [](auto& test, Json&) { std::ofstream(test.workspacesFile_) << "{\"records\": 5}"; },
         BridgeErrorCode::appUnavailable, Requests::loadFailurePrefix},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Restores whatever a case can alter, the two files included. Without this a failure
        // arranged by one case would also answer the next.
        agent_ = true;
        caller_ = nodeAgentProcess();
        workingDirectory_ = (project_ / "src").string();
        reportedDirectory_.reset();
        fs::remove_all(project_ / ".quorvel");
        fs::remove(workspacesFile_);
        // A fresh payload for each case, since `arrange` edits it in place.
        Json payload = body({"STRIPE_KEY"});
        each.arrange(*this, payload);
        const auto reply = send(payload);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, each.code);
        EXPECT_TRUE(reply.message().starts_with(each.message)) << reply.message();
    }
    EXPECT_TRUE(sheet_.shownRequests().empty());
    EXPECT_TRUE(audit_.empty());
}

// Without a display the sheet cannot be shown: the agent is told what
// every request that needs a person is told there.
TEST_F(TemporarySecretRequestsTest, WithoutASheetNothingIsAsked) {
    // The sheet pointer is fixed when the handler is built, so this test needs a handler of its
    // own.
    Requests without{
        context(grants_, {}, anyAgent_),
        {.workspaces = workspaces_,
         .prompt = nullptr,
         .callerFingerprint = [](const BridgeRequest& request,
                                 const auto&) { return std::optional(fingerprintOf(request)); },
         .callerWorkingDirectory = [this](std::int32_t) { return std::optional(workingDirectory_); },
         .homeDirectory = home_,
         .grantsChanged = {}}};
    auto answer = std::make_shared<std::optional<AccessAnswer>>();
    without.handle(request(body({"STRIPE_KEY"})), caller_,
                   [answer](AccessAnswer outcome) { *answer = std::move(outcome); });
    const auto reply = finish(answer);
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.message(), Requests::promptUnavailableMessage);
    EXPECT_EQ(reply.message(), AccessCredentialRequests::approvalUnavailableMessage);
}

TEST_F(TemporarySecretRequestsTest, StoresTypedAndPickedValuesInATemporaryWorkspace) {
    const auto picked = plantKey("Shared token");
    // Planted second and written in lower case, so it can come first for STRIPE_KEY only by its
    // name, compared without regard to case.
    plantKey("stripe_key");
    plantKey("Hidden", "Workspaces/Temporary/old-12345678");
    // One variable gets a typed value and the other an item that is already in the vault, so both
    // ways of answering pass through one request.
    sheet_.answer = [&](const TemporarySecretPromptRequest&) {
        return chosen(
            {{"STRIPE_KEY", newValue("sk_test_123")}, {"SHARED_TOKEN", {Choice::Existing{picked}}}});
    };
    const auto reply = send(body({"STRIPE_KEY", "SHARED_TOKEN"}));
    ASSERT_TRUE(reply.payload) << reply.message();

    const auto shown = sheet_.shownRequests().at(0);
    EXPECT_EQ(shown.purpose, "Run the payment tests");
    EXPECT_EQ(shown.repoRoot, project_.string());
    // The folder takes the last part of the project's path, "app", followed by a part that differs
    // between workspaces.
    EXPECT_TRUE(shown.vaultFolder.starts_with("Workspaces/Temporary/app-")) << shown.vaultFolder;
    EXPECT_EQ(shown.timeout, 300);
    ASSERT_EQ(shown.rows.size(), 2U);
    // Three keys were planted and two are offered; the one in another temporary workspace's folder
    // is left out.
    ASSERT_EQ(shown.rows[0].existingItems.size(), 2U) << "items of temporary workspaces are never offered";
    EXPECT_EQ(shown.rows[0].existingItems[0].name, "stripe_key")
        << "the item named like the variable comes first";

    const auto records = workspaces_.records();
    ASSERT_EQ(records.size(), 1U);
    const auto& record = records[0];
    EXPECT_EQ(reply.payload->temporaryWorkspaceID, record.id);
    EXPECT_EQ(reply.payload->vaultFolder, shown.vaultFolder);
    // The workspace lives for 24 hours, while the grant checked further down lasts 30 minutes. The
    // values outlive the permission to use them.
    EXPECT_EQ(reply.payload->expiresAt, clock_.now() + std::chrono::hours(24));
    // Stored sorted by name: SHARED_TOKEN, then STRIPE_KEY.
    ASSERT_EQ(record.bindings.size(), 2U);
    // This item was made from the typed value, so it belongs to the workspace. A picked item is
    // marked as adopted and keeps its own id.
    EXPECT_FALSE(record.bindings[1].adopted);
    EXPECT_EQ(secretOf(record.bindings[1].itemID), "sk_test_123");
    EXPECT_EQ(record.bindings[0].itemID, picked);
    ASSERT_EQ(reply.payload->secrets.size(), 2U);
    // The reply keeps the order of the request while the record is sorted by name, so the first
    // secret, STRIPE_KEY, corresponds to the second binding.
    EXPECT_EQ(reply.payload->secrets[0].reference, "quorvel://api-key/" +
                                                       record.bindings[1].itemID.uppercaseString() +
                                                       "/key?folder=" + shown.vaultFolder);
    EXPECT_TRUE(reply.payload->secrets[1].adopted);

    ASSERT_EQ(grants_.saved.size(), 1U);
    const auto& grant = grants_.saved[0];
    EXPECT_EQ(reply.payload->grantID, grant.id);
    EXPECT_EQ(grant.expiresAt, clock_.now() + std::chrono::minutes(30));
    // The grant names exactly the two items behind the variables, not the folder as a whole.
    EXPECT_EQ(grant.resourceScope.items()->size(), 2U);
    EXPECT_TRUE(grant.hasCapability(AgentJITCapability::exec));
    // One record for each variable, both under the same grant.
    ASSERT_EQ(audit_.size(), 2U);
    EXPECT_EQ(audit_[0].approvedBy, "biometric");
    EXPECT_EQ(audit_[0].agentJITGrantID, grant.id);
}

// Tags are trimmed, repeats that differ only in case are dropped in favour of the first spelling,
// and the rest is sorted: " qa ", "Prod", "QA" becomes "Prod", "qa". If "all" is among them, the
// others fall away and "All" is stored.
TEST_F(TemporarySecretRequestsTest, ANewValueIsStoredWithTheTagsChosenOnTheSheet) {
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{" qa ", "Prod", "QA"}, {"Prod", "qa"}},
        {{"prod", "all"}, {"All"}},
    };
    for (const auto& each : cases) {
        sheet_.answer = [&](const TemporarySecretPromptRequest&) {
            return chosen({{"STRIPE_KEY", newValue("sk_test_123", each.chosen)}});
        };
        // Each pass asks for the same variable in the same project, so the record has one binding
        // and its item is the one just made.
        const auto reply = send(body({"STRIPE_KEY"}));
        ASSERT_TRUE(reply.payload) << reply.message();
        // Loaded from storage, so the check covers the tags that were saved.
        auto fresh = makeRepository();
        fresh->reload();
        const auto& keys = fresh->apiKeys();
        const auto made = std::find_if(keys.begin(), keys.end(), [&](const auto& item) {
            return item.id() == workspaces_.records().at(0).bindings.at(0).itemID;
        });
        ASSERT_NE(made, keys.end());
        EXPECT_EQ(made->common.environments, each.stored) << ::testing::PrintToString(each.chosen);
    }
}

TEST_F(TemporarySecretRequestsTest, ASecondRequestReplacesTheValueAndWidensTheGrant) {
    sheet_.answer = [](const auto&) { return chosen({{"STRIPE_KEY", newValue("first")}}); };
    const auto first = send(body({"STRIPE_KEY"}));
    ASSERT_TRUE(first.payload) << first.message();
    // Remembered now, because the second request replaces the binding and the record no longer
    // leads to this item.
    const auto firstItem = workspaces_.records().at(0).bindings.at(0).itemID;

    sheet_.answer = [](const auto&) {
        return chosen({{"STRIPE_KEY", newValue("second")}, {"OTHER_KEY", newValue("other")}});
    };
    const auto second = send(body({"STRIPE_KEY", "OTHER_KEY"}));
    ASSERT_TRUE(second.payload) << second.message();
    // Same project and same fingerprint: the second request joins the workspace and the grant of
    // the first one instead of adding others.
    EXPECT_EQ(second.payload->temporaryWorkspaceID, first.payload->temporaryWorkspaceID);
    EXPECT_EQ(second.payload->grantID, first.payload->grantID);
    // Three items are the first and the second STRIPE_KEY plus OTHER_KEY. The record has two
    // bindings, as it keeps just the current item for each name.
    EXPECT_EQ(grants_.saved.at(0).resourceScope.items()->size(), 3U)
        << "the widened grant holds the old item too; it expires when it did";
    const auto record = workspaces_.records().at(0);
    ASSERT_EQ(record.bindings.size(), 2U);
    EXPECT_EQ(secretOf(record.bindings[1].itemID), "second") << "sorted by name, after OTHER_KEY";
    EXPECT_FALSE(secretOf(firstItem)) << "the value it replaced is gone";
}

// A cancel and a timeout block a repeat alike and differ only in the audit. Declining A_KEY with
// B_KEY also blocks a request for A_KEY alone.
TEST_F(TemporarySecretRequestsTest, ADeclineIsRememberedForFifteenSeconds) {
    struct Case {
        PromptResult result;
        std::string approvedBy;
    };
    const std::vector<Case> cases = {{{PromptResult::Cancelled{}}, "denied:user"},
                                     {{PromptResult::TimedOut{}}, "denied:timeout"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.approvedBy);
        // Emptied on each pass, so that the count of two below covers this decline alone.
        audit_.clear();
        sheet_.answer = [&](const auto&) { return each.result; };
        const auto declined = send(body({"A_KEY", "B_KEY"}));
        EXPECT_EQ(declined.error->code, BridgeErrorCode::notAuthorized);
        EXPECT_EQ(declined.message(), Requests::declinedMessage);
        // A decline is audited once for each name asked for.
        ASSERT_EQ(audit_.size(), 2U);
        EXPECT_EQ(audit_[1].itemId, "B_KEY");
        EXPECT_EQ(audit_[1].approvedBy, each.approvedBy);

        // Fourteen seconds after the decline the request is still refused without a sheet. One
        // more second makes fifteen, and the person is asked again.
        clock_.advance(std::chrono::seconds(14));
        EXPECT_EQ(send(body({"A_KEY"})).message(), Requests::recentDeclineMessage);
        clock_.advance(std::chrono::seconds(1));
        sheet_.answer = [](const auto&) { return chosen({{"A_KEY", newValue("a")}}); };
        EXPECT_TRUE(send(body({"A_KEY"})).payload);
    }
    // Both passes ended in a success within one project, so they share a workspace, and the
    // declines added none.
    EXPECT_TRUE(workspaces_.records().size() == 1U);
}

TEST_F(TemporarySecretRequestsTest, OneSheetAtATimeAndAGoneAgentCancelsIt) {
    sheet_.hold = true;
    // Atomic because the sheet reads it on the pool's thread while the test sets it.
    std::atomic<bool> gone{false};
    const auto first = start(body({"A_KEY"}), [&] { return gone.load(); });
    // The second request is meaningful only once the first sheet is open, and the handler may need
    // the main executor to get that far.
    while (sheet_.shownRequests().empty()) {
        if (executor_.runPending() == 0) {
            std::this_thread::yield();
        }
    }
    // Asks for another name, so the refusal is due to the open sheet and not to a repeated
    // variable.
    EXPECT_EQ(send(body({"B_KEY"})).message(), Requests::openRequestMessage);
    gone = true;
    // The agent's side gets the usual wording for a decline; only the audit tells that the agent
    // had gone.
    EXPECT_EQ(finish(first).message(), Requests::declinedMessage);
    EXPECT_TRUE(workspaces_.records().empty());
    ASSERT_FALSE(audit_.empty());
    EXPECT_EQ(audit_.back().approvedBy, "denied:superseded") << "nobody declined";

    // The next agent is asked: the gone one's end was nobody's no.
    sheet_.hold = false;
    sheet_.answer = [](const auto&) { return chosen({{"B_KEY", newValue("b")}}); };
    // The clock has not moved since, so a remembered decline would be answered here with the
    // refusal for recent ones.
    EXPECT_TRUE(send(body({"B_KEY"})).payload);
}

TEST_F(TemporarySecretRequestsTest, BadAnswersLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::map<std::string, Choice> choices;
        std::string message;
    };
    // Belongs to no item in the vault, so the sheet cannot have offered it.
    const auto unoffered = platform::Uuid::random();
    // API_PASSWORD has a good value in each case, so there may be something to undo when the other
    // row is found wrong. In "unasked name" DB_PASSWORD is wrong as well, yet the reply is about
    // the names: these are compared before the rows are looked at.
    const std::vector<Case> cases = {
        {"plain value for a login",
         {{"API_PASSWORD", newValue("one")}, {"DB_PASSWORD", newValue("two")}},
         "The sheet did not give a username for DB_PASSWORD."},
        {"unasked name",
         {{"API_PASSWORD", newValue("one")}, {"DB_PASSWORD", newValue("two")}, {"EXTRA", newValue("x")}},
         std::string(Requests::unansweredMessage)},
        {"not offered",
         {{"API_PASSWORD", newValue("one")}, {"DB_PASSWORD", {Choice::Existing{unoffered}}}},
         std::string(Requests::notOfferedMessage)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        sheet_.answer = [&](const auto&) { return chosen(each.choices); };
        Json payload = body({"API_PASSWORD", "DB_PASSWORD"}, project_.string(), "password");
        // Asking for a username variable turns DB_PASSWORD into a login, for which a plain value
        // is not enough.
        payload["usernameEnvNames"] = {{"DB_PASSWORD", "DB_USER"}};
        const auto reply = send(payload);
        EXPECT_EQ(reply.message(), each.message);
        EXPECT_TRUE(repository_->passwords().empty())
            << "the value stored for the first row is deleted again";
    }
    // A refused answer must not leave an empty workspace record either.
    EXPECT_TRUE(workspaces_.records().empty());
}

// Username and password live in one vault item. The reply has two references that differ in their
// last path part, while the grant counts a single item.
TEST_F(TemporarySecretRequestsTest, ALoginIsTwoBindingsOnOneItem) {
    sheet_.answer = [](const auto&) {
        return chosen({{"DB_PASSWORD", {Choice::NewLogin{"admin", SecretBytes("hunter2"), {}}}}});
    };
    Json payload = body({"DB_PASSWORD"}, project_.string(), "password");
    payload["usernameEnvNames"] = {{"DB_PASSWORD", "DB_USER"}};
    const auto reply = send(payload);
    ASSERT_TRUE(reply.payload) << reply.message();
    ASSERT_EQ(reply.payload->secrets.size(), 2U);
    EXPECT_TRUE(reply.payload->secrets[0].reference.find("/password?folder=") != std::string::npos);
    EXPECT_EQ(reply.payload->secrets[1].envName, "DB_USER");
    EXPECT_TRUE(reply.payload->secrets[1].reference.find("/username?folder=") != std::string::npos);
    // Both halves were saved together, and the helper joins them with a colon.
    EXPECT_EQ(secretOf(workspaces_.records().at(0).bindings.at(0).itemID), "admin:hunter2");
    EXPECT_EQ(grants_.saved.at(0).resourceScope.items()->size(), 1U);
}

TEST_F(TemporarySecretRequestsTest, BindsIntoTheProjectsWorkspaceFolder) {
    // The folder is written with stray slashes on purpose; the reply has to give it as
    // "Projects/app".
    writeWorkspaceFile(R"({"schemaVersion":2,"workspace":{"quorvelFolder":"/Projects//app/"}})");
    Json payload = body({"STAGING_KEY", "PROD_KEY"});
    payload["bindsToWorkspace"] = true;
    // The blanks around the name are trimmed before it is shown on the sheet or compared with
    // tags.
    payload["workspaceEnvironment"] = " staging ";
    sheet_.answer = [](const auto&) {
        // "STAGING" fits the selected environment without regard to case, but "prod" does not, so
        // the project would never load PROD_KEY.
        return chosen({{"STAGING_KEY", newValue("s", {"STAGING"})}, {"PROD_KEY", newValue("p", {"prod"})}});
    };
    EXPECT_EQ(send(payload).message(), "The workspace would skip PROD_KEY under its selected environment.");
    // The whole answer is refused: STAGING_KEY was acceptable by itself and is still not kept.
    EXPECT_TRUE(repository_->apiKeys().empty());

    sheet_.answer = [](const auto&) {
        // "All" fits whichever environment is selected, so the same request now passes.
        return chosen({{"STAGING_KEY", newValue("s", {"STAGING"})}, {"PROD_KEY", newValue("p", {"All"})}});
    };
    const auto reply = send(payload);
    ASSERT_TRUE(reply.payload) << reply.message();
    const auto shown = sheet_.shownRequests().back();
    EXPECT_TRUE(shown.savesToWorkspace);
    EXPECT_EQ(shown.workspaceEnvironment, "staging");
    EXPECT_TRUE(shown.workspaceFiltersEnvironments);
    EXPECT_EQ(reply.payload->vaultFolder, "Projects/app");
    // Values bound to the project's own workspace need no temporary one, so the reply has no
    // workspace id and no record is made.
    EXPECT_FALSE(reply.payload->temporaryWorkspaceID);
    EXPECT_TRUE(workspaces_.records().empty());
    ASSERT_EQ(repository_->apiKeys().size(), 2U);
    EXPECT_FALSE(repository_->apiKeys()[0].expiresAt) << "workspace values stay";
}

// The project's file belongs to the agent: whatever it put there, the
// request is answered, never through a link, and never by waiting.
TEST_F(TemporarySecretRequestsTest, TheProjectFileIsReadWithoutFollowingOrWaiting) {
    // The content would be accepted in an ordinary file. The refusals below are therefore due to
    // the kind or size of the file.
    const std::string valid = R"({"workspace":{"quorvelFolder":"Projects/app"}})";
    const fs::path elsewhere = home_ / "elsewhere.json";
    std::ofstream(elsewhere) << valid;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to a file elsewhere", [&](const fs::path& file) { fs::create_symlink(elsewhere, file); }},
        {"larger than a project file can be",
         [&](const fs::path& file) {
             // Still well-formed, but padded with 2 << 20 characters, that is 2,097,152, so the
             // size is its only fault.
             std::ofstream(file) << R"({"workspace":{"quorvelFolder":"Projects/app"},"pad":")"
                                 << std::string(2 << 20, 'x') << "\"}";
         }},
    };
    const fs::path file = project_ / ".quorvel" / "workspace.json";
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(project_ / ".quorvel");
        fs::create_directories(project_ / ".quorvel");
        each.plant(file);
        Json payload = body({"STRIPE_KEY"});
        payload["bindsToWorkspace"] = true;
        const auto answer = start(payload);
        // Measured in real time, because the fixture's clock moves only when a test advances it
        // and could not reveal a request that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!*answer && std::chrono::steady_clock::now() < deadline) {
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!*answer) {
            // A reader stuck in open() of the FIFO gets a writer, and goes.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the request still waits on the project's file";
            if (writer >= 0) {
                ::close(writer);
            }
        }
        // Also reached after a recorded failure, so that no request is still running when the next
        // case replaces the file.
        const auto reply = finish(answer);
        EXPECT_EQ(reply.message(), TemporarySecretRequestPayload::unusableWorkspaceMessage);
    }
    // A file that cannot be used is found out before the person is bothered.
    EXPECT_TRUE(sheet_.shownRequests().empty());
}

// What changes while the sheet is open is seen once it answers: the answer
// is refused, and nothing it would have made stays.
TEST_F(TemporarySecretRequestsTest, ChangesWhileTheSheetIsOpenRefuseTheAnswer) {
    struct Case {
        std::string name;
        bool bindsToWorkspace;
        // Runs on the test's thread while the sheet is held open, after the request has passed its
        // first checks.
        std::function<void(TemporarySecretRequestsTest&, const platform::Uuid& picked)> change;
        std::string_view message;
    };
    // The cases touch what was already looked at once: the offered item, the project's file, the
    // workspace's life (25 hours gone against 24) and the records file. Each has to be looked at
    // again before the answer is used.
    const std::vector<Case> cases = {
        {"picked item closed to the command line", false,
         [](auto& test, const platform::Uuid& picked) {
             for (auto item : test.vault().apiKeys()) {
                 if (item.id() == picked) {
                     // Loads the full item and changes one flag, so the update leaves its other
                     // contents as they were.
                     auto full = test.vault().apiKey(item);
                     full.common.isCliEnabled = false;
                     test.vault().updateAPIKey(full);
                 }
             }
         },
         Requests::noLongerAvailableMessage},
        {"workspace file changed", true,
         [](auto& test, const platform::Uuid&) {
             test.writeWorkspaceFile(R"({"workspace":{"quorvelFolder":"Projects/other"}})");
         },
         Requests::workspaceChangedMessage},
        {"temporary workspace expired", false,
         [](auto& test, const platform::Uuid&) { test.clock().advance(std::chrono::hours(25)); },
         Requests::expiredDuringPromptMessage},
        {"temporary records unwritable", false,
         [](auto& test, const platform::Uuid&) { std::ofstream(test.workspacesFile_) << "not json"; },
         Requests::recordFailurePrefix},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Both files go, so that neither a binding nor a damaged or expired record reaches the
        // next case.
        fs::remove_all(project_ / ".quorvel");
        fs::remove(workspacesFile_);
        for (const auto& item : repository_->apiKeys()) {
            repository_->deleteAPIKey(item.id());
        }
        const auto picked = plantKey("Shared token");
        if (each.bindsToWorkspace) {
            writeWorkspaceFile(R"({"workspace":{"quorvelFolder":"Projects/app"}})");
        }
        sheet_.hold = true;
        // Still true from the case before; unless reset, the sheet would answer before the change
        // could be made.
        sheet_.released = false;
        sheet_.answer = [&](const auto&) {
            return chosen({{"NEW_KEY", newValue("typed")}, {"SHARED_TOKEN", {Choice::Existing{picked}}}});
        };
        Json payload = body({"NEW_KEY", "SHARED_TOKEN"});
        if (each.bindsToWorkspace) {
            payload["bindsToWorkspace"] = true;
        }
        // The sheet keeps the requests of all cases, so a new one shows as a growing count and not
        // as a list that is no longer empty.
        const auto shownBefore = sheet_.shownRequests().size();
        const auto answer = start(payload);
        while (sheet_.shownRequests().size() == shownBefore) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        each.change(*this, picked);
        // Released only after the change is complete, otherwise the answer could be handled before
        // there is anything to notice.
        sheet_.released = true;
        const auto reply = finish(answer);
        ASSERT_TRUE(reply.error);
        // A picked item that has become unavailable makes the request itself invalid. The other
        // changes are reported as a state of the app.
        EXPECT_EQ(reply.error->code, each.message == Requests::noLongerAvailableMessage
                                         ? BridgeErrorCode::invalidRequest
                                         : BridgeErrorCode::appUnavailable);
        EXPECT_TRUE(reply.message().starts_with(each.message)) << reply.message();
        // Reloaded from storage, so the check covers what was kept and not just the list in
        // memory.
        repository_->reload();
        ASSERT_EQ(repository_->apiKeys().size(), 1U) << "the value typed for NEW_KEY is deleted again";
        EXPECT_EQ(repository_->apiKeys()[0].id(), picked);
        // Moves beyond the fifteen seconds for which a decline counts, so no case can be refused
        // on account of the one before.
        clock_.advance(std::chrono::seconds(20));
    }
}

TEST_F(TemporarySecretRequestsTest, ARecordWithAnotherFolderIsReplacedAndLeftAlone) {
    auto tampered = TemporaryWorkspaceRecord::makeNew(project_.string(), "claude", clock_.now(),
                                                      platform::Uuid::random());
    // The record is regular except for its folder, which now names an ordinary one holding items
    // of its own.
    tampered.vaultFolder = "Work";
    workspaces_.upsertRecord(tampered);
    const auto kept = plantKey("Kept", "Work");
    sheet_.answer = [](const auto&) { return chosen({{"STRIPE_KEY", newValue("sk")}}); };
    const auto reply = send(body({"STRIPE_KEY"}));
    ASSERT_TRUE(reply.payload) << reply.message();
    const auto records = workspaces_.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_NE(records[0].id, tampered.id);
    // A record's folder has to be the one computed from its root and id. "Work" is not, which
    // gives the altered record away.
    EXPECT_EQ(records[0].vaultFolder,
              TemporaryWorkspacePolicy::vaultFolder(records[0].repoRoot, records[0].id));
    EXPECT_TRUE(secretOf(kept)) << "nothing of the folder the record named is touched";
}

TEST_F(TemporarySecretRequestsTest, AGrantThatCannotBeSavedRefusesTheAnswer) {
    class Failing final : public NoAgentJITGrants {
    public:
        // Reports no grant to widen, so the handler has to create one and runs into the failing
        // save.
        std::vector<AgentJITGrant> grants() override { return {}; }
        void save(const AgentJITGrant&) override { throw AgentJITGrantStoreError::corruptedStore(); }
    } failing;
    Requests refusing{
        context(failing, auditing(), anyAgent_),
        {.workspaces = workspaces_,
         .prompt = &sheet_,
         .callerFingerprint = [](const BridgeRequest& request,
                                 const auto&) { return std::optional(fingerprintOf(request)); },
         .callerWorkingDirectory = [this](std::int32_t) { return std::optional(workingDirectory_); },
         .homeDirectory = home_,
         .grantsChanged = {}}};
    sheet_.answer = [](const auto&) { return chosen({{"STRIPE_KEY", newValue("sk")}}); };
    auto answer = std::make_shared<std::optional<AccessAnswer>>();
    refusing.handle(request(body({"STRIPE_KEY"})), caller_,
                    [answer](AccessAnswer outcome) { *answer = std::move(outcome); });
    const auto reply = finish(answer);
    // The store's own explanation follows the fixed prefix, so the agent learns the reason.
    EXPECT_EQ(reply.message(),
              std::string(Requests::recordFailurePrefix) + "The JIT grant store is corrupted.");
    // The value was typed and approved, but without a grant the agent could not use it: item and
    // workspace record are taken back, and no approval is audited.
    EXPECT_TRUE(repository_->apiKeys().empty());
    EXPECT_TRUE(workspaces_.records().empty());
    EXPECT_TRUE(audit_.empty());
}

// In a workspace, the agent's grant on the items the project already binds
// is the one a new value joins.
TEST_F(TemporarySecretRequestsTest, AWorkspaceRequestWidensTheGrantOnTheWorkspacesItems) {
    const auto bound = plantKey("Billing", "Projects/app");
    // Spells the kind "apikey" while the grant below says "api-key". Both have to lead to the same
    // item, or the held grant would not be found.
    writeWorkspaceFile(R"({"workspace":{"quorvelFolder":"Projects/app"},"envBindings":[)"
                       R"({"name":"BILLING","reference":"quorvel://apikey/)" +
                       bound.uppercaseString() + R"(/key?folder=Projects/app"}]})");
    // Lasts ten minutes and not the usual thirty, so an expiry that was renewed while widening
    // would show.
    const auto held = AgentJITGrant::make(
        {.id = platform::Uuid::random(),
         .agentName = "claude",
         .callerFingerprint = fingerprintOf(request(body({"X"}))),
         .resourceScope = AgentJITResourceScope{AgentJITResourceScope::Items{{"api-key", bound}}},
         .capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
         .createdAt = clock_.now(),
         .expiresAt = clock_.now() + std::chrono::minutes(10),
         .approvedBy = "mac-panel"});
    grants_.saved = {held};
    Json payload = body({"STRIPE_KEY"});
    payload["bindsToWorkspace"] = true;
    sheet_.answer = [](const auto&) { return chosen({{"STRIPE_KEY", newValue("sk")}}); };
    const auto reply = send(payload);
    ASSERT_TRUE(reply.payload) << reply.message();
    EXPECT_EQ(reply.payload->grantID, held.id);
    ASSERT_EQ(grants_.saved.size(), 1U);
    // The item bound by the project plus the new one, under the old id and with the old expiry.
    EXPECT_EQ(grants_.saved[0].resourceScope.items()->size(), 2U);
    EXPECT_EQ(grants_.saved[0].expiresAt, held.expiresAt);
}

// A reference leads to an item only by its UUID, in either case of letters, with both spellings of
// the key kind and whatever follows the id. An item name, a scheme written differently or a
// missing kind leads to none.
TEST(TemporarySecretWorkspaceFileTests, ReferencesNameTheirItems) {
    const auto id = platform::Uuid::random();
    const auto text = id.uppercaseString();
    struct Case {
        std::string reference;
        // No value means that the text names no item by id.
        std::optional<AgentJITItemIdentity> identity;
    };
    const std::vector<Case> cases = {
        {"quorvel://api-key/" + text + "/key?folder=Projects/app", AgentJITItemIdentity("api-key", id)},
        {"quorvel://apikey/" + text, AgentJITItemIdentity("api-key", id)},
        {"quorvel://password/" + platform::text::lowercased(text) + "/username",
         AgentJITItemIdentity("password", id)},
        {"quorvel://api-key/Billing/key", std::nullopt},
        {"Quorvel://api-key/" + text + "/key", std::nullopt},
        {"https://api-key/" + text, std::nullopt},
        {"quorvel:///" + text, std::nullopt},
        {"not a reference", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Requests::itemIdentity(each.reference), each.identity) << each.reference;
    }

    const fs::path root = platform::paths::temporaryDirectory() / "bindings";
    fs::create_directories(root / ".quorvel");
    const auto write = [&](const std::string& document) {
        std::ofstream(root / ".quorvel" / "workspace.json", std::ios::trunc) << document;
    };
    // The middle binding refers to a note by name and is skipped, while the two equal references
    // around it both stay.
    write(R"({"envBindings":[{"reference":"quorvel://api-key/)" + text +
          R"(/key"},{"reference":"quorvel://note/Billing"},{"reference":"quorvel://api-key/)" + text +
          R"(/key"}]})");
    EXPECT_EQ(Requests::workspaceBindingIdentities(root.string()),
              (std::vector{AgentJITItemIdentity("api-key", id), AgentJITItemIdentity("api-key", id)}))
        << "duplicates stay, names are skipped";
    // Cut-off JSON, a binding without a reference, bindings that are no list, and no bindings at
    // all: each gives an empty list instead of an exception.
    for (const std::string broken :
         {"{", R"({"envBindings":[{"name":"X"}]})", R"({"envBindings":5})", "{}"}) {
        write(broken);
        EXPECT_TRUE(Requests::workspaceBindingIdentities(root.string()).empty()) << broken;
    }
}

// The command-line tool itself, over the bridge's socket.
class TemporarySecretsThroughTheBridge : public TemporarySecretRequestsTest {
protected:
    // Started afresh for each test, and checked to be listening before a tool is run against it.
    void SetUp() override {
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{tool_.string(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    // Stops the listener while the bridge and the handlers it calls still exist.
    void TearDown() override { manager_.reset(); }

    // The tool runs on a second thread because its request needs the main executor, which this
    // thread serves meanwhile. Waiting for the process here would leave both sides stuck.
    platform::ProcessResult tool(std::vector<std::string> arguments) {
        // Captures by reference, which holds because the result is awaited before this function
        // returns.
        auto result = std::async(std::launch::async, [&] {
            std::error_code error;
            auto finished = platform::runProcess({.executable = tool_,
                                                  .arguments = std::move(arguments),
                                                  .environment = personsEnvironment(),
                                                  .workingDirectory = project_ / "src"},
                                                 {}, error);
            return finished.value_or(platform::ProcessResult{});
        });
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        return result.get();
    }

    // Taken from the build tree, so the tool has to be built before these tests run.
    const fs::path tool_ = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    FakeSessions sessions_;
    FakeAuditRecording bridgeAudit_;
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared"};
    // Shares the repository, the clock and the main executor with `requests_`, so both handlers
    // work on one vault.
    ItemMethodRequests writes_{standIns_.context({.clock = &clock_,
                                                  .sharedDefaults = &shared_,
                                                  .repository = &*repository_,
                                                  .mainExecutor = &executor_}),
                               testing::plainWrites()};
    testing::WiredBridge bridge_{testing::toolOnCurrentConnectionParts(sessions_, shared_, bridgeAudit_),
                                 [this](BridgeRequestHandlers& handlers) {
                                     addItemMethodHandlers(handlers, writes_);
                                     addTemporarySecretHandler(handlers, writes_, requests_);
                                 }};
    // Declared last, since it is built from the runtime, the bridge and the process helpers above.
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(TemporarySecretsThroughTheBridge, TheAgentGetsAReferenceAndNeverTheValue) {
    // A text that appears nowhere else, so finding it in the output could only mean that the value
    // leaked.
    const std::string typed = "sk_live_never_printed";
    sheet_.answer = [&](const auto&) { return chosen({{"STRIPE_KEY", newValue(typed)}}); };
    const auto run = tool({"request", "STRIPE_KEY", "--purpose", "Run the payment tests"});
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find("STRIPE_KEY"), std::string::npos);
    EXPECT_NE(run.standardOutput.find("quorvel://api-key/"), std::string::npos) << run.standardOutput;
    // Both streams are searched, as a value in an error message would be exposed just as much.
    EXPECT_EQ((run.standardOutput + run.standardError).find(typed), std::string::npos);
    EXPECT_EQ(sheet_.shownRequests().at(0).repoRoot, (project_ / "src").string())
        << "the tool's working directory";
    // Proves that the value did reach the vault; otherwise its absence from the output would say
    // nothing.
    EXPECT_EQ(secretOf(workspaces_.records().at(0).bindings.at(0).itemID), typed);
}

TEST_F(TemporarySecretsThroughTheBridge, APersonIsSentToQuorvelAdd) {
    // The same command from a caller that is no agent: it has to end with a failure status and the
    // refusal on standard error, with no sheet shown.
    agent_ = false;
    const auto run = tool({"request", "STRIPE_KEY", "--purpose", "Run the payment tests"});
    EXPECT_NE(run.termination.status, 0);
    EXPECT_NE(run.standardError.find(Requests::notAgentMessage), std::string::npos) << run.standardError;
    EXPECT_TRUE(sheet_.shownRequests().empty());
}

} // namespace
} // namespace quorvel
