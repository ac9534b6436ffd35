/*
 * Drives a running SSHAgentService over its Unix socket and checks, for sign requests, whether a
 * signature comes out and which traces stay behind: prompts, audit records, credential uses and
 * log lines. The fixture owns the vault, the credential and lease authorities and the grant file,
 * and collaborators() wires them into a listener that each test builds itself. Most requests come
 * from ssh-keygen through sign(); signAndHangUp() writes raw protocol bytes so that it can drop
 * the connection mid-decision. Fixture state outlives single cases, so table cases compare counts
 * before and after a request. The approval provider must exist before its listener.
 */
#include "SSHAutomationTestSupport.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Uptime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Decision = SSHAgentApprovalDecision;

using testing::Credentials;
using testing::machine;

// An approval provider that keeps to the contract: it waits while the
// client is there and answers cancelled once it is gone; or, with
// `lateApproval`, approves all the same.
class WaitingApprovals final : public SSHAgentApprovalProviding {
public:
    explicit WaitingApprovals(bool lateApproval) : lateApproval_(lateApproval) {}

    // Polls the request every 10 ms, since the client's departure shows only through
    // requestIsActive(). The 20 s limit keeps a listener that never notices the hang-up from
    // blocking the test run for good.
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest& request) override {
        asked_ = true;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (request.requestIsActive() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Asked once more after the loop, so that running into the deadline with the client still
        // connected leaves this false. It is set before the return, so the test can see it while
        // the answer is still on its way.
        sawClientGone_ = !request.requestIsActive();
        if (lateApproval_) {
            return {Decision::Approved{}};
        }
        return {Decision::Cancelled{}};
    }
    // Accepts every decision, so a late approval cannot be turned down here; the refusal has to
    // come from the listener itself.
    bool validateDecisionRelease(const SSHAgentApprovalDecision&) override { return true; }
    void reportCompletion(const SSHAgentApprovalResolution&) override {}
    void clearApprovalSessions() override {}

    // Both flags are atomic because the listener writes them while requestApproval runs, and the
    // test thread polls sawClientGone_ at the same time.
    std::atomic<bool> asked_{false};
    std::atomic<bool> sawClientGone_{false};

private:
    bool lateApproval_;
};

