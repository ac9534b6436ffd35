/*
 * Sends HTTP authority commands through the bridge's listener and checks the replies against what
 * was persisted and logged. A command is encoded as JSON, sent over a connection and its reply
 * decoded, mostly through the blocking helper tell(). Enrolment has to come first, because the
 * later calls carry the principal it returns. An approver played by the test answers the questions
 * and can be held, so that a test can act while an authorization is still waiting. The keychain
 * record, the audit log and the captured stderr are then compared with the replies.
 */
#include "AppRecordsTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Command = MCPHTTPAuthorityCommand;
using Case = MCPManagementError::Case;

// The fixture's secret source returns this for whichever item is asked, so it should come out in a
// lease header and in neither the stored record nor stderr.
constexpr std::string_view liveSecret = "ghp-live-secret";

// Answers approvals as the test says; while held, an approval waits until
// the test lets it go.
class HeldApprover final : public BridgeApproving {
public:
    using BridgeApproving::approve;
    // The question is recorded and announced before the wait, so a test that holds the approver
    // can still see that it was asked. Waiting gives up the mutex, which lets prompts(), release()
    // and further approvals run meanwhile. The outcome is approval in every case, so a refusal
    // seen by these tests comes from the authority and not from here.
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel,
                                     const std::optional<std::string>&) override {
        std::unique_lock lock(mutex_);
        prompts_.push_back(prompt);
        commands_.push_back(command);
        itemLabels_.push_back(itemLabel);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }

    // Applies to approvals that reach the wait afterwards; one that is already past it is not
    // called back.
    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Wakes all held approvals at once, as they share one condition. With nothing held it changes
    // nothing, so TearDown can call it after every test.
    void release() {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits for the `count`th question.
    bool waitForPrompts(std::size_t count) {
        // `count` is the total since the approver was made, not the number of new questions: a
        // test that has already had one approval waits for 2. False means that the time limit
        // passed first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return prompts_.size() >= count; });
    }
    std::vector<std::string> prompts() {
        const std::lock_guard lock(mutex_);
        return prompts_;
    }
    std::vector<BridgeRequestType> commands() {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // Guards every field below, since a held approval sits on another thread than the test that
    // reads them.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::vector<std::string> prompts_;
    std::vector<BridgeRequestType> commands_;
    std::vector<std::optional<std::string>> itemLabels_;
};

// Feeds `input` to the program and gives back its output untrimmed. A program that is not found,
// cannot be started or ends unsuccessfully yields nullopt in each case, so the caller cannot tell
// these apart.
std::optional<std::string> run(const std::string& program, std::vector<std::string> arguments,
                               std::string input) {
    const auto executable = platform::findExecutable(program);
    if (!executable) {
        return std::nullopt;
    }
    std::error_code error;
    platform::ProcessRunOptions options;
    options.input = std::move(input);
    const auto result = platform::runProcess({*executable, std::move(arguments)}, options, error);
    if (!result || !result->termination.succeeded()) {
        return std::nullopt;
    }
    return result->standardOutput;
}

// The app's commands through the real listener and handler to the
// authority it builds, over a keychain, an audit log and a workspace file
// of this test's own, with the vault resolver played by the test.
class MCPHTTPAuthorityThroughTheBridge : public AppRecordsFixture {
protected:
    // The base class is constructed before keychain_ and approver_, so only their addresses can be
    // handed over here; nothing may use them until this constructor is done.
    MCPHTTPAuthorityThroughTheBridge()
        : AppRecordsFixture("mcp-http-authority-audit",
                            MCPHTTPAuthoritySources{
                                .keychain = &keychain_,
                                .lockFolder = folder() / "locks",
                                .approver = &approver_,
                                .mcpDefaults = &defaults_,
                                .items = resolvedItems,
                                .secret = [](const MCPHTTPResolvedItem&) { return std::string(liveSecret); },
                            }) {}

    // The folder's name is the same on every run, so whatever an interrupted run left there,
    // stored keychain items included, is wiped before the workspace is written.
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(workspace_ / ".quorvel");
        std::ofstream(workspace_ / ".quorvel" / "workspace.json")
            << R"({"schemaVersion":3,"workspace":{"name":"Demo","quorvelFolder":"Demo"},"mcpUpstreams":[)"
            << R"({"name":"github","transport":"http","url":"http://127.0.0.1:9100/mcp",)"
            << R"("tools":{"allow":["issues"]},"credentialHeaders":[{"headerName":"Authorization",)"
            << R"("reference":"quorvel://api-key/GitHub","format":"bearer"}]}]})";
        AppRecordsFixture::SetUp();
        // The check is negated because a truthy result is taken to mean that the setting was not
        // stored.
        ASSERT_FALSE(MCPAccessSettings::setEnabled(true, defaults_));
        setCaller(appCaller());
        app_ = connect();
    }

    // The approver is released first: after a failed ASSERT an approval may still be held, and the
    // bridge could not finish that call while it is being taken down. The folder goes last, as the
    // locks and the keychain in it may be in use until the base class has stopped.
    void TearDown() override {
        approver_.release();
        app_.reset();
        AppRecordsFixture::TearDown();
        fs::remove_all(root_);
    }

    static CallerIdentity appCaller() {
        CallerIdentity caller;
        caller.pid = 4321;
        caller.processName = "Quorvel";
        caller.bundleIdentifier = "app.quorvel";
        return caller;
    }

    // Plays the vault without looking at the reference: each header gets an item with the same
    // fixed id. The label is "GitHub token" while the reference names GitHub, so the prompt
    // checked later shows that its text comes from the resolved item.
    static std::vector<MCPHTTPResolvedItem>
    resolvedItems(const std::vector<MCPUpstreamCredentialHeader>& headers) {
        std::vector<MCPHTTPResolvedItem> items;
        for (const auto& header : headers) {
            items.push_back({header, *platform::Uuid::parse("11111111-1111-4111-8111-111111111111"),
                             "api-key", "value", "GitHub token", "7"});
        }
        return items;
    }

    // Authenticate carries the token, so the encoded command is held as SecretBytes rather than as
    // a plain string.
    static platform::SecretBytes encoded(const Command& command) {
        return platform::SecretBytes(json::dump(encodeMCPHTTPAuthorityCommand(command)));
    }

    // Covers the transport only; a refusal by the authority arrives as the reply's own failure
    // field. A reply without data is reported and turned into an empty one, so that callers fail
    // on the field they check instead of dereferencing nothing.
    static MCPHTTPAuthorityReply decoded(const platform::XPCResult& result) {
        EXPECT_FALSE(result.error);
        if (!result.data) {
            ADD_FAILURE() << "no reply data";
            return {};
        }
        // Dates travel as seconds since 2001-01-01, never as text.
        const Json reply = json::parse(result.data->view());
        if (reply.contains("lease")) {
            EXPECT_TRUE(reply.at("lease").at("grant").at("expiresAt").is_number());
        }
        return decodeMCPHTTPAuthorityReply(reply);
    }

    // Blocks until the reply is in, so it cannot send a command whose approval the same test is
    // holding. Those go through app_->call with a promise.
    MCPHTTPAuthorityReply tell(Command::Value command) {
        return decoded(callAndWait(*app_, "mcpHTTPAuthority::", encoded({std::move(command)})));
    }

    MCPServerIdentity identity() const {
        return {MCPWorkspaceStore::resolvedRoot(workspace_).string(), "github"};
    }
    // The client named here is what the prompt shows as Claude and the audit records as claude.
    MCPHTTPAssociationBinding binding() const {
        return {MCPWorkspaceStore::serverID(identity()), identity(), MCPClientConfigSource::claude};
    }
    // The revision is read from the workspace file at each call, so it fits the definition on disk
    // at that moment. The session ID is fixed, so two calls for one principal describe the same
    // admission and end up with the same grant.
    Command::Authorize authorization(const MCPHTTPPrincipal& principal) const {
        Command::Authorize call;
        call.principal = principal;
        call.sessionID = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
        call.revision = MCPWorkspaceStore::definition(identity().workspacePath, "github").revision;
        call.tool = "issues";
        return call;
    }

    // Enrolment takes two commands: the first returns a ticket with the token, the second turns
    // the ticket's id into a principal. Without a ticket the commit is still sent, with a default
    // id, so that the trouble shows as failed expectations and not as access to an empty optional.
    MCPHTTPPrincipal enrol(std::string& token) {
        const auto ticket = tell(Command::PrepareEnrollment{binding()}).enrollment;
        EXPECT_TRUE(ticket);
        token = ticket ? ticket->token : std::string();
        const auto committed = tell(Command::CommitEnrollment{ticket ? ticket->id : platform::Uuid{}});
        EXPECT_TRUE(committed.principal);
        return committed.principal.value_or(MCPHTTPPrincipal{});
    }

    // The keychain item, decrypted.
    std::string storedRecord() {
        // Reads past the authority straight from the keychain, so a test sees what was persisted
        // and not what a reply claims.
        platform::KeychainItem item;
        EXPECT_EQ(keychain_.copyMatching(MCPHTTPAuthorityBlob::query(), item), platform::errSecSuccess);
        return std::string(item.data.view());
    }

    // Also where the authority's lock file goes, named before the fixture's
    // members exist.
    static fs::path folder() { return platform::paths::temporaryDirectory() / "mcp-http-through-the-bridge"; }
    // Members are initialised in the order of declaration, and both the workspace path and the
    // keychain path are built from root_, so it has to stay first.
    fs::path root_ = folder();
    fs::path workspace_ = root_ / "cloned-repository";
    platform::Keychain keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(root_ / "keychain"),
                                 platform::systemClock()};
    HeldApprover approver_;
    std::shared_ptr<platform::XPCConnection> app_;
};

