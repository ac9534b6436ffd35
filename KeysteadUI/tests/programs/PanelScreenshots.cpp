// quorvel-panel-screenshots FOLDER: shows the approval context panel of an
// unlock, an MCP server's admission, a terminal pairing confirmation and its
// code block on the X server at DISPLAY, and the whole screen while the
// login password is asked beside a panel, and saves what the server shows
// of each as PNG files in FOLDER. `make screenshots` runs it under Xvfb for the README's
// pictures. Built only with the tests.

#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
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
    return screenshots::saveFromServer("quorvel-panel-screenshots", widget, file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-panel-screenshots FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "quorvel-panel-screenshots: " << folder << ": " << error.message() << "\n";
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    bool saved = true;

    QtContextPanelPresenter presenter;
    auto unlock = BridgeApprovalPresentationContext::make(BridgeRequestType::unlock,
                                                          "Unlock CLI session for 300 seconds", {});
    unlock.details.insert(unlock.details.end(), {{"Terminal", "/dev/pts/3"},
                                                 {"Process tree", "xterm › bash › quorvel"},
                                                 {"Command", "quorvel unlock"}});
    const auto unlockID = platform::Uuid::random();
    presenter.show(unlock, unlockID);
    saved = saveFromServer(presenter.panel(unlockID), folder / "approval-context-panel.png") && saved;
    presenter.close(unlockID);

    // A server whose command runs long and which the workspace file hands
    // two vault items.
    const std::string command = "npx -y @modelcontextprotocol/server-filesystem "
                                "/home/dev/projects/customer-portal-monorepo/packages/checkout-service "
                                "[argv-sha256:3f9c2a1b7d]";
    auto admission = BridgeApprovalPresentationContext::make(
        BridgeRequestType::agentJITPreflight,
        "Allow Claude Code to start local MCP server files (" + command +
            ") for workspace checkout-service for 30 minutes. Revoking this admission stops the wrapped "
            "server.",
        {});
    admission.details = {{"Caller", "Claude Code"},
                         {"Upstream", "files"},
                         {"Server command", command},
                         {"Scope", "MCP admission · checkout-service · 1800s"},
                         {"Reuse", "Agent session"}};
    admission.requestedItems = {{"API key", "STRIPE_LIVE_SECRET_KEY", "Work/Payments", std::nullopt},
                                {"Password", "orders-db", std::nullopt, std::nullopt}};
    const auto admissionID = platform::Uuid::random();
    presenter.show(admission, admissionID);
    saved = saveFromServer(presenter.panel(admissionID), folder / "mcp-admission-panel.png") && saved;
    presenter.panel(admissionID)->itemsButton()->click();
    QTest::qWait(100);
    saved = saveFromServer(presenter.panel(admissionID), folder / "mcp-admission-panel-items.png") && saved;
    presenter.close(admissionID);

    // An HTTP client's tool call that the app relays: the panel names the
    // client at the other end of the connection.
    auto relayed = BridgeApprovalPresentationContext::make(
        BridgeRequestType::agentJITPreflight,
        "Allow Codex to use local MCP everything?\nTool: get-env\n"
        "Endpoint: http://127.0.0.1:3001/mcp\nCredentials: API key: UPSTREAM_TOKEN",
        {});
    relayed.addRequester(
        {{"Client process", "/usr/bin/node (process 48211)"},
         {"Client's agent", "/usr/bin/codex (process 48190)"},
         {"Client started by", "/usr/bin/codex (process 48190) › /usr/bin/bash (process 48102)"},
         {"Client command", "node /home/dev/tools/mcp-client.mjs http://127.0.0.1:8788/mcp/c2bf760b •••"}},
        false);
    const auto relayedID = platform::Uuid::random();
    presenter.show(relayed, relayedID);
    saved = saveFromServer(presenter.panel(relayedID), folder / "mcp-http-admission-panel.png") && saved;
    presenter.close(relayedID);

    // The import wizard's save, as the bridge words it.
    const auto import = BridgeApprovalPresentationContext::make(
        BridgeRequestType::vaultImport,
        "Import 2 reviewed items into 'Vault root'?\n"
        "API_KEY (apiKey) \u2014 /home/dev/shop/.env\nEnvironment: Default\n"
        "DB_PASSWORD (password) \u2014 /home/dev/shop/.env\nEnvironment: Default\n"
        "Replace the saved values in supported environment and shell files with vault references; SSH key "
        "files stay where they are.\n"
        "Includes duplicate checks, SSH storage verification, and backups for: /home/dev/shop/.env",
        {});
    const auto importID = platform::Uuid::random();
    presenter.show(import, importID);
    saved = saveFromServer(presenter.panel(importID), folder / "approval-vault-import-panel.png") && saved;
    presenter.close(importID);

    // The password is asked beside the panel: the whole screen.
    presenter.show(unlock, unlockID);
    QtPasswordField password;
    password.open(
        1, "Confirm Direct CLI approval.", [](platform::SecretBytes) {}, [] {});
    password.dialog(1)->field()->setText(QStringLiteral("password"));
    if (QTest::qWaitForWindowExposed(password.dialog(1))) {
        QTest::qWait(400);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        saved =
            screen.save(QString::fromStdString((folder / "approval-with-password.png").string()), "PNG") &&
            saved;
    } else {
        saved = false;
    }
    password.close(1);
    presenter.close(unlockID);

    const TerminalPairingApprovalRequest pairing{
        platform::Uuid::random(), "/home/dev/project", "pts/4", 4242, "quorvel list", "7Q2K", {}};
    presenter.show(BridgeApprovalPresentationContext::terminalPairing(pairing), pairing.id);
    saved = saveFromServer(presenter.panel(pairing.id), folder / "pairing-confirmation.png") && saved;
    presenter.close(pairing.id);

    TerminalPairingCodeView code(QStringLiteral("7Q2K"));
    code.setWindowTitle(QStringLiteral("Pairing code"));
    code.resize(BridgeApprovalContextPanel::panelWidth - 48, code.sizeHint().height());
    code.show();
    saved = saveFromServer(&code, folder / "pairing-code-view.png") && saved;
    return saved ? 0 : 1;
}
