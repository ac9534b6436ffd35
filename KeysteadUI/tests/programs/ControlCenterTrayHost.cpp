// The Developer Control Center's tray icon on the session bus, with the
// menu of a vault with items, workspaces and grants, for the walk that reads
// it back over DBusMenu. Each action prints its name.
//
//   quorvel-test-control-center-tray

#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/DeveloperControlCenterStatusItem.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>

// Shows a tray icon whose menu is built from fixed sample data and prints one line for each action
// chosen, so that a program reading stdout can follow what the menu did. The CLI switch is the one
// piece of changing state: its action flips it, and the next menu build reads it. The program ends
// with 3 if the icon cannot be shown, and otherwise quits by itself after a minute.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    // Stdout is fully buffered when it goes to a pipe; without the flush a waiting reader would
    // see nothing until exit.
    std::fflush(stdout);
}

// Only the CLI switch varies; the rest is the same on each build.
DeveloperControlCenterMenuInputs inputs(bool cliActive) {
    DeveloperControlCenterMenuInputs in;
    auto& s = in.snapshot;
    s.isCliAccessEnabled = cliActive;
    s.terminalSessions = {{.id = "human-tty", .title = "pts/3", .detail = "/home/dev/shop"}};
    s.agentGrants = {{.id = "g", .title = "Claude Code", .detail = "Workspaces/shop"}};
    s.recentSecretAccess = {
        {.id = "r", .title = "STRIPE_TOKEN", .detail = "Read API Key", .copyValue = "STRIPE_TOKEN"}};
    s.projectEnvironments = {{"/home/dev/shop"}};
    in.hotKeyShortcut = "Meta+Shift+I";
    in.readyWorkspaces = {{.rootPath = "/home/dev/shop",
                           .name = "shop",
                           .activeEnvironment = std::nullopt,
                           .availableEnvironments = {"prod"},
                           .guardAutoTabsEnabled = false}};
    in.terminals = {{"automatic", "Auto", "sparkles"},
                    {"copyCommandOnly", "Copy command only", "doc.on.clipboard"}};
    in.agentTools = {{"codex", "Codex", "sparkles"}};
    return in;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    bool cliActive = true;
    DeveloperControlCenterMenuActions actions;
    actions.openAccessCenter = [] { say("action openAccessCenter"); };
    // Flips the value before printing, so once the line is read the next build shows the new
    // state. cliActive is captured by reference and is declared before the status item, so it
    // outlives it.
    actions.toggleCliAccess = [&cliActive] {
        cliActive = !cliActive;
        say("action toggleCliAccess");
    };
    actions.storeClipboardInQuorvel = [] { say("action storeClipboard"); };
    actions.revokeAll = [] { say("action revokeAll"); };
    actions.refresh = [] { say("action refresh"); };
    actions.copyText = [](const std::string& text) { say("action copy " + text); };
    actions.openWorkspaceTerminal = [](const WorkspaceOpenMenuAction& a) {
        say("action terminal " + a.terminalPreference + " " + a.rootPath);
    };
    actions.selectWorkspaceEnvironment = [](const WorkspaceEnvironmentMenuAction& a) {
        // A choice without an environment prints "default".
        say("action environment " + a.environment.value_or("default"));
    };
    // Builds the menu anew on each call, whatever the bool says, so it follows cliActive.
    DeveloperControlCenterStatusItem item(
        [&](bool) { return DeveloperControlCenterMenu::build(inputs(cliActive), actions); });
    if (!item.show()) {
        say("no status area");
        return 3;
    }
    say("status item shown");
    // A limit of 60 seconds, so the process does not linger if its reader goes away.
    QTimer::singleShot(60000, &application, &QCoreApplication::quit);
    return application.exec();
}