// Holds the state that listeners work on. The listeners are locals of the test bodies and so are
// destroyed before these members, which matters because the lambdas handed to them capture this.
class SSHAgentSignDecisionTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Without usable OpenSSH tools no key can be generated and no client run, so the test is
        // skipped with the reason rather than failed.
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        // The key directory has to exist before generateKey() or sign() writes into it.
        fs::create_directories(keys_);
    }

    SSHAgentService::Collaborators collaborators(SSHAgentApprovalProviding& approvals) {
        // The lease lookup, the lease consumption and the audit logger all lead back to fixture
        // members, so a test can read afterwards what the listener did with them. The approval
        // provider is the one part that a test chooses.
        return {.socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
                .metadata = vault_.services().vaultMetadataStore(),
                .secrets = vault_.services().vaultKeychainStore(),
                .mutationGuard = vault_.services().legacyReconciliation(),
                .processes = processes_,
                .homeDirectory = platform::paths::homeDirectory(),
                .approvalProvider = approvals,
                .passphraseProvider = passphrases_,
                .automationCredentialValidationProvider = credentials_.validation(),
                .executionLeaseLookupProvider =
                    [this](const platform::Uuid& id, const std::optional<std::string>& scope,
                           const std::vector<std::int32_t>& ancestry,
                           platform::Date now) { return leases_.lookUp(id, scope, ancestry, now); },
                .executionLeaseConsumptionProvider =
                    [this](const platform::Uuid& id, platform::Date now) { return leases_.consume(id, now); },
                .automationGrantFile = grantFile_,
                .auditLogger =
                    [this](const BridgeAuditRecord& record) {
                        // The logger is called while the listener serves a client and audited() is
                        // called from the test thread, so both take the same mutex.
                        const std::lock_guard lock(mutex_);
                        audited_.push_back(record);
                    },
                .sshJITGrantAuthority = &grants_};
    }

    // Returns a copy made under the lock, so a caller can index and compare it while the listener
    // goes on appending to the original.
    std::vector<BridgeAuditRecord> audited() const {
        const std::lock_guard lock(mutex_);
        return audited_;
    }

    // ssh-keygen -Y sign through the agent with `environment`.
    bool sign(const testing::GeneratedKey& key, const fs::path& socket,
              std::vector<std::string> environment) {
        // The data file is named after the key, so keys with different names never share a payload
        // or a signature file.
        const fs::path data = keys_ / (key.name + ".data");
        std::ofstream(data) << "payload";
        // Points ssh-keygen at the listener under test. The environment is taken by value, so this
        // addition does not reach the caller's case table.
        environment.push_back("SSH_AUTH_SOCK=" + socket.string());
        // The public key file is passed to -f, so ssh-keygen has to get the signature from the
        // agent that holds the private half.
        const auto signed_ = testing::runTool(
            "ssh-keygen", {"-Y", "sign", "-f", key.publicKey.string(), "-n", "file", data.string()},
            environment);
        // ssh-keygen writes its result beside the data with .sig appended. Removing it leaves
        // nothing behind for a later signature with the same key name; after a refusal there is no
        // file and the call does nothing.
        fs::remove(data.string() + ".sig");
        // The exit status is the whole result: a refusal by the agent makes ssh-keygen fail, and
        // so this returns false.
        return signed_.termination.succeeded();
    }

    const fs::path keys_ = platform::paths::temporaryDirectory() / "keys";
    const fs::path grantFile_ = platform::paths::temporaryDirectory() / "ssh-automation-grants.json";
    testing::TestVault vault_;
    const platform::ProcessInfo processes_;
    testing::ScriptedPassphrases passphrases_;
    Credentials credentials_;
    // Declared after credentials_ and processes_ because its initialiser uses the credential store
    // and its start time callback reads processes_. Members are initialised in declaration order,
    // so moving it above them would break that.
    SSHAutomationExecutionLeaseAuthority leases_{
        credentials_.store(), [this](std::int32_t pid) { return processes_.startTime(pid); }};
    // Grants are on; these signatures name no verified server, so none
    // may use them.
    SSHJITGrantAuthority grants_{credentials_.store(), platform::Uuid::random(),
                                 [] { return platform::systemUptime(); }, [] {}};
    // Mutable so that the const audited() can lock it.
    mutable std::mutex mutex_;
    std::vector<BridgeAuditRecord> audited_;
};

