#pragma once

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

// What the program does in each role, once the entry has chosen it. Each
// is a composition root: it builds and installs the process-wide objects
// its role needs and returns the process's exit status.
namespace quorvel {
class ApprovalHost;
}

namespace quorvel::ProgramRoles {

// Unregisters the bridge's and the SSH agent's user services; ends with 0
// whatever happened.
int unregisterBackgroundActivity(std::string_view appVersion);

// What a bridge built for tests puts in place of the user and the system;
// the bridge role itself leaves all of it empty.
struct BridgeStandIns {
    // An executable of the install the bridge serves. None: this process's.
    std::optional<std::filesystem::path> executablePath;
    BridgeApproving* approver = nullptr;
    const platform::CodeSigningProviding* codeSigning = nullptr;
    TerminalPairingApproving* pairingApprover = nullptr;
    // Panels built by the test for a user and PAM service of its own; the
    // bridge then asks there (but for the approvers given above) and runs
    // their loop.
    ApprovalHost* approvalHost = nullptr;
    // Where the stdio proxy's reports of its calls go in place of the
    // audit log: the benchmark that weighs what recording them costs.
    BridgeAuditSink proxyActivityAudit = {};
};

// Builds the data layer and the bridge host runtime, starts the listener
// and serves on the main executor until the process is stopped. A listener
// that cannot serve the bridge's name ends the role with status 1.
int runBridge(platform::MainExecutor& executor, std::string_view appVersion,
              const BridgeStandIns& standIns = {});

// Builds the SSH agent runtime, starts its listener on the socket the
// service manager passed (else on ~/.quorvel/agent.sock) and its lifecycle,
// and serves until the process is stopped. A listener that cannot serve
// ends the role with status 1. Panels a test built for a user and PAM
// service of its own stand in for the role's own, which it builds when a
// display answers.
int runSSHAgent(platform::MainExecutor& executor, ApprovalHost* standInApprovalHost = nullptr);

// The app: first insists on running from its installed location, the app
// of the install this executable belongs to (the alert goes to standard
// error, as no window can be shown), then keeps the bridge registered, and
// the SSH agent registered when the user wants it (else removed), and says
// that this build has no window. The background helper started outside the
// service manager says that it runs only as a service and how to start it
// by hand, and ends with status 1.
int runApp(std::string_view appVersion);

} // namespace quorvel::ProgramRoles