TEST_F(MCPHTTPAuthorityThroughTheBridge, AnEnrolledClientIsAskedForOnceAndGetsItsLease) {
    // What the bridge logs meanwhile, to show no token or secret is in it.
    ::testing::internal::CaptureStderr();
    std::string token;
    const MCPHTTPPrincipal principal = enrol(token);
    ASSERT_EQ(token.size(), 44u);

    // The record holds the token's SHA-256 as openssl computes it, never the
    // token.
    const std::string record = storedRecord();
    EXPECT_EQ(record.find(token), std::string::npos);
    const auto binary = run("openssl", {"dgst", "-sha256", "-binary"}, token);
    // Skipping leaves the test at once, so the capture is ended first: GoogleTest allows one
    // stderr capture at a time, and the next one would abort.
    if (!binary) {
        (void)::testing::internal::GetCapturedStderr();
        GTEST_SKIP() << "openssl and base64 are needed to check the digest";
    }
    const auto digest = run("base64", {}, *binary);
    ASSERT_TRUE(digest);
    // base64 ends its output with a newline, which is cut off here. A 32-byte digest encodes to 44
    // characters, so it fits on that first line.
    EXPECT_EQ(json::parse(record).at("associations")[0].at("digest"), digest->substr(0, digest->find('\n')));

    EXPECT_EQ(tell(Command::Authenticate{principal.binding.serverID, token}).principal, principal);
    std::string wrongToken = token;
    // Changes one character to one that is sure to differ: 'A' becomes 'B' and anything else
    // becomes 'A'. The length stays the same, so the refusal cannot rest on that.
    wrongToken[0] = wrongToken[0] == 'A' ? 'B' : 'A';
    // The second pair presents the valid token for the same server name in another workspace,
    // which shows that a token counts only for the server it was enrolled for.
    for (const auto& [serverID, presented] : std::vector<std::pair<std::string, std::string>>{
             {principal.binding.serverID, wrongToken}, {mcpStableID("/elsewhere", "github"), token}}) {
        const auto refused = tell(Command::Authenticate{serverID, presented});
        EXPECT_FALSE(refused.valid);
        EXPECT_EQ(refused.failure, MCPManagementError(Case::denied));
        EXPECT_FALSE(refused.principal);
    }

    const auto first = tell(authorization(principal));
    ASSERT_TRUE(first.lease) << (first.failure ? first.failure->rawValue() : "");
    // The workspace file asks for the bearer format, which puts "Bearer " before the bare secret.
    EXPECT_EQ(first.lease->headers.at("Authorization"), "Bearer " + std::string(liveSecret));
    // Principal, session, revision and tool are the same as before, so the stored grant answers:
    // the id is equal and the approver has still seen one prompt.
    const auto second = tell(authorization(principal));
    ASSERT_TRUE(second.lease);
    EXPECT_EQ(second.lease->grant.id, first.lease->grant.id);

    const auto prompts = approver_.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              "Allow Claude to use local MCP github?\nTool: issues\nEndpoint: http://127.0.0.1:9100/mcp\n"
              "Credentials: api-key: GitHub token\n"
              "Approval covers this endpoint, not a verified server executable.");
    EXPECT_EQ(approver_.commands(), std::vector<BridgeRequestType>{BridgeRequestType::agentJITPreflight});

    // Since the first look the record has gained a grant and the secret has been put into two
    // leases, so both strings are searched for again.
    const std::string after = storedRecord();
    EXPECT_EQ(after.find(token), std::string::npos);
    EXPECT_EQ(after.find(liveSecret), std::string::npos);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find(token), std::string::npos);
    EXPECT_EQ(logged.find(liveSecret), std::string::npos);

    // The grant was recorded when stored and at each of its two leases.
    const auto audited = records();
    ASSERT_EQ(audited.size(), 3u);
    for (const BridgeAuditRecord& admission : audited) {
        EXPECT_EQ(admission.command, BridgeRequestType::agentJITPreflight);
        EXPECT_EQ(admission.approvedBy, "native-http-admission");
        EXPECT_EQ(admission.requestedCommand, "mcp-http-admission");
        // The grant is named twice, as upper-case text in itemId and as an identifier in
        // agentJITGrantID.
        EXPECT_EQ(admission.itemId, first.lease->grant.id.uppercaseString());
        EXPECT_EQ(admission.agentJITGrantID, first.lease->grant.id);
        ASSERT_TRUE(admission.agentRuntimeContext);
        EXPECT_EQ(admission.agentRuntimeContext->agentType(), "quorvel-mcp");
        EXPECT_EQ(admission.agentRuntimeContext->agentID(), "http:github");
        EXPECT_EQ(admission.agentRuntimeContext->platform(), "claude");
    }
}

