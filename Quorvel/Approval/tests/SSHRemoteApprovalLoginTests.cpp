// A stock OpenSSH login through Quorvel's SSH agent to a local sshd, with
// the agent's approval panel racing the independent test phone: the person
// at this computer never answers, the phone does.

#include "SSHTestPhone.hpp"

#include "Quorvel/Approval/SSHRemoteApprovalClient.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Uptime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace ssh_remote_approval_login_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Decision = SSHAgentApprovalDecision;

// The prompt on this computer: the person never answers it, but denies
// once told to; the phone gets to act while it is open.
class AwayPrompt final : public SSHApprovalPrompting {
public:
    // Set this before a login starts: presentPrompt calls it on a new thread, and calling an empty
    // std::function there would throw and end the process.
    std::function<void(const SSHAgentApprovalRequest&, SSHApprovalDelivery)> whileOpen;
    std::vector<std::thread> phones;

    // Destroying a joinable std::thread terminates the process, so each phone thread is waited for
    // here. prompt_ is declared after phone_ and whyMutex_ in the fixture, so both still exist
    // while these threads finish.
    ~AwayPrompt() override {
        for (auto& thread : phones) {
            thread.join();
        }
    }
    void presentPrompt(const SSHAgentApprovalRequest& request, bool, bool remoteCapable,
                       SSHApprovalDelivery deliver, std::shared_ptr<SSHApprovalModalBox>) override {
        EXPECT_TRUE(remoteCapable);
        // The prompt returns at once and the phone acts on a thread of its own. request and
        // deliver are captured by value because the references passed in may end with this call.
        phones.emplace_back([this, request, deliver] { whileOpen(request, deliver); });
    }
};