TEST_F(SSHAgentSignDecisionTests, EveryInputDecidesWhoSignsAndWhatIsLeftBehind) {
    using Policy = SSHKeyApprovalPolicy;
    // The credential the client carries in its environment. With none, the variable is not set at
    // all, which leaves the decision to a lease or to the approval provider.
    enum class Token { none, valid, expired, exhausted, otherFolder };
    // A lease granted to this test process, an ancestor of every client;
    // at its cap, the credential lends 63 more to other terminals.
    enum class Lease { none, live, credentialRevoked, expired, atCap };
    // One row is one request: the first fields set up the key, the token and the lease, and the
    // last three say what must follow. A row has either approvedBy or logged, never both, because
    // a request ends in a signature with an audit record or in a logged refusal.
    const struct {
        std::string name;
        Policy policy;
        std::optional<std::string> folder;
        Token token;
        Lease lease;
        // What the provider would say if asked. Where no prompt is expected, the answer is the
        // opposite of the expected outcome: "credential valid" is scripted as Denied yet must
        // sign, and "credential expired" as Approved yet must be refused. A listener that wrongly
        // consulted the provider would therefore show up in the result too.
        Decision answer;
        // Whether the approval provider is asked; the audit label of a
        // signature, none when nothing may be signed; the refusal logged.
        bool prompted;
        std::optional<std::string> approvedBy;
        std::optional<std::string> logged;
    } cases[] = {
        {"prompt approved",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::Approved{}},
         true,
         "biometric",
         std::nullopt},
        {"prompt denied",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::Denied{}},
         true,
         std::nullopt,
         "approval denied"},
        {"prompt timed out",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::TimedOut{}},
         true,
         std::nullopt,
         "approval denied"},
        {"queue full",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::QueueFull{}},
         true,
         std::nullopt,
         "approval denied"},
        {"session nobody offered",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::ApprovedForSession{
             platform::Uuid::random(), {}, 60, std::chrono::system_clock::now(), 0}},
         true,
         std::nullopt,
         "approval decision exceeded request policy"},
        {"session reused",
         Policy::sessionBased,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::ApprovedFromSession{}},
         true,
         "ssh-session",
         std::nullopt},
        {"key policy",
         Policy::autoApprove,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::ApprovedByKeyPolicy{}},
         true,
         "key-policy",
         std::nullopt},
        {"credential valid",
         Policy::alwaysPrompt,
         "Work",
         Token::valid,
         Lease::none,
         {Decision::Denied{}},
         false,
         "automation",
         std::nullopt},
        {"credential expired",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::expired,
         Lease::none,
         {Decision::Approved{}},
         false,
         std::nullopt,
         "Automation credential not found in local store."},
        {"credential exhausted",
         Policy::autoApprove,
         std::nullopt,
         Token::exhausted,
         Lease::none,
         {Decision::ApprovedByKeyPolicy{}},
         false,
         std::nullopt,
         "Automation credential not found in local store."},
        {"credential for another folder",
         Policy::alwaysPrompt,
         "Personal",
         Token::otherFolder,
         Lease::none,
         {Decision::Approved{}},
         false,
         std::nullopt,
         "Automation credential scope 'Work' does not allow access to this SSH key."},
        {"lease of an ancestor",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::live,
         {Decision::Denied{}},
         false,
         "automation",
         std::nullopt},
        // A lease that no longer lends a credential is no lease at all.
        {"lease of a revoked credential",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::credentialRevoked,
         {Decision::Denied{}},
         true,
         std::nullopt,
         "approval denied"},
        // The terminal's listing of the lease has lapsed: nothing binds.
        {"lease expired",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::expired,
         {Decision::Denied{}},
         true,
         std::nullopt,
         "approval denied"},
        // The cap bounds how many leases a credential lends, not their use.
        {"lease at its cap",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::none,
         Lease::atCap,
         {Decision::Denied{}},
         false,
         "automation",
         std::nullopt},
        // Without a verified server there is no grant to reuse or issue, so
        // no session is offered.
        {"session on a local-only request",
         Policy::sessionBased,
         std::nullopt,
         Token::none,
         Lease::none,
         {Decision::ApprovedForSession{
             platform::Uuid::random(), {}, 60, std::chrono::system_clock::now(), 0}},
         true,
         std::nullopt,
         "approval decision exceeded request policy"},
        // A token decides alone, even beside a lease that would allow.
        {"token beside a lease",
         Policy::alwaysPrompt,
         std::nullopt,
         Token::expired,
         Lease::live,
         {Decision::Approved{}},
         false,
         std::nullopt,
         "Automation credential not found in local store."},
    };

    // The provider and the listener serve all rows, so prompts and audit records pile up and each
    // row looks only at what it added.
    testing::RecordingApprovals approvals;
    SSHAgentService listener(collaborators(approvals));
    // start() gives back something that tests true on failure, so false here means that the
    // listener is up.
    ASSERT_FALSE(listener.start("Listener"));
    int index = 0;
    for (const auto& c : cases) {
        // The running index gives each row its own key: key0, key1 and so on. Keys of earlier rows
        // stay in the vault, so the listener has to pick the right one by the key that the client
        // names.
        const auto key = testing::generateKey(keys_, "key" + std::to_string(index++), "ed25519");
        vault_.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true, c.policy,
                   c.folder);
        std::optional<Credentials::Issued> credential;
        switch (c.token) {
        case Token::none:
            break;
        case Token::valid:
            credential = credentials_.issue({CapabilityCommand::ssh}, "Work");
            break;
        case Token::expired:
            // Issued as already expired, so the request meets a token that was real but no longer
            // counts.
            credential = credentials_.issue({CapabilityCommand::ssh}, std::nullopt, std::nullopt, true);
            break;
        case Token::exhausted:
            // The limit is one use and useOnce() spends it at once, before usesBefore is read. The
            // later check then only sees what the sign request itself consumed.
            credential = credentials_.issue({CapabilityCommand::ssh}, std::nullopt, 1);
            credentials_.useOnce(*credential);
            break;
        case Token::otherFolder:
            // The credential is for "Work" while the row's key lies in "Personal", so the token
            // itself is good and only its scope stands in the way.
            credential = credentials_.issue({CapabilityCommand::ssh}, "Work");
            break;
        }
        // The leases_ object keeps what earlier rows issued. Deleting the file drops their
        // listings, so a row with Lease::none cannot be signed under the lease of the row before
        // it.
        fs::remove(grantFile_);
        std::optional<Credentials::Issued> lent;
        if (c.lease != Lease::none) {
            const auto now = std::chrono::system_clock::now();
            lent = credentials_.issue({CapabilityCommand::ssh});
            // Bound to this process id because ssh-keygen is started from here, so the client's
            // ancestry includes it.
            const auto lease = leases_.issue(lent->metadata, std::nullopt, ::getpid(), now);
            if (c.lease == Lease::expired) {
                // The listing runs from two hours ago to one hour ago, so it is over by the time
                // the client asks, although the lease itself was issued just now.
                SSHAutomationGrantStore::recordGrant(lease, std::nullopt, ::getpid(), now - 1h, grantFile_,
                                                     now - 2h);
            } else {
                SSHAutomationGrantStore::recordGrant(lease, std::nullopt, ::getpid(), now + 1h, grantFile_,
                                                     now);
            }
            // Revoked only after the lease was issued and listed. The listing therefore still
            // points to a lease, and the refusal to use it has to come from the state of the
            // credential.
            if (c.lease == Lease::credentialRevoked) {
                credentials_.revoke(*lent);
            }
            if (c.lease == Lease::atCap) {
                // The loop runs from 1 to 63 and adds 63 leases to the one issued above, 64 in
                // all. The next one, "tty:cap-64", would be the 65th and must throw, which proves
                // that the cap is really reached before the request is made.
                for (int other = 1; other < 64; ++other) {
                    leases_.issue(lent->metadata, "tty:cap-" + std::to_string(other), std::nullopt, now);
                }
                EXPECT_THROW(leases_.issue(lent->metadata, std::string("tty:cap-64"), std::nullopt, now),
                             SSHAutomationExecutionLeaseError);
            }
        }
        const auto usesBefore = credential ? credentials_.consumedUses(credential->id) : 0;
        // Has to be set before sign(), which returns only after the listener has decided.
        approvals.answer(c.answer);
        const std::size_t promptsBefore = approvals.requests().size();
        const std::size_t auditedBefore = audited().size();

        ::testing::internal::CaptureStderr();
        // Standard error is captured around this call alone, so a refusal logged for another row
        // cannot satisfy or spoil the check of the log.
        const bool signed_ =
            sign(key, listener.socketPath(),
                 credential ? std::vector<std::string>{"QUORVEL_ACCESS_CREDENTIAL=" + credential->token}
                            : std::vector<std::string>{});
        const std::string log = ::testing::internal::GetCapturedStderr();

        // A signature is expected exactly when the row names an approval label.
        EXPECT_EQ(signed_, c.approvedBy.has_value()) << c.name;
        // An assertion that ends the test, since the lines below read requests().back(), which
        // needs at least one recorded request.
        ASSERT_EQ(approvals.requests().size() - promptsBefore, c.prompted ? 1U : 0U) << c.name;
        if (c.prompted) {
            // With no verified server the request carries a reason for being local only instead of
            // a grant context, and no session length is offered. This holds for the sessionBased
            // rows as well.
            EXPECT_FALSE(approvals.requests().back().jitContext) << c.name;
            EXPECT_TRUE(approvals.requests().back().jitLocalOnlyReason) << c.name;
            EXPECT_FALSE(approvals.requests().back().offeredSessionDuration) << c.name;
        }
        // No row may leave a grant waiting, whether it was signed or refused.
        EXPECT_TRUE(grants_.currentSnapshot(platform::systemClock().now()).pending.empty()) << c.name;
        if (c.logged) {
            // The trailing newline pins the end of the message, so a longer text that merely
            // starts with the expected one does not pass.
            EXPECT_NE(log.find("[SSHAgent] error: sign request failed: " + *c.logged + "\n"),
                      std::string::npos)
                << c.name << ": " << log;
        } else {
            EXPECT_EQ(log.find("sign request failed"), std::string::npos) << c.name << ": " << log;
        }
        // Read as soon as ssh-keygen has exited, without waiting, so the checks rely on the record
        // being written by then.
        const auto records = audited();
        ASSERT_EQ(records.size() - auditedBefore, c.approvedBy ? 1U : 0U) << c.name;
        if (c.approvedBy) {
            const auto& record = records.back();
            EXPECT_EQ(record.command, BridgeRequestType::sshAgentSign) << c.name;
            // The row's key was added last, so its id is the last one in the vault. The audit
            // record carries it in upper case.
            EXPECT_EQ(record.itemId, vault_.ids().back().uppercaseString()) << c.name;
            EXPECT_EQ(record.itemName, key.name) << c.name;
            EXPECT_EQ(record.approvedBy, *c.approvedBy) << c.name;
            ASSERT_TRUE(record.sshAgent) << c.name;
            EXPECT_FALSE(record.sshJIT) << c.name;
            EXPECT_FALSE(record.caller) << c.name;
        }
        // One use for a signature under a credential or lease, none for a
        // refusal.
        const bool automated = c.approvedBy == "automation";
        if (credential) {
            // Compared as a difference because the exhausted credential starts with a use already
            // spent: "credential valid" must add 1, "credential exhausted" must add 0.
            EXPECT_EQ(credentials_.consumedUses(credential->id) - usesBefore, automated ? 1 : 0) << c.name;
        }
        if (lent) {
            // The lent credential is fresh in each row, so its total is compared directly: 1 for
            // "lease of an ancestor", 0 for "lease of a revoked credential". A token in the
            // environment must leave the lease unspent, as in "token beside a lease".
            EXPECT_EQ(credentials_.consumedUses(lent->id), automated && !credential ? 1 : 0) << c.name;
        }
    }
}

