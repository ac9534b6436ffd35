// quorvel-test-ssh-agent --pam-user NAME --pam-service SERVICE
//
// The SSH agent of a test build: the SSH-agent role's own runtime, its
// panels on the display at DISPLAY confirming with the login password of
// NAME checked with PAM's SERVICE rather than this process's user with the
// "quorvel" service. Without a display it is the role as installed. It is
// built only with the tests and never installed.

#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quorvel;
    // First: the constructing thread becomes the main thread.
    platform::MainExecutor executor;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 4 || arguments[0] != "--pam-user" || arguments[2] != "--pam-service") {
        std::cerr << "usage: quorvel-test-ssh-agent --pam-user NAME --pam-service SERVICE\n";
        return 2;
    }
    const ApprovalHost::Confirmation confirmation{.pamService = arguments[3], .user = arguments[1]};
    try {
        return ProgramRoles::runSSHAgent(executor, [&confirmation](platform::MainExecutor& executor,
                                                                   platform::UserDefaults& sharedDefaults) {
            return std::make_unique<SSHAgentApprovalHost>(executor, sharedDefaults, confirmation);
        });
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-ssh-agent stopped: " << error.what() << "\n";
    }
    return 1;
}
