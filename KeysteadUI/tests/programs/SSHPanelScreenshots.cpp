// quorvel-ssh-panel-screenshots FOLDER: shows the SSH agent's windows on the
// X server at DISPLAY (the key access panel of a Git push, the login
// password dialog that confirms it, and the passphrase panel) and saves
// what the server shows of each as PNG files in FOLDER. `make screenshots`
// runs it under Xvfb for the README's pictures. Built only with the tests.

#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include "Platform/Files/Base64.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <iostream>
#include <string>

// Fontconfig and D-Bus keep their state until the process ends; that is
// not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

bool saveFromServer(QWidget* widget, const std::filesystem::path& file) {
    return screenshots::saveFromServer("quorvel-ssh-panel-screenshots", widget, file);
}

SSHAgentApprovalRequest gitPush() {
    SSHAgentApprovalRequest request;
    request.requestID = platform::Uuid::random();
    request.keyID = platform::Uuid::random();
    request.keyName = "GitHub deploy key";
    request.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    request.requester.peer = SSHAgentProcessRef{4242, "ssh", "/usr/bin/ssh"};
    request.requester.instigator = SSHAgentProcessRef{4240, "git", "/usr/bin/git"};
    request.requester.ancestry = {*request.requester.peer, *request.requester.instigator,
                                  SSHAgentProcessRef{4100, "bash", "/usr/bin/bash"}};
    request.requester.targetHost = "github.com";
    request.requester.sessionScope = "tty:/dev/pts/3";
    request.requester.sourceOperation = "git push";
    // A verified server: GitHub's own Ed25519 host key, as its documentation
    // publishes the fingerprint.
    SSHJITAuthorizationContext context;
    context.keyID = request.keyID;
    context.keyName = request.keyName;
    context.destination.hostLabel = "github.com";
    context.destination.username = "git";
    context.destination.hostKeyFingerprint =
        platform::base64::decode("+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU=")
            .value_or(std::vector<std::uint8_t>{});
    request.jitContext = context;
    request.offeredSessionDuration = 1800;
    return request;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-ssh-panel-screenshots FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "quorvel-ssh-panel-screenshots: " << folder << ": " << error.message() << "\n";
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    bool saved = true;

    const auto request = gitPush();
    QtContextPanelPresenter presenter;
    presenter.show(SSHKeyAccessDialog::makePresentationContext(request, true, 1800), request.requestID);
    saved = saveFromServer(presenter.panel(request.requestID), folder / "ssh-key-access-panel.png") && saved;

    // A plain "ssh buildhost true" that a shell started: the client is who
    // asks, and no Git remote is claimed.
    auto plain = gitPush();
    plain.requestID = platform::Uuid::random();
    plain.keyName = "Build host key";
    plain.requester.instigator = SSHAgentProcessRef{4240, "dash", "/usr/bin/dash"};
    plain.requester.ancestry = {*plain.requester.peer, *plain.requester.instigator,
                                SSHAgentProcessRef{4100, "claude", "/usr/local/bin/claude"}};
    plain.requester.agentDisplayName = "Claude Code";
    plain.requester.targetHost = "buildhost.test";
    plain.requester.sourceOperation.reset();
    plain.jitContext.reset();
    presenter.show(SSHKeyAccessDialog::makePresentationContext(plain, true, 1800), plain.requestID);
    saved =
        saveFromServer(presenter.panel(plain.requestID), folder / "ssh-key-access-plain-ssh.png") && saved;
    presenter.close(plain.requestID);

    const auto reason = visualStyle(BridgeApprovalVisualKind::sshKeyAccess).confirmationReason;
    LoginPasswordDialog password(QString::fromUtf8(reason.data(), static_cast<int>(reason.size())));
    password.field()->setText(QStringLiteral("password"));
    password.show();
    saved = saveFromServer(&password, folder / "ssh-key-access-password.png") && saved;
    password.hide();
    presenter.close(request.requestID);

    SSHKeyPassphraseDialog passphrase({request.keyID, request.keyName});
    passphrase.setAttribute(Qt::WA_DeleteOnClose, false);
    passphrase.show();
    saved = saveFromServer(&passphrase, folder / "ssh-key-passphrase-panel.png") && saved;
    return saved ? 0 : 1;
}
