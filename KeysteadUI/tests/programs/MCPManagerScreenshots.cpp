// quorvel-mcp-manager-screenshots FOLDER: shows the MCP manager's
// confirmation of a client enrolment and the outcomes of an applied and a
// refused change on the X server at DISPLAY, and saves what the server shows
// of each as PNG files in FOLDER (run under Xvfb). Built only with the tests.

#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <iostream>

// Photographs five MCP manager dialogs, each filled with invented text and process names. The two
// confirmations are first shown until they report themselves armed, with a limit on the wait; the
// three outcomes are shown and saved directly. Each dialog lives in its own block, so it is gone
// before the next one appears. One flag gathers the results and decides the exit code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

bool saveFromServer(QWidget* widget, const std::filesystem::path& file) {
    return screenshots::saveFromServer("quorvel-mcp-manager-screenshots", widget, file);
}

// The question as the person sees it once its yes takes input.
void showArmed(MCPManagementConfirmationDialog& dialog) {
    bool armed = false;
    // Set before show, so that arming cannot happen unnoticed in between.
    dialog.setArmedHandler([&armed] { armed = true; });
    dialog.show();
    // The steady clock does not jump when the system time is set, so the limit stays ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!armed && std::chrono::steady_clock::now() < deadline) {
        // Arming can only be reported while events are handled. The call returns when the queue is
        // empty or after about 50 ms, so the flag and the deadline are looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-mcp-manager-screenshots FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Has to precede QApplication, which picks its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);

    bool saved = true;
    {
        // The text is one string whose line breaks separate the question, the file, the endpoint
        // and the note on the token.
        MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel(
            "Enroll Codex for everything\nFile: /home/dev/.codex/config.toml\nProtected endpoint: "
            "http://127.0.0.1:8788/mcp/6f1c0e0b2d4a9f3e\nA new scoped client token will be stored in this "
            "user-local file.")};
        showArmed(dialog);
        // The old value comes last in the expression, so this picture is taken even after an
        // earlier one failed.
        saved = saveFromServer(&dialog, folder / "mcp-manager-confirmation.png") && saved;
    }
    {
        // The processes are plain text; none of them needs to be running.
        MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel::portalSignIn(
            "/usr/lib/chromium/chromium (process 4242)",
            {"/usr/lib/chromium/chromium (process 4230)", "/usr/lib/systemd/systemd (process 1180)"})};
        showArmed(dialog);
        saved = saveFromServer(&dialog, folder / "mcp-manager-portal-sign-in.png") && saved;
    }
    {
        // The reason is passed in ready worded and names process 4980, the last one in the list
        // above it.
        MCPManagementOutcomeDialog dialog{MCPManagementOutcomeModel::signInRefused(
            "/usr/lib/chromium/chromium (process 5120)",
            {"/usr/lib/chromium/chromium (process 5101)", "/usr/bin/python3.11 (process 5066)",
             "/usr/bin/node (process 4980)"},
            "it was started by the coding agent /usr/bin/node (process 4980)", false)};
        dialog.show();
        saved = saveFromServer(&dialog, folder / "mcp-manager-portal-sign-in-refused.png") && saved;
    }
    {
        // Differs from the case before in its reason and in the final flag, which is true here, so
        // both forms of the refusal are pictured.
        MCPManagementOutcomeDialog dialog{MCPManagementOutcomeModel::signInRefused(
            "/usr/lib/chromium/chromium (process 5271)",
            {"/usr/lib/chromium/chromium (process 5220)", "/usr/bin/dash (process 5124)",
             "/usr/bin/quorvel-app (process 4899)"},
            "it is a browser another program controls: /usr/lib/chromium/chromium (process 5220) runs with "
            "--headless",
            true)};
        dialog.show();
        saved = saveFromServer(&dialog, folder / "mcp-manager-portal-sign-in-refused-default-browser.png") &&
                saved;
    }
    {
        MCPManagementOutcomeDialog dialog{MCPManagementOutcomeModel::linkUsed(
            "/home/dev/.cache/sync/agent (process 3117)", "/usr/lib/chromium/chromium (process 4242)")};
        dialog.show();
        saved = saveFromServer(&dialog, folder / "mcp-manager-portal-link-used.png") && saved;
    }
    // 0 only if all five pictures were saved; a wrong argument count has already returned 2.
    return saved ? 0 : 1;
}
