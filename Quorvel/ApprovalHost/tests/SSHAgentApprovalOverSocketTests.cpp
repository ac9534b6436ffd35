/*
 * Sends real signature requests through the SSH agent's socket and counts how often the person is
 * asked. A request goes from the client to listener_, on to panel_ and then to CountingPrompt,
 * whose answer travels back the same way. One test lets ssh-add sign three times in one terminal
 * and deletes the session status file before the third; the other writes a request by hand and
 * hangs up while the prompt is open. The prompt's notes are shared between threads through its
 * mutex and condition variable.
 */
#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The person: approves every prompt at once, or leaves it open, and notes
// each request shown and each dialog closed.
class CountingPrompt final : public SSHApprovalPrompting {
public:
    void presentPrompt(const SSHAgentApprovalRequest& request, bool, bool, SSHApprovalDelivery deliver,
                       std::shared_ptr<SSHApprovalModalBox> modal) override {
        // Set before any answer is delivered, so the prompt can be closed from the moment it
        // counts as open.
        modal->setDismissAction([this] {
            const std::lock_guard guard(mutex);
            closedAt = std::chrono::steady_clock::now();
            changed.notify_all();
        });
        // deliver is called while the mutex is free: the dismiss action takes the same
        // non-recursive mutex, and would block for good if delivering ran it under the lock.
        if (approve) {
            deliver({SSHAgentApprovalDecision::Approved{}});
        }
        const std::lock_guard guard(mutex);
        shown.push_back(request);
        changed.notify_all();
    }

    // Read without the mutex, so a test changes it before any client connects.
    bool approve = true;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SSHAgentApprovalRequest> shown;
    std::optional<std::chrono::steady_clock::time_point> closedAt;
};

// The agent's listener with the approval panel as its provider, on a real
// socket that OpenSSH's tools reach.
class SSHAgentApprovalOverSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        // script gives ssh-add a pseudo-terminal. The session's scope is named after that
        // terminal, so the first test cannot do without it.
        if (!platform::findExecutable("script")) {
            GTEST_SKIP() << "needs script";
        }
        fs::create_directories(folder_);
        key_ = testing::generateKey(folder_, "deploy", "ed25519");
        // sessionBased lets one approval cover later signatures from the same terminal, which is
        // what the first test counts.
        vault_.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                   SSHKeyApprovalPolicy::sessionBased);
        ASSERT_FALSE(listener_.start("Listener"));
    }

    const fs::path folder_ = platform::paths::temporaryDirectory() / "keys";
    // The panel writes its sessions to this path, and the tests read, delete or miss the file at
    // the same one.
    const fs::path statusFile_ = SSHAgentSessionStatusStore::defaultFileURL();
    testing::GeneratedKey key_;
    testing::TestVault vault_;
    CountingPrompt prompt_;
    platform::UserDefaults defaults_{"app.quorvel.shared", platform::paths::temporaryDirectory() / "shared"};
    SSHPendingApprovalLimiter limiter_;
    SSHAgentApprovalPanel panel_{{prompt_, defaults_, statusFile_, static_cast<std::int32_t>(::getpid()),
                                  platform::systemClock(), limiter_}};
    const platform::ProcessInfo processes_;
    UnavailableSSHKeyPassphraseProvider passphrases_;
    // Declared last, so it is destroyed before the panel, the process information and the
    // passphrase provider it refers to.
    SSHAgentService listener_{{.socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
                               .metadata = vault_.services().vaultMetadataStore(),
                               .secrets = vault_.services().vaultKeychainStore(),
                               .mutationGuard = vault_.services().legacyReconciliation(),
                               .processes = processes_,
                               .homeDirectory = platform::paths::homeDirectory(),
                               .approvalProvider = panel_,
                               .passphraseProvider = passphrases_}};
};