// The fixture holds both ends of the login in one process: the pairing, the approval panel, the
// agent's listener and the client's files, with sshd as a child process. Members are built from
// top to bottom and destroyed in reverse, and many keep references to earlier ones, so their order
// is part of the setup.
class SSHRemoteApprovalLogin : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
        // runs, with server_ null if sshd was not reached.
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh")) {
            GTEST_SKIP() << "needs Debian's sshd and ssh";
        }
        // Pair with the phone.
        place_.wallClock = remoteApprovalWallClockMilliseconds();
        defaults_.set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, true);
        phone_.pair(*service_);
        // builder_ and client_ were constructed with this identity before any pairing existed. The
        // pairing is therefore loaded here, before the client joins the panel.
        ASSERT_TRUE(place_.identity->loadActivePairing());
        client_.install(panel_);

        // The server, which the client's known_hosts vouches for.
        fs::create_directories(folder_);
        fs::create_directories(platform::paths::homeDirectory() / ".ssh");
        key_ = testing::generateKey(folder_, "login", "ed25519");
        hostKey_ = testing::generateKey(folder_, "host", "ed25519");
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before sshd reads it.
        std::ofstream(folder_ / "authorized_keys") << key_.publicKeyText;
        std::ostringstream config;
        // With password and keyboard-interactive logins off, a login can succeed only with the
        // agent's signature. StrictModes would make sshd reject an authorized_keys file below a
        // directory others can write to, as temporary directories often are. prohibit-password
        // still admits root by key, so the test can also run as root.
        config << "HostKey " << hostKey_.privateKey.string() << "\n"
               << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
               << "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
        // A fatal failure inside a helper returns from the helper only; the macro makes SetUp stop
        // too. port_ is filled in by this call, so the files that name the port are written after
        // it.
        ASSERT_NO_FATAL_FAILURE(
            testing::startSSHServer("/usr/sbin/sshd", folder_, config.str(), port_, server_));
        std::ofstream(folder_ / "client_known_hosts")
            << "[127.0.0.1]:" << port_ << " " << hostKey_.publicKeyText;
        std::ofstream(folder_ / "ssh_config") << "Host 127.0.0.1\n  Port " << port_ << "\n";
        // alwaysPrompt makes the second login of the test ask again; a policy that remembers
        // approvals could let it through on the first login's answer.
        vault_.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                   SSHKeyApprovalPolicy::alwaysPrompt);
        listener_ = std::make_unique<SSHAgentService>(SSHAgentService::Collaborators{
            .socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
            .metadata = vault_.services().vaultMetadataStore(),
            .secrets = vault_.services().vaultKeychainStore(),
            .mutationGuard = vault_.services().legacyReconciliation(),
            .processes = processes_,
            .homeDirectory = platform::paths::homeDirectory(),
            .approvalProvider = panel_,
            .passphraseProvider = passphrases_,
            .sshConfiguration = folder_ / "ssh_config",
            .auditLogger =
                [this](const BridgeAuditRecord& record) {
                    // Records are added while the listener serves a login, so the list is only
                    // touched under auditMutex_.
                    std::lock_guard lock(auditMutex_);
                    audited_.push_back(record);
                },
            .sshJITGrantAuthority = &grants_});
        // A true result means that start failed, and the test then ends before ssh tries a socket
        // nobody serves.
        ASSERT_FALSE(listener_->start("Listener"));
    }

    void TearDown() override {
        // server_ is null when SetUp stopped before starting sshd. Otherwise sshd gets five
        // seconds to end by itself before it is killed, so no server outlives the test.
        if (server_) {
            server_->terminate();
            if (!server_->waitUntilExit(5s)) {
                server_->kill();
            }
        }
    }

    // Blocks until ssh exits, which needs the approval to be decided first. The answer therefore
    // has to come from the prompt's thread, not from the caller's.
    platform::ProcessResult login() {
        return testing::runTool("ssh", testing::sshLoginArguments(listener_->socketPath(), key_.publicKey,
                                                                  folder_ / "client_known_hosts", port_));
    }

    // Waits for the record to be there (or gone): the test's phone reads
    // the store as often as a person would look.
    bool awaitRecord(const platform::Uuid& id, bool present) {
        // 600 attempts 50 ms apart wait about 30 seconds, plus the time the fetches take.
        for (int attempt = 0; attempt < 600; ++attempt) {
            // The comparison serves both directions. With present true, a stored record gives
            // false != true and ends the wait; with present false, a missing one gives true !=
            // false and ends it too.
            if (phone_.record(id).contains("missing") != present) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Returns a copy, so the caller can walk the records without the lock while the listener may
    // still add more.
    std::vector<BridgeAuditRecord> audited() {
        std::lock_guard lock(auditMutex_);
        return audited_;
    }

    remote_approval_testing::PhoneFolder place_{"ssh-login-"};
    std::unique_ptr<RemoteApprovalService> service_ = place_.makeService();
    platform::UserDefaults defaults_{"app.quorvel", place_.folder / "defaults"};
    ssh_remote_approval_testing::PairedSSHPhone phone_{place_};
    std::mutex whyMutex_;
    // Holds the last reason given for each request. The client's callback writes it under
    // whyMutex_, and client_ is declared later, so it is destroyed before the map and the mutex
    // its callback uses.
    std::map<platform::Uuid, std::string> gaveUp_;
    SSHRemoteApprovalRequestBuilder builder_{{.identityStore = place_.identity}};
    AwayPrompt prompt_;
    SSHPendingApprovalLimiter limiter_;
    SSHAgentApprovalPanel panel_{{prompt_, defaults_, place_.folder / "ssh-sessions.json",
                                  static_cast<std::int32_t>(::getpid()), platform::systemClock(), limiter_}};
    SSHRemoteApprovalClient client_{{.service = *service_,
                                     .builder = builder_,
                                     .identityStore = place_.identity,
                                     .sharedDefaults = defaults_,
                                     .gaveUp = [this](const platform::Uuid& id, std::string_view why) {
                                         std::lock_guard lock(whyMutex_);
                                         gaveUp_[id] = std::string(why);
                                     }}};

    const fs::path folder_ = platform::paths::temporaryDirectory() / "remote-login";
    testing::GeneratedKey key_;
    testing::GeneratedKey hostKey_;
    int port_ = 0;
    std::unique_ptr<platform::Process> server_;
    testing::TestVault vault_;
    const platform::ProcessInfo processes_;
    testing::ScriptedPassphrases passphrases_;
    // The keychain, the store over it and the grant authority over that store each refer to the
    // one before, so they have to stay in this order.
    platform::Keychain grantKeychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(place_.folder / "grants"),
        platform::systemClock()};
    std::unique_ptr<KeychainAuthorityStore> grantStore_ =
        KeychainAuthorityStore::makeSSHJIT(grantKeychain_, place_.folder / "grant-locks");
    SSHJITGrantAuthority grants_{*grantStore_, platform::Uuid::random(),
                                 [] { return platform::systemUptime(); }, [] {}};
    std::mutex auditMutex_;
    std::vector<BridgeAuditRecord> audited_;
    // Declared last so that it is destroyed first: it was given references to panel_,
    // passphrases_, processes_ and grants_, and its audit callback uses auditMutex_ and audited_.
    std::unique_ptr<SSHAgentService> listener_;
};