TEST_F(SSHAgentSignDecisionTests, AKeyBoundToHostsNeedsAPersonForAClientNamingNone) {
    // ssh-keygen -Y sign names no host and sends no session binding: nothing
    // shows where the signature goes, so neither the key's policy nor a
    // credential decides alone.
    testing::RecordingApprovals approvals;
    // The denial makes both rows fail to sign, so the prompt count below is what shows that a
    // person was asked instead of the request being settled automatically.
    approvals.answer({Decision::Denied{}});
    SSHAgentService listener(collaborators(approvals));
    ASSERT_FALSE(listener.start("Listener"));
    const auto credential = credentials_.issue({CapabilityCommand::ssh});
    const struct {
        std::string name;
        SSHKeyApprovalPolicy policy;
        std::vector<std::string> environment;
    } cases[] = {
        {"key policy", SSHKeyApprovalPolicy::autoApprove, {}},
        {"credential", SSHKeyApprovalPolicy::alwaysPrompt, {"QUORVEL_ACCESS_CREDENTIAL=" + credential.token}},
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto key = testing::generateKey(keys_, "bound" + std::to_string(index++), "ed25519");
        // The last argument binds the key to a host; apart from that, these keys could be signed
        // for by policy or by credential without a prompt.
        vault_.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true, c.policy,
                   std::nullopt, {"git.example.org"});
        const std::size_t prompts = approvals.requests().size();
        EXPECT_FALSE(sign(key, listener.socketPath(), c.environment)) << c.name;
        ASSERT_EQ(approvals.requests().size() - prompts, 1U) << c.name;
        // The request shown to the person carries alwaysPrompt even for the row whose key is
        // stored as autoApprove: the binding overrides the stored policy for this request.
        EXPECT_EQ(approvals.requests().back().approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt) << c.name;
    }
    // The credential was presented but did not decide, so none of its uses may be spent.
    EXPECT_EQ(credentials_.consumedUses(credential.id), 0);
    EXPECT_TRUE(audited().empty());
}

