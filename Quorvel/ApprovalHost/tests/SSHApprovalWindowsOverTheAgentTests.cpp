/*
 * Runs the real ssh-add against a listening SSHAgentService and answers the Qt windows that its
 * requests raise. In each test a vault holds one generated key, the listener serves a socket, and
 * the tool runs on a second thread while the test thread pumps events, finds visible dialogs among
 * the top-level widgets and fills them in. The tool has to be off the test thread because it waits
 * for an answer that only this thread gives. One test counts login-password approvals, the other
 * passphrase prompts; both then compare the echoed words with the number of windows answered.
 */
#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"

#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"

#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "TestSupport/ApprovalPanels/SSHApprovalWindowsFixture.hpp"
#include "TestSupport/PasswordUser.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <future>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The SSH agent's windows with the agent's listener in front of them, as
// the SSH-agent role wires them.
using SSHApprovalWindowsTest = testing::SSHApprovalWindowsFixture;

// ssh-add in a terminal, the agent's listener, the panel and the dialog,
// and the login password of a user made for the run checked by real PAM.
TEST_F(SSHApprovalWindowsTest, TheLoginPasswordApprovesOncePerTerminalUntilTheStatusFileGoes) {
    // A missing tool or service skips the test instead of failing it, before the test makes its
    // user, key or socket.
    if (auto why = testing::PasswordUser::whyUnavailable()) {
        GTEST_SKIP() << "a login password checked by pam_unix " << *why;
    }
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    if (!platform::findExecutable("script")) {
        GTEST_SKIP() << "needs script";
    }
    testing::PasswordUser user;
    ASSERT_TRUE(user.ready()) << "could not create the test user";
    const auto folder = platform::paths::temporaryDirectory() / "keys";
    std::filesystem::create_directories(folder);
    const auto key = testing::generateKey(folder, "deploy", "ed25519");
    testing::TestVault vault;
    // With a session-based policy one approval can serve later requests from the same terminal,
    // until the status file is removed.
    vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
              SSHKeyApprovalPolicy::sessionBased);

    QtPasswordField field;
    platform::DeviceOwnerAuthentication authentication(
        executor, field, platform::PamPasswordCheck(user.service()), user.name());
    SSHKeyAccessDialog dialog({executor, defaults, [&authentication] {
                                   return std::make_shared<LABiometricAuthenticator>(authentication);
                               }});
    const auto statusFile = SSHAgentSessionStatusStore::defaultFileURL();
    SSHPendingApprovalLimiter limiter;
    SSHAgentApprovalPanel panel({dialog, defaults, statusFile, static_cast<std::int32_t>(::getpid()),
                                 platform::systemClock(), limiter});
    const platform::ProcessInfo processes;
    UnavailableSSHKeyPassphraseProvider passphrases;
    // The listener is declared after the vault, panel and providers it is given, so on an early
    // return from a failed assertion it is destroyed before them.
    SSHAgentService listener({.socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
                              .metadata = vault.services().vaultMetadataStore(),
                              .secrets = vault.services().vaultKeychainStore(),
                              .mutationGuard = vault.services().legacyReconciliation(),
                              .processes = processes,
                              .homeDirectory = platform::paths::homeDirectory(),
                              .approvalProvider = panel,
                              .passphraseProvider = passphrases});
    ASSERT_FALSE(listener.start("Listener"));

    // ssh-add -T asks the agent to sign with the key and verifies the signature, so it exits with
    // 0 only if the request was granted.
    const std::string test = "ssh-add -T " + key.publicKey.string();
    // Each word is echoed only when its ssh-add succeeds, and the semicolons let later steps run
    // after a failure, so the output tells which of the three runs got through. The status file
    // goes between the second and the third.
    const std::string command = test + " && echo first; " + test + " && echo second; rm -f " +
                                statusFile.string() + "; " + test + " && echo third";
    // script gives the whole command one pseudo-terminal, so the three runs come from the same
    // terminal. Its typescript goes to /dev/null.
    auto ran = std::async(std::launch::async, [&] {
        return testing::runTool("script", {"-qec", command, "/dev/null"},
                                {"SHELL=/bin/bash", "SSH_AUTH_SOCK=" + listener.socketPath().string()});
    });
    int approvals = 0;
    std::vector<std::string> subtitles;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // A zero wait only polls the future, which leaves this thread free to pump; the 60-second
    // deadline ends the loop if the tool hangs.
    while (ran.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        pump();
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* password = dynamic_cast<LoginPasswordDialog*>(widget);
            // Accepting a dialog hides it, but the object may stay among the top-level widgets for
            // a while; the visibility check keeps it from being answered and counted twice.
            if (password == nullptr || !password->isVisible()) {
                continue;
            }
            // The subtitle is read before the password is accepted, while the context panel of
            // this request is still on screen.
            for (auto* shown : QApplication::topLevelWidgets()) {
                if (auto* context = dynamic_cast<BridgeApprovalContextPanel*>(shown);
                    context && context->isVisible()) {
                    subtitles.push_back(context->context().subtitle);
                }
            }
            password->field()->setText(QString::fromStdString(user.password()));
            password->accept();
            ++approvals;
        }
        std::this_thread::sleep_for(2ms);
    }
    // Checked before get(), which would block if the tool were still running after the deadline.
    ASSERT_EQ(ran.wait_for(0s), std::future_status::ready);
    const auto result = ran.get();
    EXPECT_NE(result.standardOutput.find("first"), std::string::npos)
        << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("second"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("third"), std::string::npos) << result.standardOutput;
    // The first run asks, the second reuses that approval, and the third asks again because the
    // status file is gone: 1 + 0 + 1 = 2.
    EXPECT_EQ(approvals, 2);
    // The panel names the program that asked: ssh-add itself, not the
    // shell that started it.
    EXPECT_EQ(subtitles, (std::vector<std::string>{"ssh-add", "ssh-add"}));
    listener.stop();
}

