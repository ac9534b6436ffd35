#pragma once

#include "Quorvel/Approval/RolePanels.hpp"

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

// The bridge role and what the background helper does besides it: the
// helper's own program holds these, with no screen of the app.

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
    BridgePanels* approvalHost = nullptr;
    // Where the stdio proxy's reports of its calls go in place of the
    // audit log: the benchmark that weighs what recording them costs.
    BridgeAuditSink proxyActivityAudit = {};
};

// Builds the data layer and the bridge host runtime, starts the listener
// and serves on the main executor until the process is stopped. A listener
// that cannot serve the bridge's name ends the role with status 1. Where a
// display answers and no stand-in approves, `makePanels` (when given)
// builds the panels a person approves in; else every approval is refused
// at once.
int runBridge(platform::MainExecutor& executor, std::string_view appVersion,
              const BridgePanelsMaker& makePanels, const BridgeStandIns& standIns = {});

// The background helper started by hand, outside the service manager: it
// says that it runs only as a service and how to start it by hand (status
// 1). None for any other executable.
std::optional<int> helperPreflight(const std::filesystem::path& executable);

} // namespace quorvel::ProgramRoles