// An approval that arrives after its binding is gone must not yield a lease. The order is forced:
// the question is asked and held, the revocation completes on a second connection, and only then
// is the approval let through.
TEST_F(MCPHTTPAuthorityThroughTheBridge, RevokingTheBindingWhileTheUserDecidesDeniesTheCall) {
    std::string token;
    const MCPHTTPPrincipal principal = enrol(token);
    approver_.hold();
    // Shared with the callback because a failed ASSERT may leave the test body before the reply
    // comes; a promise on the stack would be gone by then.
    auto waiting = std::make_shared<std::promise<platform::XPCResult>>();
    auto answer = waiting->get_future();
    app_->call("mcpHTTPAuthority::", encoded({authorization(principal)}),
               [waiting](platform::XPCResult result) { waiting->set_value(std::move(result)); });
    // The question must be out before the revocation is sent. Otherwise the revocation might come
    // first, and the call would be refused without showing what happens after an approval.
    ASSERT_TRUE(approver_.waitForPrompts(1));

    auto manager = connect();
    const auto revoked =
        decoded(callAndWait(*manager, "mcpHTTPAuthority::", encoded({Command::RevokeBinding{binding()}})));
    EXPECT_TRUE(revoked.valid);
    EXPECT_FALSE(revoked.failure);
    approver_.release();

    const auto refused = decoded(await(answer));
    // The approver said yes, so this refusal shows that the binding is looked at again after the
    // answer.
    EXPECT_EQ(refused.failure, MCPManagementError(Case::denied));
    EXPECT_FALSE(refused.lease);
    const auto snapshot = tell(Command::Snapshot{});
    ASSERT_TRUE(snapshot.grants);
    // The approved call left no grant behind, and the token fails as well, since it belonged to
    // the revoked binding.
    EXPECT_TRUE(snapshot.grants->empty());
    EXPECT_EQ(tell(Command::Authenticate{principal.binding.serverID, token}).failure,
              MCPManagementError(Case::denied));
}

