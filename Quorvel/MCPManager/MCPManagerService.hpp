#pragma once

#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"
#include "Quorvel/MCPManager/MCPManagerControlListener.hpp"
#include "Quorvel/MCPManager/MCPManagerControlService.hpp"
#include "Quorvel/MCPManager/MCPManagerSources.hpp"
#include "Quorvel/MCPManager/MCPManagerStdioGrants.hpp"
#include "Quorvel/MCPManager/MCPPortalOpener.hpp"

#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerRuntime.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityEvidenceBuffer.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorvel {

// The app's owner of the MCP manager runtime: it supplies the runtime's
// services, serves the manager control protocol on a listener of its own
// and keeps that listener's endpoint registered with the bridge over one
// connection it holds open (the bridge forgets the endpoint when that
// connection ends; a bridge that comes back gets it again). A lock stops
// the runtime; so does the service's own stop.
class MCPManagerService {
public:
    struct Options {
        platform::XPCRuntime& runtime;
        // The app's executable: its install's portal page and code
        // identities are the ones used.
        std::filesystem::path executable{};
        MCPPortalOpener::Options opener = MCPPortalOpener::defaultOptions();
        // Other ports than the standard ones, for tests.
        std::optional<MCPManagerRuntime::Ports> ports = std::nullopt;
        // Between attempts to register with a bridge that does not answer.
        std::chrono::milliseconds registrationRetry{1000};
        // The defaults holding the pinned and known workspace roots; none:
        // the manager sees no workspace.
        platform::UserDefaults* workspaceDefaults = nullptr;
        // The vault whose items are offered as credentials; none: no item.
        VaultMetadataStoring* vault = nullptr;
        // Asks the user about a prepared change and answers whether to apply
        // it; called from the portal's threads, one question at a time.
        // None: no change is ever confirmed.
        std::function<bool(const MCPManagementOperationView&)> confirm{};
        // Asks the user whether the program named, started by the processes
        // named, may sign in to the portal; called from the portal's
        // threads, one question at a time with the changes'. None: no
        // sign-in is let through.
        std::function<bool(const MCPPortalCaller& caller)> confirmSignIn{};
        // Tells the user of a program refused a sign-in without a question,
        // and why (the caller's `refusal`).
        std::function<void(const MCPPortalCaller& caller)> showSignInRefused{};
        // Tells the user that a portal link was presented again after a
        // program had signed in with it.
        std::function<void(const std::string& first, const std::optional<std::string>& later)> showLinkUsed{};
        // The bridge's agent grants, where the stdio proxy's are; none: the
        // manager lists and revokes HTTP grants only.
        MCPManagerAgentGrants agentGrants{};
    };

    explicit MCPManagerService(Options options);
    // Stops.
    ~MCPManagerService();
    MCPManagerService(const MCPManagerService&) = delete;
    MCPManagerService& operator=(const MCPManagerService&) = delete;

    // Opens the control listener and registers its endpoint with the
    // bridge, waiting at most `timeout` for the first registration (later
    // ones are retried in the background). False, with the reason, when
    // either fails; the service is then stopped.
    bool start(std::chrono::milliseconds timeout, std::string& reason);
    // Stops the runtime, withdraws the endpoint and closes the listener.
    void stop();

    // What the app's lock says; locking stops the runtime.
    void setUnlocked(bool unlocked);
    // Opens the manager's portal in the browser, starting the runtime when
    // it is not running. None when it did; otherwise, logged, what to tell
    // the person: why management is unavailable when another program holds
    // a port of the manager, and an empty text when MCP Integrations are
    // off, the app is locked, or the runtime or the browser fails.
    std::optional<std::string> openPortal();
    // "Quorvel management is unavailable.", with its cause and next step
    // when another program holds a port of the manager.
    std::string unavailableDescription() const;

    // A change the app itself asks for, from the Access Center's sheets:
    // prepared, confirmed in the confirmation window, journaled and applied
    // as the portal's changes are. Blocks until the change ended, so never
    // on the main thread, where the window is answered. Throws what its
    // preparation throws; every later failure is the view's state and
    // message.
    MCPManagementOperationView applyFromApp(const MCPManagementOperationRequest& request);
    // What removing the protection of a client entry would do: its plan over
    // the manager's workspace roots and the confirmation text MCP Manager
    // shows for it. Throws the planner's errors.
    std::pair<MCPLocalMCPClientUnwrap::Plan, std::string>
    planUnprotect(const MCPClientServerFinding& finding);

    MCPManagerRuntimeDependencies dependencies();
    MCPManagerRuntime& runtime() { return *runtime_; }

private:
    class RuntimeControl;

    bool isUnlocked() const;
    bool mayControl(const platform::XPCPeer& peer) const;
    // The install's command-line tool, known by its executable where the
    // app's own code has no identity (a development install).
    bool isDevelopmentInstallTool(std::int32_t pid) const;
    // One registration over the kept connection; true once the bridge took it.
    bool registerEndpoint(std::chrono::milliseconds timeout);
    std::shared_ptr<platform::XPCConnection> registrationConnection();
    void keepRegistered();
    std::vector<MCPManagerGrantView> listGrants();
    bool confirmOperation(const MCPManagementOperationView& view);
    bool confirmSignIn(const MCPPortalCaller& caller);
    MCPActivityPage activityPage(const MCPActivityQuery& query);
    MCPPreparedManagementChange prepareOperation(const MCPManagementOperationRequest& request);

    Options options_;
    // Test hook: MCPPortalTestHook, read when the service is made.
    bool portalTrustsBrowsersItOpens_ = false;
    mutable platform::UserDefaults sharedDefaults_;
    platform::ProcessInfo processes_;
    platform::CodeSigning codeSigning_;
    CallerIdentityExtractor callers_;
    MCPManagerSources sources_;
    // One confirmation on the screen at a time.
    std::mutex confirming_;
    std::shared_ptr<MCPHTTPBridgeClient> bridge_;
    MCPActivityEvidenceBuffer evidence_{MCPActivityEvidenceBuffer::appLimit};
    // The app's own changes, each the one its caller waits for.
    std::unique_ptr<MCPManagementOperationStore> appOperations_;
    AgentCommandStandardHistory commandHistory_;
    std::unique_ptr<MCPManagerRuntime> runtime_;
    std::unique_ptr<RuntimeControl> control_;
    MCPPortalOpener opener_;
    std::unique_ptr<MCPManagerControlService> service_;
    std::unique_ptr<MCPManagerControlListener> listener_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool unlocked_ = true;
    bool stopping_ = false;
    bool registered_ = false;
    std::shared_ptr<platform::XPCConnection> registration_;
    std::thread keeper_;
    // What a registration connection's loss handlers reach the service
    // through: a connection tears down on its own queue, after it was
    // invalidated and possibly after the service has gone.
    struct Liveness {
        std::mutex lock;
        MCPManagerService* service = nullptr;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

} // namespace quorvel
