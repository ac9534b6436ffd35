#pragma once

#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalCaller.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The app services the manager runtime, its portal and the proxy
// call. Fixed when the app builds the runtime and copied, never changed,
// into the servers it starts. Members that the portal calls per request may
// be called from several threads at once; the app's suppliers move to the
// main thread where they touch the interface or app state. Failing members
// throw.
struct MCPManagerRuntimeDependencies {
    std::function<MCPRegistrySnapshot()> registrySnapshot;
    std::function<std::string()> portalDocument;
    std::function<bool()> mcpAccessEnabled;
    std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&)> httpAuthority;
    std::function<MCPPreparedManagementChange(const MCPManagementOperationRequest&)> prepareOperation;
    std::function<bool(const MCPManagementOperationView&)> confirmOperation;
    std::function<std::vector<MCPCredentialOption>()> credentialOptions;
    std::function<std::vector<MCPManagerGrantView>()> listGrants;
    std::function<MCPActivityPage(const MCPActivityQuery&)> loadHTTPActivity;
    // May keep the event to send it later, off the caller's path; then it
    // throws only when the store is known to refuse events.
    std::function<void(const MCPHTTPActivityEvent&)> recordHTTPActivity;
    // Returns once every event recorded before is stored or refused: the
    // proxy calls it before a session's close is answered and before it
    // stops. None: recording keeps nothing back.
    std::function<void()> flushHTTPActivity;
    std::function<bool()> openAccessCenter;
    // Asks the person whether the program named, and started by the
    // processes named, may sign in to the portal with the link the app
    // opened, which every program of the user can read. None: no sign-in is
    // let through.
    std::function<bool(const MCPPortalCaller& caller)> confirmSignIn;
    // Tells the person of a program refused a session without a question,
    // for the caller's `refusal`; once per program and link.
    std::function<void(const MCPPortalCaller& caller)> signInRefused;
    // Tells the person that a program presented a link another had already
    // signed in with: the one that signed in, then the one that came later.
    std::function<void(const std::string& first, const std::optional<std::string>& later)> linkAlreadyUsed;
    // None: nothing is journaled, so no change is applied.
    std::shared_ptr<MCPManagementAuditing> managementAudit;
    // Test hook: a browser under remote control that the app's own opener
    // started is asked about rather than refused (the suite's protected
    // install, MCPPortalTestHook).
    bool portalTrustsBrowsersItOpens = false;
};

} // namespace quorvel