// While one admission waits for the user, the other commands of a proxied
// call, sent over the same connection, are answered.
TEST_F(MCPHTTPAuthorityThroughTheBridge, AnApprovalStillWaitingHoldsUpNoOtherCommandOfItsConnection) {
    std::string token;
    const MCPHTTPPrincipal principal = enrol(token);
    const Command::Authorize admitted = authorization(principal);
    // Taken before the approver is held, so there is a grant that Validate and AuthorizeExisting
    // can use while the next question is open.
    const auto lease = tell(admitted).lease;
    ASSERT_TRUE(lease);

    approver_.hold();
    Command::Authorize asking = admitted;
    // The grant above belongs to another session, so this call has to ask. It is the second
    // question, hence the wait for 2 below.
    asking.sessionID = "7F9619FF-8B86-4D11-B42D-00C04FC964FF";
    auto waiting = std::make_shared<std::promise<platform::XPCResult>>();
    auto answer = waiting->get_future();
    app_->call("mcpHTTPAuthority::", encoded({asking}),
               [waiting](platform::XPCResult result) { waiting->set_value(std::move(result)); });
    ASSERT_TRUE(approver_.waitForPrompts(2));

    // tell() uses app_, the connection with the unanswered call. Were its commands handled
    // strictly one after another, none of these replies could come before the release.
    EXPECT_EQ(tell(Command::Authenticate{principal.binding.serverID, token}).principal, principal);
    EXPECT_TRUE(
        tell(Command::Validate{lease->grant.id, principal, admitted.sessionID, admitted.revision}).valid);
    Command::AuthorizeExisting existing;
    // Both commands share the ToolCall part; assigning through it copies the admitted call's
    // fields into the other command.
    static_cast<Command::ToolCall&>(existing) = admitted;
    const auto again = tell(existing).lease;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->grant.id, lease->grant.id);
    // A wait of zero only looks. Timeout means that the held call is still open, so the replies
    // above really overtook it.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    approver_.release();
    const auto asked = decoded(await(answer));
    ASSERT_TRUE(asked.lease);
    EXPECT_NE(asked.lease->grant.id, lease->grant.id);
}

