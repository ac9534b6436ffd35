/*
 * Drives the HTTP authority one command at a time and checks the reply, the kind of failure and
 * the record kept in the keychain. The usual path is an enrolment, which yields a principal and a
 * token, then an authorisation, which yields a grant and a lease, then validation or revocation.
 * The fixture supplies the clock, the approval, the secrets and the audit log from plain members.
 * Several authorities, some in forked processes, work over one keychain folder and one lock file.
 * The tests at the end check stored JSON and grant lifetimes without the fixture.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Command = MCPHTTPAuthorityCommand;
using Case = MCPManagementError::Case;
using namespace std::chrono_literals;
using platform::json::Json;

// Authorisation refuses a session id that is no UUID, so these are well formed. They differ in the
// first digit, which is enough to give each its own grant.
const std::string sessionA = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
const std::string sessionB = "7F9619FF-8B86-4D11-B42D-00C04FC964FF";

// The extra text is pasted in before the closing brace, so it has to be empty or begin with a
// comma. Nothing is escaped, so both arguments must already be valid inside JSON.
std::string upstreamJSON(std::string_view name, std::string_view extra) {
    return std::string(R"({"name":")") + std::string(name) +
           R"(","transport":"http","url":"http://127.0.0.1:9100/mcp")" + std::string(extra) + "}";
}

// The HTTP upstreams "docs" (tools "search" allowed, "write" on the
// approve list, no credentials) and "github" (one bearer and one raw
// credential header).
const std::string docsUpstream = upstreamJSON("docs", R"(,"tools":{"allow":["search"],"approve":["write"]})");
const std::string githubUpstream = upstreamJSON(
    "github", R"(,"tools":{"allow":["issues"]},"credentialHeaders":[)"
              R"({"headerName":"Authorization","reference":"quorvel://api-key/GitHub","format":"bearer"},)"
              R"({"headerName":"X-Team","reference":"quorvel://password/Team","format":"raw"}])");

// The members are inputs as well as recordings. The callbacks given to an authority read enabled_,
// approves_, now_ and secrets_ when they are called, so a test changes the surroundings by
// assigning a member between two commands. Authorities made in the same process share these
// members. A forked child works on its own copy of the memory, so what it appends to asked_ or
// delivered_ does not reach the parent.
class MCPHTTPAuthorityTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A run that was cut short can leave its folder behind. Clearing it first keeps an old
        // record or workspace file from being taken for this test's own.
        fs::remove_all(root_);
        fs::create_directories(workspace_);
        writeWorkspace(
            {docsUpstream, githubUpstream, R"({"name":"local","command":"node","args":["server.js"]})"});
        // These match the two credential headers of the github upstream, in the same order. The
        // labels are the keys of secrets_, and the secret callback uses map::at, so a label
        // without an entry throws.
        items_ = {item("Authorization", "quorvel://api-key/GitHub", MCPUpstreamCredentialHeaderFormat::bearer,
                       "GitHub token"),
                  item("X-Team", "quorvel://password/Team", MCPUpstreamCredentialHeaderFormat::raw, "Team")};
        secrets_ = {{"GitHub token", "ghp-secret"}, {"Team", "team-secret"}};
    }

    void TearDown() override {
        // The authority goes first, while the files it works on still exist.
        authority_.reset();
        fs::remove_all(root_);
    }

    static MCPHTTPResolvedItem item(std::string header, std::string reference,
                                    MCPUpstreamCredentialHeaderFormat format, std::string label) {
        // Each item gets a random id and the revision "1". A test raises the revision to make an
        // item look edited while an approval is pending.
        return {{std::move(header), std::move(reference), format},
                platform::Uuid::random(),
                "api-key",
                "value",
                std::move(label),
                "1"};
    }

    void writeWorkspace(const std::vector<std::string>& upstreams) {
        std::string list;
        for (const auto& upstream : upstreams) {
            list += (list.empty() ? "" : ",") + upstream;
        }
        fs::create_directories(workspace_ / ".quorvel");
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before an authority reads it.
        std::ofstream(workspace_ / ".quorvel" / "workspace.json")
            << R"({"schemaVersion":3,"workspace":{"name":"Demo","quorvelFolder":"Demo"},"mcpUpstreams":[)"
            << list << "]}";
    }

    MCPHTTPAuthority& authority() {
        // Made at first use and then kept, so the commands of a test meet an authority that
        // remembers what it read before. Resetting authority_ makes the next command start with
        // one that holds nothing.
        if (!authority_) {
            authority_ = makeAuthority();
        }
        return *authority_;
    }

    // Over `keychain` when given: a forked process opens the store anew.
    std::unique_ptr<MCPHTTPAuthority> makeAuthority(platform::Keychain* keychain = nullptr) {
        MCPHTTPAuthority::Dependencies dependencies;
        dependencies.storage = std::make_unique<MCPHTTPAuthorityBlob>(keychain ? *keychain : keychain_);
        dependencies.lockFile = lockFile_;
        // Counts the reads made by authorities. The fixture's own revision() goes to the store
        // directly and is not counted, which lets a test demand an exact number.
        dependencies.definition = [this](const std::string& path, const std::string& name) {
            ++definitionReads_;
            return MCPWorkspaceStore::definition(path, name);
        };
        // A server with credential headers gets the whole of items_, whichever headers it names,
        // so only an upstream shaped like github fits this answer.
        dependencies.items = [this](const std::vector<MCPUpstreamCredentialHeader>& headers) {
            return headers.empty() ? std::vector<MCPHTTPResolvedItem>{} : items_;
        };
        dependencies.secret = [this](const MCPHTTPResolvedItem& item) { return secrets_.at(item.label); };
        dependencies.approve = [this](const MCPServerDefinition&, const MCPHTTPPrincipal&,
                                      const std::string& tool, const std::vector<MCPHTTPResolvedItem>&,
                                      const MCPHTTPAdmissionAsker&) {
            // The question is noted before the hook and the answer, so asked_ also counts refused
            // approvals. approves_ is read after the hook, which may therefore still change it.
            asked_.push_back(tool);
            if (duringApproval_) {
                duringApproval_();
            }
            return approves_;
        };
        dependencies.recordAdmission = [this](const MCPHTTPGrantSummary& grant) {
            admitted_.push_back(grant);
            // std::exchange empties the member before the hook runs, so an admission recorded
            // while the hook is at work does not start it again.
            if (duringAdmission_) {
                std::exchange(duringAdmission_, {})();
            }
        };
        dependencies.recordLifecycle = [this](const MCPHTTPGrantAuditEvent& event) {
            // The hook runs before the count is taken, so it also sees a delivery that is about to
            // fail. With lifecycleAccepts_ at 1, the first event finds 1, leaves 0 and is taken.
            // The second finds 0, leaves -1 and throws, and so do later ones until a test resets
            // the optional.
            if (duringDelivery_) {
                duringDelivery_();
            }
            if (lifecycleAccepts_ && (*lifecycleAccepts_)-- <= 0) {
                throw MCPManagementError(Case::auditUnavailable);
            }
            delivered_.push_back(event);
        };
        dependencies.enabled = [this] { return enabled_; };
        dependencies.clock = [this] { return now_; };
        // A grant that carries credentials lives 15 s here, one without them ttl_ seconds. The
        // expiry times expected below rest on these two values.
        dependencies.ttl = [this](bool carriesCredentials) { return carriesCredentials ? 15.0 : ttl_; };
        return std::make_unique<MCPHTTPAuthority>(std::move(dependencies));
    }

    MCPHTTPAuthorityReply apply(Command::Value command) { return authority().apply({std::move(command)}); }

    std::optional<Case> failure(Command::Value command) {
        // An empty result means the command succeeded, and its reply is dropped. Exceptions of
        // other types pass through and fail the test, so they are not mistaken for a refusal.
        try {
            apply(std::move(command));
        } catch (const MCPManagementError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    MCPServerIdentity identity(std::string name) const {
        // The path is the resolved root and not workspace_ as spelled. Server ids and definition
        // lookups both start from this identity, so they agree on one spelling of the folder.
        return {MCPWorkspaceStore::resolvedRoot(workspace_).string(), std::move(name)};
    }

    MCPHTTPAssociationBinding binding(std::string name,
                                      MCPClientConfigSource client = MCPClientConfigSource::codex) {
        // The server id is computed from the identity, so the two agree. A test that wants a
        // mismatch overwrites serverID afterwards.
        auto id = identity(std::move(name));
        return {MCPWorkspaceStore::serverID(id), id, client};
    }

    std::string revision(const std::string& name) {
        const auto id = identity(name);
        return MCPWorkspaceStore::definition(id.workspacePath, id.upstreamName).revision;
    }

    // Prepares and commits an enrolment; the token lands in `token`.
    MCPHTTPPrincipal enrol(const MCPHTTPAssociationBinding& bound, std::string* token = nullptr) {
        // Enrolment takes two steps: preparing gives a ticket with an id and the token, and
        // committing by that id gives the principal. The token has to be taken from the ticket,
        // since the stored record keeps only its digest.
        const auto ticket = apply(Command::PrepareEnrollment{bound}).enrollment;
        if (token) {
            *token = ticket->token;
        }
        return *apply(Command::CommitEnrollment{ticket->id}).principal;
    }

    Command::Authorize call(const MCPHTTPPrincipal& principal, std::string tool,
                            std::string session = sessionA) {
        // The revision is read from the workspace file at this moment. A command built before the
        // file changes keeps the old revision, and that is how tests produce an outdated call.
        Command::Authorize authorize;
        authorize.principal = principal;
        authorize.sessionID = std::move(session);
        authorize.revision = revision(principal.binding.identity.upstreamName);
        authorize.tool = std::move(tool);
        return authorize;
    }

    // The record as the keychain holds it, decrypted.
    std::string storedRecord() {
        platform::KeychainItem item;
        // No item gives an empty string, so a test can tell that nothing was stored yet from a
        // record with empty lists.
        if (keychain_.copyMatching(MCPHTTPAuthorityBlob::query(), item) != platform::errSecSuccess) {
            return {};
        }
        return std::string(item.data.view());
    }

    // Decodes what is stored now, without asking an authority, so it shows what was really
    // written. An empty record is not JSON, so a test enrols before calling this.
    MCPHTTPAuthorityState storedState() { return decodeMCPHTTPAuthorityState(json::parse(storedRecord())); }

    // Starts `body` in a forked process with an authority of its own over
    // the same keychain folder and lock file; gives back the child's id for
    // exitStatusOf.
    pid_t inAnotherProcess(const std::function<void(MCPHTTPAuthority&)>& body) {
        // The child builds its own keychain and authority, so nothing the parent's authority
        // remembers can answer for it. The keychain is declared first and so outlives the
        // authority over it. Expectations that fail in the child do not show in the parent, which
        // sees just the exit status.
        return testing::forkRunning([&] {
            platform::Keychain keychain(
                std::make_shared<platform::EmbeddedKeychainBackend>(root_ / "keychain"),
                platform::systemClock());
            const auto other = makeAuthority(&keychain);
            body(*other);
            return 0;
        });
    }

    // The order of these members matters. workspace_, lockFile_ and keychain_ are initialised from
    // root_, and authority_ stands last so that it is destroyed before the members its callbacks
    // refer to.
    fs::path root_ = platform::paths::temporaryDirectory() / "mcp-http-authority";
    fs::path workspace_ = root_ / "workspace";
    fs::path lockFile_ = root_ / "locks" / std::string(MCPHTTPAuthority::lockFileName);
    platform::Keychain keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(root_ / "keychain"),
                                 platform::systemClock()};
    // Time stands still unless a test moves it, so expiry can be compared exactly: a grant made at
    // the start with 1800 s ends at 10:00:00.
    platform::Date now_ = *platform::parseISO8601("2026-03-01T09:30:00Z");
    bool enabled_ = true;
    bool approves_ = true;
    double ttl_ = 1800;
    std::function<void()> duringApproval_;
    std::function<void()> duringDelivery_;
    // Runs once, at the next admission record.
    std::function<void()> duringAdmission_;
    // How many more lifecycle events the audit log takes; none: all.
    std::optional<int> lifecycleAccepts_;
    std::vector<MCPHTTPResolvedItem> items_;
    std::map<std::string, std::string> secrets_;
    std::vector<std::string> asked_;
    std::vector<MCPHTTPGrantSummary> admitted_;
    int definitionReads_ = 0;
    std::vector<MCPHTTPGrantAuditEvent> delivered_;
    std::unique_ptr<MCPHTTPAuthority> authority_;
};

TEST_F(MCPHTTPAuthorityTests, AnEnrolledTokenIsKeptAsItsDigestAndAuthenticatesOnlyForItsServer) {
    EXPECT_TRUE(storedRecord().empty());
    std::string token;
    const MCPHTTPPrincipal principal = enrol(binding("docs"), &token);
    // 32 bytes in base64 take eleven groups of four characters, 44 in all with the padding.
    ASSERT_EQ(token.size(), 44u);
    EXPECT_EQ(platform::base64::decode(token)->size(), 32u);

    const std::string record = storedRecord();
    EXPECT_EQ(record.find(token), std::string::npos);
    const auto state = storedState();
    ASSERT_EQ(state.associations.size(), 1u);
    // The digest is taken over the token's text, not over the 32 bytes it decodes to. A change to
    // hashing the decoded bytes would lock out clients that are already enrolled.
    const auto digest = platform::crypto::sha256(platform::crypto::bytesOf(token));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), state.associations[0].digest.begin()));
    EXPECT_FALSE(json::parse(record).contains("pendingAudit"));

    EXPECT_EQ(apply(Command::Authenticate{principal.binding.serverID, token}).principal, principal);
    std::string oneCharacterOff = token;
    // The swap yields a different character whatever the token holds: an A becomes a B, and
    // anything else becomes an A.
    oneCharacterOff[10] = oneCharacterOff[10] == 'A' ? 'B' : 'A';
    struct Refused {
        std::string name;
        std::string serverID;
        std::string token;
        bool enabled;
    };
    // The rows share one failure kind, so a caller cannot tell a wrong server from a wrong token
    // or from access being off. The long token is the good one with 213 characters added, 44 + 213
    // = 257.
    for (const Refused& refused : std::vector<Refused>{
             {"another server", binding("github").serverID, token, true},
             {"one character off", principal.binding.serverID, oneCharacterOff, true},
             {"257 bytes", principal.binding.serverID, token + std::string(213, 'A'), true},
             {"access switched off", principal.binding.serverID, token, false},
         }) {
        SCOPED_TRACE(refused.name);
        enabled_ = refused.enabled;
        EXPECT_EQ(failure(Command::Authenticate{refused.serverID, refused.token}), Case::denied);
    }
}

TEST_F(MCPHTTPAuthorityTests, EnrolmentsAreRefusedAsTheirFaultSays) {
    // The identity says docs and the server id belongs to github. Both exist, so it is the
    // disagreement between them that is refused.
    auto foreignID = binding("docs");
    foreignID.serverID = binding("github").serverID;
    struct Refused {
        std::string name;
        MCPHTTPAssociationBinding binding;
        Case expected;
    };
    // Three kinds of refusal are kept apart: a malformed or unfit request, a server that exists
    // but is started by a command, and a name the workspace does not declare.
    for (const Refused& refused : std::vector<Refused>{
             {"server id of another identity", foreignID, Case::invalidRequest},
             {"devin", binding("docs", MCPClientConfigSource::devin), Case::invalidRequest},
             {"vscode", binding("docs", MCPClientConfigSource::vscode), Case::invalidRequest},
             {"claude desktop", binding("docs", MCPClientConfigSource::claudeDesktop), Case::invalidRequest},
             {"a local process", binding("local"), Case::unsupported},
             {"not declared", binding("gone"), Case::notFound},
         }) {
        SCOPED_TRACE(refused.name);
        EXPECT_EQ(failure(Command::PrepareEnrollment{refused.binding}), refused.expected);
    }

    // Committing twice is harmless: the second commit returns the same principal and leaves the
    // stored text unchanged to the byte. A client that lost the first reply can therefore repeat
    // it, or ask for the status by the same id.
    const auto first = apply(Command::PrepareEnrollment{binding("docs")}).enrollment;
    const auto principal = apply(Command::CommitEnrollment{first->id}).principal;
    const auto recordAfterCommit = storedRecord();
    EXPECT_EQ(apply(Command::CommitEnrollment{first->id}).principal, principal);
    EXPECT_EQ(storedRecord(), recordAfterCommit);
    EXPECT_EQ(apply(Command::EnrollmentStatus{first->id}).principal, principal);

    const auto discarded = apply(Command::PrepareEnrollment{binding("docs")}).enrollment;
    apply(Command::DiscardEnrollment{discarded->id});
    EXPECT_EQ(failure(Command::CommitEnrollment{discarded->id}), Case::stale);

    // A ticket that still waits has neither a valid status nor a principal. After 301 s it is past
    // its 300 s, and committing it fails in the same way as committing a discarded one.
    const auto late = apply(Command::PrepareEnrollment{binding("docs")}).enrollment;
    const auto status = apply(Command::EnrollmentStatus{late->id});
    EXPECT_FALSE(status.valid);
    EXPECT_FALSE(status.principal);
    now_ += 301s;
    EXPECT_EQ(failure(Command::CommitEnrollment{late->id}), Case::stale);
}

TEST_F(MCPHTTPAuthorityTests, AtMostThirtyTwoEnrolmentsWaitAtOnce) {
    // The tickets are made one second apart, so they also run out one at a time. The loop ends 32
    // s after the first ticket.
    for (int index = 0; index < 32; ++index) {
        apply(Command::PrepareEnrollment{binding("docs")});
        now_ += 1s;
    }
    EXPECT_EQ(failure(Command::PrepareEnrollment{binding("docs")}), Case::busy);
    now_ += 268s; // the first has lived its 300 s, the second 299 s
    // 32 + 268 = 300 s have passed since the first ticket, so exactly one place is free. This
    // request takes it and the next one is refused, which also shows that a ticket counts as over
    // at 300 s and not just after it.
    EXPECT_FALSE(failure(Command::PrepareEnrollment{binding("docs")}));
    EXPECT_EQ(failure(Command::PrepareEnrollment{binding("docs")}), Case::busy);
}

TEST_F(MCPHTTPAuthorityTests, ASessionIsApprovedOnceAndItsGrantReused) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto first = apply(call(principal, "search")).lease;
    ASSERT_TRUE(first);
    // One question was asked, and the grant it led to is what the next call of the same session
    // uses. A second session asks again and gets a grant of its own.
    EXPECT_EQ(asked_, std::vector<std::string>{"search"});
    EXPECT_TRUE(first->headers.empty());
    EXPECT_EQ(first->grant.expiresAt, now_ + 1800s);

    EXPECT_EQ(apply(call(principal, "search")).lease->grant.id, first->grant.id);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_NE(apply(call(principal, "search", sessionB)).lease->grant.id, first->grant.id);
    EXPECT_EQ(asked_.size(), 2u);

    // A tool on the approve list is put to the user at every call, under
    // the same grant; only an existing grant is used without asking.
    EXPECT_EQ(apply(call(principal, "write")).lease->grant.id, first->grant.id);
    EXPECT_EQ(apply(call(principal, "write")).lease->grant.id, first->grant.id);
    EXPECT_EQ(asked_.size(), 4u);
    // This command works under a grant that already exists and does not create one. It gets
    // through for "write" without a question, and with a session that has no grant it is denied.
    Command::AuthorizeExisting existing{call(principal, "write")};
    EXPECT_EQ(apply(existing).lease->grant.id, first->grant.id);
    EXPECT_EQ(asked_.size(), 4u);
    existing.sessionID = "8F9619FF-8B86-4D11-B42D-00C04FC964FF";
    EXPECT_EQ(failure(existing), Case::denied);
    // Two grants created and six leases issued: eight admission records.
    EXPECT_EQ(admitted_.size(), 8u);

    struct Refused {
        std::string name;
        Command::Authorize command;
    };
    // The refusals below are decided before the user is asked. The name catalog is included
    // because a catalog capture asks under that name, yet an ordinary call may not use it as a
    // tool.
    auto notAUUID = call(principal, "search", "session-1");
    for (const Refused& refused : std::vector<Refused>{
             {"an unlisted tool", call(principal, "delete")},
             {"the unlisted name catalog", call(principal, "catalog")},
             {"a session id that is no UUID", notAUUID},
         }) {
        SCOPED_TRACE(refused.name);
        EXPECT_EQ(failure(refused.command), Case::denied);
    }
    approves_ = false;
    EXPECT_EQ(failure(call(principal, "search", "9F9619FF-8B86-4D11-B42D-00C04FC964FF")), Case::denied);
    // Four questions came before and the refused approval makes the fifth, so none of the three
    // calls in the loop reached the user.
    EXPECT_EQ(asked_.size(), 5u);
}

TEST_F(MCPHTTPAuthorityTests, ALeaseCarriesEachSecretInItsHeaderFormatAndRefusesControlCharacters) {
    const MCPHTTPPrincipal principal = enrol(binding("github"));
    const auto lease = apply(call(principal, "issues")).lease;
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->headers, (std::map<std::string, std::string>{{"Authorization", "Bearer ghp-secret"},
                                                                  {"X-Team", "team-secret"}}));
    // For each header the list holds the bare secret and then the full header value. A raw header
    // has the same text for both, which is why team-secret appears twice. The list keeps such
    // duplicates.
    EXPECT_EQ(lease->secrets,
              (std::vector<std::string>{"ghp-secret", "Bearer ghp-secret", "team-secret", "team-secret"}));
    EXPECT_EQ(lease->grant.credentialLabels, (std::vector<std::string>{"GitHub token", "Team"}));
    // The server names credentials, so the 15 s lifetime applies and not ttl_.
    EXPECT_EQ(lease->grant.expiresAt, now_ + 15s);
    const std::string record = storedRecord();
    EXPECT_EQ(record.find("ghp-secret"), std::string::npos);
    EXPECT_EQ(record.find("team-secret"), std::string::npos);

    // Covers the empty value, a line break that would start another header, and single control
    // characters up to 0x7f. The second argument 3 keeps the NUL inside the string, which would
    // otherwise end after "a". The session still has its live grant, so the refusal shows that
    // secrets are read and checked again for a later lease.
    for (const std::string& secret : std::vector<std::string>{
             "", "a\r\nX-Injected: 1", std::string("a\0b", 3), "a\x01z", "a\x1b[0m", "a\x7f"}) {
        SCOPED_TRACE(::testing::PrintToString(secret));
        secrets_["Team"] = secret;
        EXPECT_EQ(failure(call(principal, "issues")), Case::invalidRequest);
    }
    // A tab is the control character that stays allowed. The value comes back unchanged, so it is
    // not trimmed or escaped.
    secrets_["Team"] = "with\ttab";
    EXPECT_EQ(apply(call(principal, "issues")).lease->headers.at("X-Team"), "with\ttab");
}

TEST_F(MCPHTTPAuthorityTests, WhatChangesDuringTheApprovalDecidesIt) {
    const MCPHTTPPrincipal principal = enrol(binding("github"));
    // The authority lets go of the record while the user decides, so a
    // revocation from anywhere gets through; the approval is void.
    duringApproval_ = [&] { EXPECT_FALSE(failure(Command::RevokeBinding{principal.binding})); };
    // The hook revoked the binding through the same authority. If the authority kept its lock
    // while waiting for the user, that nested command could not finish.
    EXPECT_EQ(failure(call(principal, "issues")), Case::denied);
    EXPECT_TRUE(storedState().grants.empty());

    const MCPHTTPPrincipal again = enrol(binding("github"));
    // Raising the revision of the second item makes the approved items differ from the ones found
    // afterwards. The answer is stale and not denied, because the permission stands and what it
    // was given for has changed.
    duringApproval_ = [&] { items_[1].revision = "2"; };
    EXPECT_EQ(failure(call(again, "issues")), Case::stale);
    EXPECT_TRUE(storedState().grants.empty());

    // Another bridge over the same record keeps its own epoch; the
    // re-read of the enrolment after the wait still refuses.
    const MCPHTTPPrincipal third = enrol(binding("github"));
    duringApproval_ = [&] {
        auto other = makeAuthority();
        other->apply({Command::RevokeAssociation{third.id}});
    };
    EXPECT_EQ(failure(call(third, "issues")), Case::denied);

    // Any revocation renews the epoch, even one that matches no grant.
    const MCPHTTPPrincipal fourth = enrol(binding("github"));
    duringApproval_ = [&] { EXPECT_FALSE(failure(Command::Revoke{platform::Uuid::random()})); };
    EXPECT_EQ(failure(call(fourth, "issues")), Case::denied);
    // With the hook gone the same principal is admitted, so the earlier denial voided that one
    // approval and left the enrolment in place.
    duringApproval_ = {};
    EXPECT_TRUE(apply(call(fourth, "issues")).lease);
}

TEST_F(MCPHTTPAuthorityTests, TheRecordIsLockedFromLoadToCommitButNotWhileTheUserDecides) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto lockedByOthers = [&] {
        // Tries to take the lock without waiting. Failing to get it is an expected answer and must
        // not set an error. If it is got, it is held just until the lambda returns, so the probe
        // does not disturb the command.
        std::error_code error;
        auto lock = platform::FileLock::tryAcquire(lockFile_, platform::FileLock::Mode::exclusive, error);
        EXPECT_FALSE(error);
        return !lock.has_value();
    };
    std::vector<bool> duringApproval;
    std::vector<bool> duringDelivery;
    duringApproval_ = [&] { duringApproval.push_back(lockedByOthers()); };
    duringDelivery_ = [&] { duringDelivery.push_back(lockedByOthers()); };
    // The authorisation puts one question and the revocation ends one grant, so each list has a
    // single entry: the lock was free during the question and held during the delivery.
    apply(call(principal, "search"));
    apply(Command::Revoke{std::nullopt});
    EXPECT_EQ(duringApproval, std::vector<bool>{false});
    EXPECT_EQ(duringDelivery, std::vector<bool>{true});
}

TEST_F(MCPHTTPAuthorityTests, ARevocationByAnotherBridgeDuringACommandIsNotLost) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto first = apply(call(principal, "search")).lease->grant;
    // A second bridge revokes the first grant while this one is between
    // reading the record and writing it back with a new grant; it waits
    // for the lock, so this bridge cannot write the old grant back over
    // the revocation.
    auto other = makeAuthority();
    std::thread revoking;
    // Recording an admission happens while the command holds the lock, so the other revocation
    // starts exactly between load and commit. The hook must not join the thread, which cannot
    // finish before this command lets go of the lock.
    duringAdmission_ = [&] { revoking = std::thread([&] { other->apply({Command::Revoke{first.id}}); }); };
    const auto second = apply(call(principal, "search", sessionB)).lease->grant;
    revoking.join();
    const auto state = storedState();
    // The revoked grant is in the history and not among the live ones, while the new grant
    // survived. Had either command written from an outdated copy, one of the two changes would be
    // missing.
    ASSERT_EQ(state.grants.size(), 1u);
    EXPECT_EQ(state.grants[0].summary.id, second.id);
    ASSERT_TRUE(state.history);
    EXPECT_EQ(state.history->back().id, first.id);
    EXPECT_TRUE(state.history->back().revokedAt);
}

// Each command reuses what it decoded last while the stored record and the
// workspace file are what they were; a change to either shows at the next
// command: the record's by another authority (it marks the lock file), the
// workspace file's by anyone.
TEST_F(MCPHTTPAuthorityTests, AChangeMadeElsewhereShowsAtTheNextCommand) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto grant = apply(call(principal, "search")).lease->grant;
    const Command::Validate valid{grant.id, principal, sessionA, revision("docs")};
    // Validated twice so that the second answer can come from what the first one decoded. A change
    // made elsewhere then has something remembered to overcome.
    ASSERT_TRUE(apply(valid).valid);
    ASSERT_TRUE(apply(valid).valid);

    makeAuthority()->apply({Command::Revoke{grant.id}});
    EXPECT_FALSE(apply(valid).valid);

    const auto again = apply(call(principal, "search", sessionB)).lease->grant;
    const Command::Validate current{again.id, principal, sessionB, revision("docs")};
    ASSERT_TRUE(apply(current).valid);
    // The address changes, and with it the revision of docs. The grant itself is untouched, but
    // the command still names the revision from before, so it is no longer valid.
    writeWorkspace({R"({"name":"docs","transport":"http","url":"http://127.0.0.1:9/mcp"})"});
    EXPECT_FALSE(apply(current).valid);

    // Every write marks the lock file before it writes the record.
    const auto stamp = [&] {
        std::ifstream file(lockFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string before = stamp();
    EXPECT_EQ(before.size(), 16u);
    makeAuthority()->apply({Command::Revoke{again.id}});
    EXPECT_NE(stamp(), before);
    EXPECT_EQ(stamp().size(), 16u);

    // A lock file made anew carries no mark, so the record is read.
    fs::remove(lockFile_);
    // Writing through the blob bypasses the authority and leaves no mark in the lock file. The
    // command fails because the missing mark forces a read, which meets the broken text. An answer
    // from memory would have succeeded.
    MCPHTTPAuthorityBlob(keychain_).write(platform::crypto::bytesOf("not json"));
    EXPECT_EQ(failure(Command::Snapshot{}), Case::unavailable);
}

// What may be answered on a connection's own thread: an authentication,
// or a validation under a server without credentials, from the record this
// process holds, answered as `apply` answers it; everything else, and
// anything after another process moved the record, is left to `apply`.
TEST_F(MCPHTTPAuthorityTests, OnlyCommandsThatWaitForNothingAreAnsweredWithoutWaiting) {
    std::string docsToken;
    const MCPHTTPPrincipal docs = enrol(binding("docs"), &docsToken);
    const MCPHTTPPrincipal github = enrol(binding("github"));
    const auto docsGrant = apply(call(docs, "search")).lease->grant;
    const auto githubGrant = apply(call(github, "issues")).lease->grant;
    const Command::Validate docsValid{docsGrant.id, docs, sessionA, revision("docs")};
    Command::AuthorizeExisting existing;
    // Fills the ToolCall part of the command from the one that call() builds, so both name the
    // same principal, session, revision and tool.
    static_cast<Command::ToolCall&>(existing) = call(docs, "search");

    // A fresh authority holds no record yet.
    EXPECT_FALSE(
        makeAuthority()->applyWithoutWaiting({Command::Authenticate{docs.binding.serverID, docsToken}}));

    struct Row {
        std::string name;
        Command::Value command;
        // None: left to `apply`.
        std::optional<std::function<bool(const MCPHTTPAuthorityReply&)>> answered;
    };
    // Authentication and validation of docs are answered at once. Validation of github is left
    // alone because that server names credentials. Admissions and the snapshot are left to apply,
    // even when a fitting grant exists.
    const std::vector<Row> rows = {
        {"authentication", Command::Authenticate{docs.binding.serverID, docsToken},
         [&](const MCPHTTPAuthorityReply& reply) { return reply.principal == docs; }},
        {"validation without credentials", docsValid,
         [](const MCPHTTPAuthorityReply& reply) { return reply.valid; }},
        {"validation with credentials",
         Command::Validate{githubGrant.id, github, sessionA, revision("github")}, std::nullopt},
        {"admission under an existing grant", existing, std::nullopt},
        {"admission", call(docs, "search"), std::nullopt},
        {"snapshot", Command::Snapshot{}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = authority().applyWithoutWaiting({row.command});
        ASSERT_EQ(reply.has_value(), row.answered.has_value());
        if (reply) {
            EXPECT_TRUE((*row.answered)(*reply));
        }
    }
    // Refused as `apply` refuses it.
    try {
        (void)authority().applyWithoutWaiting({Command::Authenticate{docs.binding.serverID, "wrong"}});
        ADD_FAILURE() << "a wrong token was taken";
    } catch (const MCPManagementError& error) {
        EXPECT_EQ(error.kind(), Case::denied);
    }

    // Another process's change moves the record: left to `apply`, which
    // reads it again; answered again from then on.
    makeAuthority()->apply({Command::Revoke{docsGrant.id}});
    // The three steps show the order: the moved mark gives no answer, apply reads the new record,
    // and from then on there is an answer again, now that the grant is invalid.
    EXPECT_FALSE(authority().applyWithoutWaiting({docsValid}));
    EXPECT_FALSE(apply(docsValid).valid);
    const auto after = authority().applyWithoutWaiting({docsValid});
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->valid);
}

// A validation answered without waiting checks the definition it read to
// see that the server names no credential, and still sees a definition
// changed since.
TEST_F(MCPHTTPAuthorityTests, AValidationAnsweredWithoutWaitingReadsTheDefinitionOnce) {
    const MCPHTTPPrincipal docs = enrol(binding("docs"));
    const auto docsGrant = apply(call(docs, "search")).lease->grant;
    const Command::Validate docsValid{docsGrant.id, docs, sessionA, revision("docs")};
    ASSERT_TRUE(authority().applyWithoutWaiting({docsValid}));

    // The count starts after a first answer, so it covers just the command below. Exactly one read
    // means that the check for credentials and the check of the revision share one definition.
    definitionReads_ = 0;
    const auto reply = authority().applyWithoutWaiting({docsValid});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->valid);
    EXPECT_EQ(definitionReads_, 1);

    // Docs still names no credentials, so the command is again answered without waiting. The reply
    // is there but says invalid, since the address and so the revision differ.
    writeWorkspace(
        {R"({"name":"docs","transport":"http","url":"http://127.0.0.1:9/other"})", githubUpstream});
    const auto changed = authority().applyWithoutWaiting({docsValid});
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->valid);
}

// The commands that only read answer from what this process read last
// while the lock file's stamp stays: an ending by another process moves it,
// so the very next command after that process is done refuses.
TEST_F(MCPHTTPAuthorityTests, AGrantEndedByAnotherProcessIsRefusedByTheNextCommand) {
    struct Ending {
        std::string name;
        std::function<Command::Value(const MCPHTTPPrincipal&, const MCPHTTPGrantSummary&)> command;
        bool stillAuthenticates;
    };
    // The last member tells revoking from removing: after a revocation the client can still
    // authenticate and ask for a new grant, while removing the enrolment takes the token away as
    // well.
    const std::vector<Ending> endings = {
        {"its grant revoked", [](const auto&, const auto& grant) { return Command::Revoke{grant.id}; }, true},
        {"every grant revoked", [](const auto&, const auto&) { return Command::Revoke{std::nullopt}; }, true},
        {"its enrolment removed",
         [](const auto& principal, const auto&) { return Command::RevokeAssociation{principal.id}; }, false},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        std::string token;
        const MCPHTTPPrincipal principal = enrol(binding("docs"), &token);
        // A fresh session for each ending keeps a grant from an earlier round from answering for
        // this one.
        const std::string session = platform::Uuid::random().uppercaseString();
        const auto grant = apply(call(principal, "search", session)).lease->grant;
        const Command::Validate valid{grant.id, principal, session, revision("docs")};
        const Command::AuthorizeExisting existing{call(principal, "search", session)};
        const Command::Authenticate authenticate{principal.binding.serverID, token};
        // Both rounds run in this process, so its authority already holds the record when the
        // other process ends the grant.
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(apply(valid).valid);
            ASSERT_EQ(apply(existing).lease->grant.id, grant.id);
            ASSERT_EQ(apply(authenticate).principal, principal);
        }
        const Command::Value command = ending.command(principal, grant);
        ASSERT_EQ(testing::exitStatusOf(inAnotherProcess([&](MCPHTTPAuthority& other) {
                      // The child reports through its exit status, because a failed expectation
                      // would stay in its own memory. Status 0 means the ending took effect there
                      // before the parent goes on.
                      if (!other.apply({command}).valid) {
                          ::_exit(1);
                      }
                  })),
                  0);
        EXPECT_FALSE(apply(valid).valid);
        EXPECT_EQ(failure(existing), Case::denied);
        // An empty failure means the token was accepted, so the negation compares directly with
        // the expected value.
        EXPECT_EQ(!failure(authenticate), ending.stillAuthenticates);
    }
}

// Two processes authorising at once, each reading its own grants back
// between its writes: neither write is lost, and each process sees the
// other's grants at its next command.
TEST_F(MCPHTTPAuthorityTests, AuthorisationsFromTwoProcessesAtOnceKeepEveryGrant) {
    ttl_ = 3600;
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    // Two processes with 24 sessions each make 48 grants, and one more comes later. That stays
    // well under the 128 that may live at once, so no call is refused for being one too many.
    constexpr int kEach = 24;
    const auto authoriseMany = [&](MCPHTTPAuthority& authority, const std::string& prefix) {
        std::vector<std::string> sessions;
        for (int index = 0; index < kEach; ++index) {
            std::string session = platform::Uuid::random().uppercaseString();
            // The first eight digits are replaced by a prefix of eight hexadecimal digits. The id
            // stays a well-formed UUID and still shows which process made it.
            session.replace(0, prefix.size(), prefix);
            Command::Authorize authorize = call(principal, "search", session);
            const auto grant = authority.apply({authorize}).lease->grant;
            const auto again = authority.apply({Command::AuthorizeExisting{authorize}}).lease->grant;
            if (again.id != grant.id) {
                // Throws and does not use an assertion, because this lambda returns a value, which
                // the fatal assertions of gtest do not allow, and because it also runs in the
                // child.
                throw std::runtime_error("a grant was not read back");
            }
            sessions.push_back(session);
        }
        return sessions;
    };
    const std::string childPrefix = "AAAAAAAA";
    const std::string parentPrefix = "BBBBBBBB";
    // Forked before this process starts any thread of its own.
    const pid_t child =
        inAnotherProcess([&](MCPHTTPAuthority& other) { (void)authoriseMany(other, childPrefix); });
    const std::vector<std::string> mine = authoriseMany(authority(), parentPrefix);
    ASSERT_EQ(testing::exitStatusOf(child), 0);

    const auto state = storedState();
    // A set drops repeated sessions, so reaching 48 shows that there are 48 different ones and
    // that neither process overwrote the other's.
    std::set<std::string> stored;
    for (const auto& grant : state.grants) {
        stored.insert(grant.summary.sessionID);
    }
    ASSERT_EQ(stored.size(), 2u * kEach);
    for (const std::string& session : stored) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(session.starts_with(childPrefix) || session.starts_with(parentPrefix));
        EXPECT_TRUE(apply(Command::AuthorizeExisting{call(principal, "search", session)}).lease);
    }
    for (const std::string& session : mine) {
        EXPECT_TRUE(stored.contains(session));
    }
    // One more from elsewhere, after everything this process read.
    const std::string late = "CCCCCCCC" + platform::Uuid::random().uppercaseString().substr(8);
    ASSERT_EQ(testing::exitStatusOf(inAnotherProcess(
                  [&](MCPHTTPAuthority& other) { (void)other.apply({call(principal, "search", late)}); })),
              0);
    EXPECT_TRUE(apply(Command::AuthorizeExisting{call(principal, "search", late)}).lease);
}

// A command that only reads neither waits for a write of this process
// still under way nor sees what that write has not made durable: while a
// revocation's events go to the audit log (after the revocation was
// written), the revoked grant is refused and the client still
// authenticates.
TEST_F(MCPHTTPAuthorityTests, ReadsBesideAWriteOfThisProcessSeeOnlyWhatIsWritten) {
    std::string token;
    const MCPHTTPPrincipal principal = enrol(binding("docs"), &token);
    const auto revoked = apply(call(principal, "search", sessionA)).lease->grant;
    const auto kept = apply(call(principal, "search", sessionB)).lease->grant;
    const Command::AuthorizeExisting revokedCall{call(principal, "search", sessionA)};
    const Command::AuthorizeExisting keptCall{call(principal, "search", sessionB)};
    ASSERT_TRUE(apply(revokedCall).lease);
    struct Beside {
        bool answered = false;
        std::optional<Case> revokedFailure;
        std::optional<MCPHTTPGrantSummary> keptGrant;
        std::optional<MCPHTTPPrincipal> authenticated;
    } beside;
    duringDelivery_ = [&] {
        // Once the reader has finished, later deliveries do not start another one.
        if (beside.answered) {
            return;
        }
        // The reader runs on a thread of its own while the revocation is still inside its delivery
        // callback. It collects its findings in a local value that is handed over through the
        // future. The authority was made during enrolment, so the two threads do not both try to
        // create it.
        auto reading = std::async(std::launch::async, [&] {
            Beside seen;
            try {
                authority().apply({revokedCall});
            } catch (const MCPManagementError& error) {
                seen.revokedFailure = error.kind();
            }
            seen.keptGrant = authority().apply({keptCall}).lease->grant;
            seen.authenticated =
                authority().apply({Command::Authenticate{principal.binding.serverID, token}}).principal;
            seen.answered = true;
            return seen;
        });
        // Waiting for the write to end would never end: it waits for this.
        if (reading.wait_for(10s) == std::future_status::ready) {
            beside = reading.get();
        }
    };
    apply(Command::Revoke{revoked.id});
    // Checked first, because the fields after it have no meaning if the reader did not finish
    // within the 10 s.
    ASSERT_TRUE(beside.answered);
    EXPECT_EQ(beside.revokedFailure, Case::denied);
    ASSERT_TRUE(beside.keptGrant);
    EXPECT_EQ(beside.keptGrant->id, kept.id);
    EXPECT_EQ(beside.authenticated, principal);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].grantID, revoked.id);
}

TEST_F(MCPHTTPAuthorityTests, LifecycleEventsStayJournalledUntilTheAuditLogTakesThemAll) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    for (const std::string& session :
         {sessionA, sessionB, std::string("AF9619FF-8B86-4D11-B42D-00C04FC964FF")}) {
        apply(call(principal, "search", session));
    }
    // Taken before the revocation, because the live list is empty afterwards and the order of the
    // events is compared with this one.
    const auto grants = storedState().grants;
    lifecycleAccepts_ = 1;
    now_ += 10s;
    // The revocation is stored, then its delivery fails on the second
    // event, and so does every later command but a revocation.
    EXPECT_EQ(failure(Command::Revoke{std::nullopt}), Case::auditUnavailable);
    const auto stored = storedState();
    EXPECT_TRUE(stored.grants.empty());
    ASSERT_TRUE(stored.pendingAudit);
    // All three events stay pending, even the one the log already took. Delivery is therefore at
    // least once, and the log can recognise a repeated event by its id.
    ASSERT_EQ(stored.pendingAudit->size(), 3u);
    EXPECT_EQ(failure(Command::Snapshot{}), Case::auditUnavailable);
    // The snapshot tried to deliver again and got nowhere, so the log still holds one event.
    EXPECT_EQ(delivered_.size(), 1u);

    // A redelivered event is the one stored, its identifier included.
    EXPECT_EQ(delivered_[0], stored.pendingAudit->front());

    lifecycleAccepts_.reset();
    delivered_.clear();
    // The pending events go out before the command is answered, the first of them for the second
    // time. The clock has not moved since the revocation, so recordedAt equals now_ even though
    // the delivery comes later.
    const auto snapshot = apply(Command::Snapshot{});
    EXPECT_EQ(delivered_, *stored.pendingAudit);
    ASSERT_EQ(delivered_.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index) {
        const MCPHTTPGrantAuditEvent& event = delivered_[index];
        EXPECT_EQ(event.grantID, grants[index].summary.id);
        EXPECT_EQ(event.reason, "revoked");
        EXPECT_EQ(event.recordedAt, now_);
        EXPECT_EQ(event.client, "codex");
        EXPECT_EQ(event.serverName, "docs");
    }
    // After a complete delivery the key is gone from the record and not left as an empty list.
    EXPECT_FALSE(json::parse(storedRecord()).contains("pendingAudit"));
    ASSERT_EQ(snapshot.history->size(), 3u);
    EXPECT_EQ(snapshot.history->back().revokedAt, now_);
    EXPECT_TRUE(snapshot.grants->empty());
}

TEST_F(MCPHTTPAuthorityTests, ExpiredGrantsAreSweptIntoTheHistoryAtTheirExpiry) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto grant = apply(call(principal, "search")).lease->grant;
    // Stored as seconds since 2001-01-01.
    const Json record = json::parse(storedRecord());
    EXPECT_EQ(record.at("grants")[0].at("summary").at("expiresAt"),
              platform::secondsSinceReferenceDate(grant.expiresAt));
    // Dropped an hour after it expired.
    now_ += 1800s + 1h;
    // Either command can meet the expired grant, yet a single event comes out in the end, so the
    // sweep does not record it twice.
    EXPECT_FALSE(apply(Command::Validate{grant.id, principal, sessionA, revision("docs")}).valid);
    const auto snapshot = apply(Command::Snapshot{});
    EXPECT_TRUE(snapshot.grants->empty());
    ASSERT_EQ(snapshot.history->size(), 1u);
    EXPECT_EQ(snapshot.history->back().id, grant.id);
    EXPECT_FALSE(snapshot.history->back().revokedAt);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].reason, "expired");
    // The event is dated by the expiry and not by the sweep an hour later. No revokedAt is set in
    // the history, which tells an expired grant from a revoked one.
    EXPECT_EQ(delivered_[0].recordedAt, grant.expiresAt);
    EXPECT_EQ(delivered_[0].expiresAt, grant.expiresAt);
}

TEST_F(MCPHTTPAuthorityTests, AtMost128GrantsLiveAtOnce) {
    ttl_ = 60;
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    // Each call uses a new session, since a repeated one would reuse its grant and not add to the
    // count.
    for (int index = 0; index < 128; ++index) {
        apply(call(principal, "search", platform::Uuid::random().uppercaseString()));
    }
    EXPECT_EQ(failure(call(principal, "search", platform::Uuid::random().uppercaseString())), Case::busy);
    // At exactly 60 s the grants are over, with no extra second needed. All 128 move to the
    // history in one command, which makes room for the new one.
    now_ += 60s;
    EXPECT_FALSE(failure(call(principal, "search", platform::Uuid::random().uppercaseString())));
    EXPECT_EQ(storedState().grants.size(), 1u);
    EXPECT_EQ(storedState().history->size(), 128u);
}

// The client's live grants are stored as they are, one per session, so
// that a full list costs one write; the session's grant is the last of it.
TEST_F(MCPHTTPAuthorityTests, AGrantThatEndedIsRefusedAmongAFullListAsAmongAFew) {
    using End = std::function<void(const MCPHTTPPrincipal&, const MCPHTTPGrantSummary&)>;
    struct Ending {
        std::string name;
        End end;
        bool othersStayLive;
    };
    // Revoking by id is the one ending that spares the other grants. The expiry ends them all,
    // because they are created with the same expiresAt.
    const std::vector<Ending> endings = {
        {"revoked by its id", [&](const auto&, const auto& grant) { apply(Command::Revoke{grant.id}); },
         true},
        {"every grant revoked", [&](const auto&, const auto&) { apply(Command::Revoke{std::nullopt}); },
         false},
        {"its enrolment removed",
         [&](const auto& principal, const auto&) { apply(Command::RevokeAssociation{principal.id}); }, false},
        {"its server's routing removed",
         [&](const auto& principal, const auto&) { apply(Command::RevokeBinding{principal.binding}); },
         false},
        {"expired", [&](const auto&, const auto& grant) { now_ = grant.expiresAt; }, false},
    };
    for (const std::size_t live : {std::size_t{10}, MCPHTTPAuthority::maximumLiveGrants}) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(ending.name + " among " + std::to_string(live));
            const MCPHTTPPrincipal principal = enrol(binding("docs"));
            // Starts from the state after a real enrolment, so the grants added below belong to a
            // principal the record knows. Grants and history left by an earlier round are dropped.
            MCPHTTPAuthorityState state = storedState();
            state.grants.clear();
            state.history.reset();
            for (std::size_t index = 0; index < live; ++index) {
                MCPHTTPGrantSummary summary;
                summary.id = platform::Uuid::random();
                summary.principal = principal;
                summary.sessionID = platform::Uuid::random().uppercaseString();
                summary.revision = revision("docs");
                summary.createdAt = now_;
                summary.expiresAt = now_ + 1800s;
                state.grants.push_back({summary, {}});
            }
            MCPHTTPAuthorityBlob(keychain_).write(
                platform::crypto::bytesOf(json::dump(encodeMCPHTTPAuthorityState(state))));
            // The write above went through the blob and left no mark in the lock file, so an
            // authority that remembers the earlier record would not notice it. A new one has to
            // read.
            authority_.reset();

            const auto holds = [&](const MCPHTTPGrantSummary& grant) {
                return apply(Command::Validate{grant.id, principal, grant.sessionID, grant.revision}).valid;
            };
            // The target is the last grant in the list, so a search that stops early would miss
            // it. The reference points into the local copy, which the commands do not change.
            const MCPHTTPGrantSummary& target = state.grants.back().summary;
            // Holding before the ending matters: it shows that the refusal afterwards comes from
            // the ending and not from a grant that was badly put together.
            ASSERT_TRUE(holds(target));
            ending.end(principal, target);
            EXPECT_FALSE(holds(target));
            EXPECT_EQ(failure(Command::AuthorizeExisting{call(principal, "search", target.sessionID)}),
                      Case::denied);
            EXPECT_EQ(holds(state.grants.front().summary), ending.othersStayLive);
        }
    }
}

TEST_F(MCPHTTPAuthorityTests, ARecordThatCannotBeReadFailsEveryCommandAndIsLeftAsItIs) {
    std::string big = R"({"version":1,"associations":[],"grants":[],"padding":")";
    // The number of x characters leaves room for the quote and the brace that follow, so the whole
    // text is one byte over the maximum.
    big.append(MCPHTTPAuthorityState::maximumEncodedSize + 1 - big.size() - 2, 'x');
    big += "\"}";
    for (const std::string& stored :
         {big, std::string(R"({"version":2,"associations":[],"grants":[]})"), std::string("not json")}) {
        SCOPED_TRACE(stored.substr(0, 40));
        MCPHTTPAuthorityBlob(keychain_).write(platform::crypto::bytesOf(stored));
        EXPECT_EQ(failure(Command::Snapshot{}), Case::unavailable);
        // A revocation fails as well and does not start over with an empty record. Overwriting
        // text it cannot read would destroy enrolments written in a form it does not know.
        EXPECT_EQ(failure(Command::Revoke{std::nullopt}), Case::unavailable);
        EXPECT_EQ(storedRecord(), stored);
    }
    // One byte less is read.
    big.erase(big.size() - 3, 1);
    MCPHTTPAuthorityBlob(keychain_).write(platform::crypto::bytesOf(big));
    EXPECT_FALSE(failure(Command::Snapshot{}));
}

TEST_F(MCPHTTPAuthorityTests, ValidationFollowsTheGrantItsPrincipalAndTheCatalogCapture) {
    const MCPHTTPPrincipal principal = enrol(binding("docs"));
    const auto grant = apply(call(principal, "search")).lease->grant;
    const Command::Validate valid{grant.id, principal, sessionA, revision("docs")};
    EXPECT_TRUE(apply(valid).valid);
    EXPECT_FALSE(
        apply(Command::Validate{platform::Uuid::random(), principal, sessionA, revision("docs")}).valid);
    // With access switched off a validation answers false, whereas an authentication is refused
    // with an error. Switching it on again makes the same grant valid, so nothing was ended.
    enabled_ = false;
    EXPECT_FALSE(apply(valid).valid);
    enabled_ = true;

    // A server without credential headers: no approval, a one-minute
    // grant of the catalog principal, which needs no enrolment.
    asked_.clear();
    // A capture returns no principal of its own. The one to validate with is inside the grant,
    // together with the session id and the revision.
    const auto capture = apply(Command::CatalogCapture{identity("docs"), revision("docs")});
    EXPECT_FALSE(capture.principal);
    ASSERT_TRUE(capture.lease);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(capture.lease->headers.empty());
    EXPECT_EQ(capture.lease->grant.expiresAt, now_ + 60s);
    const auto& catalog = capture.lease->grant;
    EXPECT_EQ(catalog.principal.binding.client, MCPClientConfigSource::quorvelCatalog);
    EXPECT_TRUE(
        apply(Command::Validate{catalog.id, catalog.principal, catalog.sessionID, catalog.revision}).valid);

    // With credentials the capture is approved first, as "catalog".
    const auto github = apply(Command::CatalogCapture{identity("github"), revision("github")});
    EXPECT_EQ(asked_, std::vector<std::string>{"catalog"});
    EXPECT_EQ(github.lease->headers.at("Authorization"), "Bearer ghp-secret");
    // A server started by a command is stale here, while enrolling it is unsupported. A revision
    // that is not the current one gives the same answer.
    EXPECT_EQ(failure(Command::CatalogCapture{identity("local"), revision("local")}), Case::stale);
    EXPECT_EQ(failure(Command::CatalogCapture{identity("docs"), "0"}), Case::stale);

    apply(Command::RevokeAssociation{principal.id});
    EXPECT_FALSE(apply(valid).valid);
    EXPECT_EQ(delivered_.back().reason, "associationRemoved");
}

TEST_F(MCPHTTPAuthorityTests, EnrollingTheSameBindingAgainReplacesItsPrincipal) {
    std::string oldToken;
    const MCPHTTPPrincipal old = enrol(binding("docs"), &oldToken);
    apply(call(old, "search"));
    const MCPHTTPPrincipal replacement = enrol(binding("docs"));
    // The same binding gets a new principal and a new token. The old token, the old principal and
    // the grant made under it all stop working together, so a client cannot keep two enrolments
    // for one server.
    EXPECT_NE(replacement.id, old.id);
    EXPECT_EQ(failure(Command::Authenticate{old.binding.serverID, oldToken}), Case::denied);
    const auto state = storedState();
    EXPECT_TRUE(state.grants.empty());
    ASSERT_EQ(state.history->size(), 1u);
    EXPECT_EQ(state.history->back().revokedAt, now_);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].reason, "associationReplaced");
    EXPECT_EQ(failure(call(old, "search")), Case::denied);
}

TEST_F(MCPHTTPAuthorityTests, OneChangeEndingThreeGrantsGivesThreeEventsInStoredOrder) {
    // This type hides the alias for the failure kinds inside this test.
    struct Case {
        std::string reason;
        std::function<void(const MCPHTTPPrincipal&)> end;
    };
    const std::vector<Case> cases = {
        {"revoked", [this](const MCPHTTPPrincipal&) { apply(Command::Revoke{std::nullopt}); }},
        {"associationRemoved",
         [this](const MCPHTTPPrincipal& principal) { apply(Command::RevokeAssociation{principal.id}); }},
        {"routingRemoved",
         [this](const MCPHTTPPrincipal& principal) { apply(Command::RevokeBinding{principal.binding}); }},
        {"associationReplaced", [this](const MCPHTTPPrincipal& principal) { enrol(principal.binding); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.reason);
        const MCPHTTPPrincipal principal = enrol(binding("docs", MCPClientConfigSource::claude));
        for (const std::string& session :
             {sessionA, sessionB, std::string("AF9619FF-8B86-4D11-B42D-00C04FC964FF")}) {
            apply(call(principal, "search", session));
        }
        // The grants are read back before the ending, because the events must follow the order in
        // which they were stored.
        const auto grants = storedState().grants;
        ASSERT_EQ(grants.size(), 3u);
        // Changes that end no grant leave nothing to record.
        delivered_.clear();
        // Neither command matches a grant: the id is random and github has no enrolment in this
        // test. They succeed, but leave no event and no pending list.
        apply(Command::Revoke{platform::Uuid::random()});
        apply(Command::RevokeBinding{binding("github")});
        EXPECT_TRUE(delivered_.empty());
        EXPECT_FALSE(json::parse(storedRecord()).contains("pendingAudit"));

        // Moves the clock away from the time the grants were created, so an event dated by its
        // grant's creation would not pass.
        now_ += 7s;
        entry.end(principal);
        ASSERT_EQ(delivered_.size(), 3u);
        std::set<platform::Uuid> ids;
        for (std::size_t index = 0; index < 3; ++index) {
            const MCPHTTPGrantAuditEvent& event = delivered_[index];
            ids.insert(event.id);
            const MCPHTTPGrantSummary& grant = grants[index].summary;
            // The event's own id cannot be known beforehand, so it is copied into the expected
            // value. That the three ids differ is checked through the set.
            EXPECT_EQ(event, (MCPHTTPGrantAuditEvent{event.id, grant.id, now_, entry.reason,
                                                     principal.binding.serverID, "docs",
                                                     principal.binding.identity.workspacePath, "claude",
                                                     grant.sessionID, grant.expiresAt}));
        }
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_FALSE(json::parse(storedRecord()).contains("pendingAudit"));
        // Walks a copy decoded before the first removal, so removing enrolments does not disturb
        // the loop. Each round then begins without an enrolment left by the one before.
        for (const auto& association : storedState().associations) {
            apply(Command::RevokeAssociation{association.principal.id});
        }
    }
}

// The record's pending events as the authority has always stored them: a new
// write of the same state must give the same text, so nothing changes
// under a bridge of another version that shares the record.
TEST(MCPHTTPAuthorityStateTests, PendingEventsKeepTheirStoredText) {
    // Dates are seconds since 2001-01-01 with their fractions kept, unlike in the audit log, where
    // they are cut. 794293567.25 is 05:06:07.25 on 2026-03-04, and the expiry of 794295367.5 lies
    // 1800.25 s later.
    const std::string stored =
        R"({"associations":[],"grants":[],"pendingAudit":[{"client":"claude-desktop","expiresAt":)"
        R"(794295367.5,"grantID":"B0000000-0000-4000-8000-000000000002","id":)"
        R"("D0000000-0000-4000-8000-00000000000A","reason":"revoked","recordedAt":794293567.25,)"
        R"("serverID":"server-id-1","serverName":"github","sessionID":"session-7","workspacePath":""},)"
        R"({"client":"codex","expiresAt":794295367.1234568,"grantID":"B0000000-0000-4000-8000-000000000003",)"
        R"("id":"D0000000-0000-4000-8000-00000000000B","reason":"expired","recordedAt":794295367.1234568,)"
        R"("serverID":"server-id-2","serverName":"docs","sessionID":"s","workspacePath":"/w"}],"version":1})";
    const MCPHTTPAuthorityState state = decodeMCPHTTPAuthorityState(json::parse(stored));
    ASSERT_TRUE(state.pendingAudit);
    ASSERT_EQ(state.pendingAudit->size(), 2u);
    const platform::Date recordedAt = *platform::parseISO8601("2026-03-04T05:06:07Z") + 250ms;

    MCPHTTPGrantSummary grant;
    grant.id = *platform::Uuid::parse("B0000000-0000-4000-8000-000000000002");
    grant.principal.binding = {"server-id-1", {"", "github"}, MCPClientConfigSource::claudeDesktop};
    grant.sessionID = "session-7";
    grant.expiresAt = recordedAt + 30min + 250ms;
    const MCPHTTPGrantAuditEvent revoked =
        makeMCPHTTPGrantAuditEvent(*platform::Uuid::parse("d0000000-0000-4000-8000-00000000000a"), grant.id,
                                   recordedAt, "revoked", grant);
    EXPECT_EQ(state.pendingAudit->front(), revoked);
    EXPECT_EQ(state.pendingAudit->back().expiresAt, state.pendingAudit->back().recordedAt);
    // Decoding and encoding must give back the same text, down to the seven decimals of the second
    // event.
    EXPECT_EQ(json::dump(encodeMCPHTTPAuthorityState(state)), stored);

    // Built without decoding the whole record, so the version and the empty lists come from the
    // encoder's own defaults and not from something carried over.
    MCPHTTPAuthorityState fresh;
    fresh.pendingAudit = std::vector{revoked, state.pendingAudit->back()};
    EXPECT_EQ(json::dump(encodeMCPHTTPAuthorityState(fresh)), stored);
}

TEST(MCPHTTPResolvedItemTests, AllSixKeysAreRequired) {
    const MCPHTTPResolvedItem item{
        {"Authorization", "quorvel://api-key/GitHub", MCPUpstreamCredentialHeaderFormat::raw},
        platform::Uuid::random(),
        "api-key",
        "value",
        "GitHub token",
        "3"};
    // The encoded form is the starting point for each row, so exactly one key is missing at a
    // time. A decoder that filled in a default would not throw.
    const Json encoded = encodeMCPHTTPResolvedItem(item);
    EXPECT_EQ(decodeMCPHTTPResolvedItem(encoded), item);
    for (const std::string_view key : {"header", "id", "type", "field", "label", "revision"}) {
        SCOPED_TRACE(key);
        Json missing = encoded;
        missing.erase(json::JsonString(key));
        EXPECT_THROW(decodeMCPHTTPResolvedItem(missing), json::JsonError);
    }
    // Equality has to take the revision into account. The authority depends on it to notice an
    // item that was edited while the user was deciding.
    MCPHTTPResolvedItem newer = item;
    newer.revision = "4";
    EXPECT_NE(newer, item);
}

TEST(MCPHTTPAuthorityTTLTests, AGrantLivesAsTheSettingsSay) {
    platform::UserDefaults defaults("mcp-http-authority-ttl");
    struct Row {
        std::optional<double> admission;
        double withoutItems;
        double withItems;
    };
    // The order of the rows matters, because they share one defaults object and a value stays set.
    // The row without a value has to come first. A setting of 600 is used as it is, -5 gives 86400
    // and not a negative lifetime, and a grant with items keeps its 15 s in all three rows.
    for (const Row& row : std::vector<Row>{{std::nullopt, 1800, 15}, {600, 600, 15}, {-5, 86400, 15}}) {
        if (row.admission) {
            defaults.set(BridgeSettings::mcpAdmissionTTLKey, *row.admission);
        }
        EXPECT_EQ(MCPHTTPAuthority::defaultTTL(defaults, false), row.withoutItems);
        EXPECT_EQ(MCPHTTPAuthority::defaultTTL(defaults, true), row.withItems);
    }
}

} // namespace
} // namespace quorvel