// The first pass approves properly and expects a login; the second sends the same answer tampered
// with and expects a refusal, a reason in gaveUp_ and no "ssh-remote" approver.
TEST_F(SSHRemoteApprovalLogin, ThePhoneApprovesALoginAndGetsItsSignedAcknowledgementATamperedAnswerNothing) {
    for (const bool tamper : {false, true}) {
        std::optional<platform::Uuid> asked;
        prompt_.whileOpen = [&](const SSHAgentApprovalRequest& request, SSHApprovalDelivery deliver) {
            asked = request.requestID;
            EXPECT_TRUE(request.jitContext);
            // ASSERT_TRUE returns from this lambda only, not from the test, which is still waiting
            // in login(). The phone can answer only once the request's record is in the store.
            ASSERT_TRUE(awaitRecord(request.requestID, true));
            phone_.respond(request.requestID, "approve", "once", {{"tamper", tamper}});
            if (tamper) {
                // Once the refused answer's record is closed, the person
                // here says no.
                EXPECT_TRUE(awaitRecord(request.requestID, false));
                // The refused answer leaves the prompt undecided, so without this denial login()
                // would go on waiting for the agent.
                deliver({Decision::Denied{}});
            }
        };
        // audited_ grows over both passes. If the first left three records, the second starts at
        // index 3 and does not count the first pass's "ssh-remote" again.
        const std::size_t before = audited().size();
        const auto loggedIn = login();
        ASSERT_TRUE(asked) << loggedIn.standardError;
        EXPECT_EQ(loggedIn.termination.succeeded(), !tamper) << loggedIn.standardError;
        std::vector<std::string> approvers;
        const auto records = audited();
        for (std::size_t n = before; n < records.size(); ++n) {
            approvers.push_back(records[n].approvedBy);
        }
        if (tamper) {
            std::lock_guard lock(whyMutex_);
            // If no reason was recorded, operator[] inserts an empty string and the comparison
            // fails with a readable message.
            EXPECT_EQ(gaveUp_[*asked], "the answer was refused (invalidRequest)");
            EXPECT_EQ(std::count(approvers.begin(), approvers.end(), "ssh-remote"), 0);
            continue;
        }
        // The phone is named as the approver.
        EXPECT_GT(std::count(approvers.begin(), approvers.end(), "ssh-remote"), 0)
            << ::testing::PrintToString(approvers);
        // ssh may finish before the acknowledgement is stored, so it is asked for again for about
        // 30 seconds while the phone reports "refused". If that never ends, the assertion below
        // prints the last reply.
        Json opened = phone_.acknowledgement(*asked);
        for (int attempt = 0; attempt < 600 && opened.contains("refused"); ++attempt) {
            std::this_thread::sleep_for(50ms);
            opened = phone_.acknowledgement(*asked);
        }
        ASSERT_TRUE(opened.contains("verification")) << platform::json::dump(opened);
        EXPECT_EQ(opened["verification"], "valid");
        EXPECT_EQ(opened["payload"]["outcome"], "approvedOnce");
        // The payload carries the identifier in upper case, while PairedSSHPhone::record looks the
        // record up by the lower case form.
        EXPECT_EQ(opened["payload"]["approvalID"], asked->uppercaseString());
    }
}

} // namespace
} // namespace ssh_remote_approval_login_test
} // namespace quorvel