TEST_F(MCPHTTPAuthorityThroughTheBridge, LifecycleEventsWaitInTheRecordUntilTheAuditLogTakesThem) {
    std::string token;
    const MCPHTTPPrincipal principal = enrol(token);
    const auto lease = tell(authorization(principal)).lease;
    ASSERT_TRUE(lease);

    // The log cannot be written: its path is taken by a folder (permissions
    // alone would not stop a test that runs as root).
    const fs::path log = logFile();
    // The log is moved aside and not deleted, so its earlier records are back in place when it is
    // verified at the end.
    const fs::path aside = root_ / "log-aside";
    fs::rename(log, aside);
    fs::create_directory(log);

    // The revocation takes effect although the reply says unavailable: the grant has left the
    // record and the event is parked in pendingAudit. This failure therefore does not mean that
    // the grant is still there.
    const auto revoked = tell(Command::Revoke{lease->grant.id});
    EXPECT_EQ(revoked.failure, MCPManagementError(Case::unavailable));
    const Json stored = json::parse(storedRecord());
    EXPECT_TRUE(stored.at("grants").empty());
    ASSERT_EQ(stored.at("pendingAudit").size(), 1u);
    EXPECT_EQ(stored.at("pendingAudit")[0].at("reason"), "revoked");
    EXPECT_TRUE(stored.at("pendingAudit")[0].at("recordedAt").is_number());
    // Even a command that only asks for state fails as long as the parked event cannot be
    // delivered.
    EXPECT_EQ(tell(Command::Snapshot{}).failure, MCPManagementError(Case::unavailable));

    // Removes the folder only if it is empty and throws otherwise; the name has to be free before
    // the log is moved back.
    fs::remove(log);
    fs::rename(aside, log);
    // Does more than read: once the log can be written, this call also delivers the parked event,
    // after which the pendingAudit key is gone from the record altogether.
    const auto snapshot = tell(Command::Snapshot{});
    ASSERT_TRUE(snapshot.history) << (snapshot.failure ? snapshot.failure->rawValue() : "");
    ASSERT_EQ(snapshot.history->size(), 1u);
    EXPECT_TRUE(snapshot.history->back().revokedAt);
    EXPECT_FALSE(json::parse(storedRecord()).contains("pendingAudit"));

    const auto audited = records();
    ASSERT_FALSE(audited.empty());
    const BridgeAuditRecord& ended = audited.back();
    EXPECT_EQ(ended.requestedCommand, "mcp-http-grant-lifecycle");
    EXPECT_EQ(ended.command, BridgeRequestType::mcpProxyActivity);
    // Lifecycle records use the shared fields differently from admissions: approvedBy holds the
    // reason, and itemId the server's ID instead of the grant's.
    EXPECT_EQ(ended.approvedBy, "revoked");
    EXPECT_EQ(ended.itemId, principal.binding.serverID);
    EXPECT_EQ(ended.itemName, "github");
    EXPECT_EQ(ended.agentJITGrantID, lease->grant.id);
    // The record bears the time of the revocation, not of its late delivery. It keeps whole
    // seconds, so revokedAt is rounded down first, 12.7 to 12 for example.
    EXPECT_EQ(ended.timestamp, platform::floorToWholeSeconds(*snapshot.history->back().revokedAt));
    ASSERT_TRUE(ended.mcpHTTPGrantEvent);
    EXPECT_EQ(ended.mcpHTTPGrantEvent->client, "claude");
    EXPECT_EQ(ended.mcpHTTPGrantEvent->sessionID, lease->grant.sessionID);

    // The check the command-line tool asks the bridge for.
    EXPECT_EQ(verification(), "The audit log is intact.\n");
}

} // namespace
} // namespace quorvel::testing
