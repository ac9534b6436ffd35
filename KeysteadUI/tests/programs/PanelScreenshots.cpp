// quorvel-panel-screenshots FOLDER: shows the approval context panel of an
// unlock, a terminal pairing confirmation and its code block on the X
// server at DISPLAY, and saves what the server shows of each as PNG files
// in FOLDER. `make screenshots` runs it under Xvfb for the README's
// pictures. Built only with the tests.

#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include <QApplication>
#include <QGuiApplication>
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