// A client that sends its request and hangs up while the person decides.
void signAndHangUp(const fs::path& socket, const std::vector<std::uint8_t>& blob) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, and the copy below leaves out the last byte, so the path always ends in a null
    // character.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    // A fatal assertion leaves only this helper and not the calling test, which would then go on
    // to its own checks. Such assertions also require the function to return void.
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The body is a sign request of the SSH agent protocol: the message number, the key blob and
    // the data as length-prefixed strings, then a 32-bit flags word of zero. The three data bytes
    // take 4 + 3 = 7, so a blob of 51 bytes gives a body of 1 + 55 + 7 + 4 = 67 bytes.
    std::vector<std::uint8_t> body = {13};
    appendSSHString(body, blob);
    appendSSHString(body, std::vector<std::uint8_t>{1, 2, 3});
    body.insert(body.end(), {0, 0, 0, 0});
    std::vector<std::uint8_t> frame;
    // An agent message is framed by a 32-bit length, which is the encoding of an SSH string, so
    // the same helper does it: a body of 67 bytes becomes a frame of 71.
    appendSSHString(frame, body);
    // MSG_NOSIGNAL turns a connection closed by the listener into a failed send, where SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    // Gives the listener time to read the request and ask for approval. Closing at once could end
    // the connection before any decision is waiting, and the case under test would not arise.
    std::this_thread::sleep_for(200ms);
    ::close(fd);
}

