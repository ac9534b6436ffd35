// quorvel-test-guarded-launch PROJECT xterm|system SCRIPT-FOLDER TOOL
//
// The workspace model's guarded terminal launch as the app makes it, from
// this process's environment, for a walk that runs it as a normal user:
// nothing the user runs opens a guarded terminal yet. Prints the launch's
// result text; exit status 0 when the terminal opened, 1 when the launch
// fell back to the copied command. Built only with the tests.

#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    using namespace quorvel;
    if (argc != 5) {
        std::cerr << "usage: quorvel-test-guarded-launch PROJECT xterm|system SCRIPT-FOLDER TOOL\n";
        return 2;
    }
    WorkspaceLaunchContext context;
    context.scriptFolder = argv[3];
    context.tool = argv[4];
    context.copyText = [](const std::string&) {};
    const auto preference = std::string_view(argv[2]) == "xterm" ? WorkspaceTerminalPreference::xterm
                                                                 : WorkspaceTerminalPreference::system;
    const auto result = launchGuardedTerminal(argv[1], preference, context);
    std::cout << guardedTerminalLaunchResultText(result) << "\n";
    return result.kind == WorkspaceGuardedTerminalLaunchResult::Kind::opened ? 0 : 1;
}