TEST_F(SSHAgentApprovalOverSocket, ASessionKeyAsksOncePerTerminalUntilTheStatusFileGoes) {
    // ssh-add -T signs with the agent's key and verifies the result, so each run needs one
    // signature.
    const std::string test = "ssh-add -T " + key_.publicKey.string();
    // The semicolons run every step even if an earlier one failed, while each && prints its word
    // only after a good signature. A missing word thus names the signature that failed.
    const std::string command = test + " && echo first; " + test + " && echo second; rm -f " +
                                statusFile_.string() + "; " + test + " && echo third";
    // The shell and all three ssh-add runs share the one terminal that script opens, so they have
    // the same session scope. The typescript goes to /dev/null; the output is read from script
    // itself.
    const auto ran =
        testing::runTool("script", {"-qec", command, "/dev/null"},
                         {"SHELL=/bin/bash", "SSH_AUTH_SOCK=" + listener_.socketPath().string()});
    EXPECT_NE(ran.standardOutput.find("first"), std::string::npos) << ran.standardOutput << ran.standardError;
    EXPECT_NE(ran.standardOutput.find("second"), std::string::npos) << ran.standardOutput;
    EXPECT_NE(ran.standardOutput.find("third"), std::string::npos) << ran.standardOutput;
    // The second signature came from the session; the third asked again.
    ASSERT_EQ(prompt_.shown.size(), 2u);
    const auto scope = prompt_.shown[0].requester.sessionScope.value_or("");
    EXPECT_TRUE(scope.starts_with("tty:/dev/pts/")) << scope;
    EXPECT_EQ(prompt_.shown[1].requester.sessionScope, scope);
    ASSERT_TRUE(prompt_.shown[0].requester.peer);
    EXPECT_EQ(prompt_.shown[0].requester.peer->name, "ssh-add");
    // The file exists again because the third run's approval wrote it anew. It lists one session,
    // not two, as the first went with the deleted file.
    const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(statusFile_);
    ASSERT_TRUE(snapshot);
    // The agent runs inside the test process, and panel_ was given that process's identifier.
    EXPECT_EQ(snapshot->agentPID, ::getpid());
    ASSERT_EQ(snapshot->sessions.size(), 1u);
    EXPECT_EQ(snapshot->sessions[0].scope, scope);
}

TEST_F(SSHAgentApprovalOverSocket, AClientThatHangsUpWhileAskedHasItsDialogClosed) {
    // Leaves the prompt undecided, so only the client's hanging up can close it.
    prompt_.approve = false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array into a zeroed structure keeps the path
    // null-terminated.
    std::strncpy(address.sun_path, listener_.socketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // An SSH agent sign request: the type byte 13, the key blob, the data to sign and four bytes
    // of flags, here zero.
    std::vector<std::uint8_t> body = {13};
    appendSSHString(body, testing::keyBlob(key_.publicKeyText));
    appendSSHString(body, std::string_view("data"));
    body.insert(body.end(), {0, 0, 0, 0});
    // The agent protocol puts a four-byte length before each message, the same form as an SSH
    // string, so the helper frames the body too. "data" alone becomes 0, 0, 0, 4 and its four
    // letters, 8 bytes in all.
    std::vector<std::uint8_t> frame;
    appendSSHString(frame, body);
    // MSG_NOSIGNAL turns a closed connection into a failed send, where SIGPIPE would end the test
    // process.
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    {
        // The client hangs up only after the prompt is known to be open. The inner block then
        // releases the mutex before the close, since the dismiss action needs it to record the
        // time.
        std::unique_lock lock(prompt_.mutex);
        ASSERT_TRUE(prompt_.changed.wait_for(lock, 30s, [&] { return !prompt_.shown.empty(); }));
    }
    ::close(fd);
    std::unique_lock lock(prompt_.mutex);
    // The predicate is tested before waiting, so a dialog closed before this thread took the lock
    // is noticed as well.
    EXPECT_TRUE(prompt_.changed.wait_for(lock, 30s, [&] { return prompt_.closedAt.has_value(); }));
    // Nothing was approved, so no session was started and the panel had none to write.
    EXPECT_FALSE(fs::exists(statusFile_));
}

} // namespace
} // namespace quorvel