TEST_F(SSHAgentSignDecisionTests, AClientThatHangsUpWhileTheDecisionWaitsIsNeverSigned) {
    for (const bool lateApproval : {false, true}) {
        const auto key = testing::generateKey(keys_, lateApproval ? "late" : "cancelled", "ed25519");
        vault_.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()));
        // Provider and listener are new in each round, and the provider comes first so that it
        // outlives the listener holding a reference to it.
        WaitingApprovals approvals(lateApproval);
        SSHAgentService listener(collaborators(approvals));
        ASSERT_FALSE(listener.start("Listener"));
        ::testing::internal::CaptureStderr();
        signAndHangUp(listener.socketPath(), testing::keyBlob(key.publicKeyText));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Waits for the provider to notice the hang-up before stop() is called, so that it is the
        // client's departure and not the shutdown that ends the wait. The deadline turns a missed
        // hang-up into a failed check instead of a hang.
        while (!approvals.sawClientGone_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // The worker's end: the listener waits for it.
        listener.stop();
        // Read only after the listener has stopped; earlier, the refusal might not have been
        // written yet.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(approvals.asked_);
        EXPECT_TRUE(approvals.sawClientGone_) << "late approval " << lateApproval;
        EXPECT_TRUE(audited().empty()) << "late approval " << lateApproval;
        // No passphrase was asked for, so the listener did not get as far as unlocking a key for a
        // client that had left.
        EXPECT_TRUE(passphrases_.asked().empty());
        // The contract's answer is a refusal; a late approval fails the
        // re-check of the connection silently.
        EXPECT_EQ(log.find("sign request failed: approval denied") != std::string::npos, !lateApproval)
            << log;
    }
}

TEST_F(SSHAgentSignDecisionTests, AKeyChangedWhileThePersonDecidesIsNotUsed) {
    const auto other = testing::generateKey(keys_, "other", "ed25519");
    const struct {
        std::string name;
        // Runs with the vault index of the row's key while the approval is pending, between the
        // listener's first look at the key and its use.
        std::function<void(std::size_t)> change;
        bool signs;
    } cases[] = {
        {"unchanged", [](std::size_t) {}, true},
        {"policy changed",
         [this](std::size_t index) {
             // Even a change to autoApprove, which would let the key sign without a prompt, voids
             // the approval: what counts is that the key differs from the one the person was
             // shown.
             vault_.change(index,
                           [](auto& fields) { fields.approvalPolicy = SSHKeyApprovalPolicy::autoApprove; });
         },
         false},
        {"bound hosts changed",
         [this](std::size_t index) {
             vault_.change(index, [](auto& fields) { fields.boundHosts = {"git.example.org"}; });
         },
         false},
        {"CLI access off",
         [this](std::size_t index) {
             vault_.change(index, [](auto& fields) { fields.common.isCliEnabled = false; });
         },
         false},
        {"key pair replaced", [this, &other](std::size_t index) { vault_.replaceKeyPair(index, other); },
         false},
    };
    testing::RecordingApprovals approvals;
    // Every row is approved, so a missing signature can only come from the change. The "unchanged"
    // row is the control that shows the same path signing.
    approvals.answer({Decision::Approved{}});
    SSHAgentService listener(collaborators(approvals));
    ASSERT_FALSE(listener.start("Listener"));
    int index = 0;
    for (const auto& c : cases) {
        const auto key = testing::generateKey(keys_, "changed" + std::to_string(index++), "ed25519");
        vault_.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()));
        // Keys from earlier rows stay in the vault, so the new key has the last index: after the
        // third add() it is 2.
        const std::size_t added = vault_.ids().size() - 1;
        // The hook holds the row by reference and the index by value. It is replaced in each round
        // before the next request, so it never acts on the key of an earlier row.
        approvals.whileDeciding([&c, added] { c.change(added); });
        const std::size_t auditedBefore = audited().size();
        EXPECT_EQ(sign(key, listener.socketPath(), {}), c.signs) << c.name;
        // A refused request must leave no audit record, even though the person did approve it.
        EXPECT_EQ(audited().size() - auditedBefore, c.signs ? 1U : 0U) << c.name;
    }
}

} // namespace
} // namespace quorvel