// The policy approves by itself here, so the only window expected is the one for the key's
// passphrase. The first run asks and the typed passphrase is stored; the second uses the stored
// one, which is why two successful runs go with one prompt.
TEST_F(SSHApprovalWindowsTest, AnEncryptedKeysPassphraseIsAskedInThePanelOnceAndThenKept) {
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    // The quotes, inner spaces and trailing space bring out any trimming or quoting on the way
    // from the field to the key and the store.
    const std::string secret = "a \"quoted\" pass phrase ";
    const auto folder = platform::paths::temporaryDirectory() / "keys";
    std::filesystem::create_directories(folder);
    const auto key = testing::generateKey(folder, "locked", "ed25519", std::nullopt, secret);
    testing::TestVault vault;
    vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
              SSHKeyApprovalPolicy::autoApprove);
    // Stands where the first test puts the access dialog; with automatic approval this test
    // answers no approval window.
    UnavailableSSHApprovalPrompt nobody;
    SSHPendingApprovalLimiter limiter;
    SSHAgentApprovalPanel approvals({nobody, defaults, SSHAgentSessionStatusStore::defaultFileURL(),
                                     static_cast<std::int32_t>(::getpid()), platform::systemClock(),
                                     limiter});
    SSHAgentPassphrasePanel passphrases(executor);
    const platform::ProcessInfo processes;
    SSHAgentService listener({.socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
                              .metadata = vault.services().vaultMetadataStore(),
                              .secrets = vault.services().vaultKeychainStore(),
                              .mutationGuard = vault.services().legacyReconciliation(),
                              .processes = processes,
                              .homeDirectory = platform::paths::homeDirectory(),
                              .approvalProvider = approvals,
                              .passphraseProvider = passphrases});
    ASSERT_FALSE(listener.start("Listener"));

    const std::string test = "ssh-add -T " + key.publicKey.string();
    auto ran = std::async(std::launch::async, [&] {
        return testing::runTool("sh", {"-c", test + " && echo first; " + test + " && echo second"},
                                {"SSH_AUTH_SOCK=" + listener.socketPath().string()});
    });
    int asked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ran.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        pump();
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = dynamic_cast<SSHKeyPassphraseDialog*>(widget); dialog && dialog->isVisible()) {
                // The text must name the key, "locked", so that the user knows which passphrase is
                // wanted.
                EXPECT_TRUE(hasLabel(
                    dialog, QString::fromStdString(SSHKeyPassphraseDialog::informativeText("locked"))));
                dialog->field()->setText(QString::fromStdString(secret));
                dialog->unlockButton()->click();
                // Counts the dialogs answered, so one that stayed up or came back after the click
                // would push the total above 1.
                ++asked;
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(ran.wait_for(0s), std::future_status::ready);
    const auto result = ran.get();
    EXPECT_NE(result.standardOutput.find("first"), std::string::npos)
        << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("second"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(asked, 1);
    // The store must hold the passphrase exactly as typed, trailing space included, under the id
    // of the one key in the vault.
    EXPECT_EQ(vault.services().vaultKeychainStore().readSSHPassphrase(vault.ids()[0]).view(), secret);
    listener.stop();
}

} // namespace
} // namespace quorvel
