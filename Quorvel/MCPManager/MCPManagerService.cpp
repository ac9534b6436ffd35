/*
 * Runs the app's side of the MCP manager by feeding the runtime its callbacks, exposing it on a
 * control listener and keeping that listener registered with the bridge. Portal requests come in
 * through the callbacks built in `dependencies()`, control calls go from the listener through the
 * control service to the runtime, and the app's own changes use a separate operation store but the
 * same preparation and confirmation. `mutex_` guards the lock state and the registration state,
 * and `confirming_` serialises questions to the user. A keeper thread registers again after a
 * loss, so `stop()` joins it before it takes the connection down.
 */
#include "Quorvel/MCPManager/MCPManagerService.hpp"

#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"
#include "Quorvel/MCPManager/MCPProtectionChange.hpp"
#include "Quorvel/MCPManager/MCPRegistrySnapshotBuilder.hpp"

#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalPage.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalTestHook.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityProjection.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientInstallation.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <utility>

namespace quorvel {

namespace {

using Case = MCPManagementError::Case;

// The prefix of the install an executable of it runs from: its bin/ or
// libexec/quorvel/ lies there, as the portal's page does.
std::filesystem::path installPrefix(const std::filesystem::path& executable) {
    // The path is cut by names alone, without touching the disk. `/opt/q/bin/quorvel` gives
    // `/opt/q`, and `/opt/q/libexec/quorvel/quorvel` first steps from `libexec/quorvel` to
    // `libexec` and then also gives `/opt/q`. Without that extra step the second would give
    // `/opt/q/libexec`, and paths such as `bin/quorvel` built on it would miss.
    std::filesystem::path folder = executable.parent_path();
    if (folder.filename() == "quorvel" && folder.parent_path().filename() == "libexec") {
        folder = folder.parent_path();
    }
    return folder.parent_path();
}

// The command-line tools whose `mcp proxy` the scan counts as the proxy: the
// installed one and the one beside this app, which its protections write.
std::vector<std::filesystem::path> commandLineTools(const std::filesystem::path& executable) {
    std::vector<std::filesystem::path> tools = MCPClientConfigScanner::installedCommandLineToolPaths();
    // `prepareOperation` builds the same path as its `commandLineTool`. Change both together, or
    // the scan stops recognising the entries that a protection writes.
    tools.push_back(installPrefix(executable) / "bin/quorvel");
    return tools;
}

std::string searchPath() {
    // `getenv` answers null for an unset variable, and a `std::string` must not be made from null.
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

// Which AI clients are installed, their desktop entries included.
MCPClientInstallation::Probe installationProbe() {
    return MCPClientInstallation::withDesktopEntries(MCPClientInstallation::Probe::live(),
                                                     platform::paths::homeDirectory());
}

const platform::Log& serviceLog() {
    // A function-local static is made once, on first use, even when several threads log at the
    // same time.
    static const platform::Log log("MCPManager");
    return log;
}

} // namespace

// Adapts the concrete runtime to the interface the control service drives. It holds a plain
// reference, so `runtime_` is declared before `control_` in the service and is destroyed after it.
class MCPManagerService::RuntimeControl final : public MCPManagerRuntimeControl {
public:
    explicit RuntimeControl(MCPManagerRuntime& runtime) : runtime_(runtime) {}
    std::string start() override { return runtime_.start(); }
    std::string restart() override { return runtime_.restart(); }
    void stop() override { runtime_.stop(); }
    MCPManagerStatusPayload status() const override { return runtime_.status(); }

private:
    MCPManagerRuntime& runtime_;
};

// Members are initialised in their declaration order, not in the order written here. `options_`
// comes first because the later initialisers read it after the argument was moved from, and
// `callers_` must follow the two members it is given.
MCPManagerService::MCPManagerService(Options options)
    : options_(std::move(options)), sharedDefaults_(std::string(platform::UserDefaults::kSharedSuiteName),
                                                    platform::protectedDefaultsFolder()),
      codeSigning_(MCPPortalPage::installedPath(options_.executable).parent_path() / "code-identity.json"),
      callers_(processes_, codeSigning_),
      sources_({.defaults = options_.workspaceDefaults,
                .vault = options_.vault,
                .home = platform::paths::homeDirectory(),
                .isCommandLineTool =
                    MCPClientConfigScanner::installedCommandCheck(commandLineTools(options_.executable))}),
      bridge_(std::make_shared<MCPHTTPBridgeClient>()), opener_(options_.opener) {
    // No lock is needed yet: loss handlers come with a registration connection, and none is made
    // before `start()`.
    liveness_->service = this;
    // Test hook: read once; said, so that an install that carries it shows.
    portalTrustsBrowsersItOpens_ = MCPPortalTestHook::honoured(installPrefix(options_.executable));
    if (portalTrustsBrowsersItOpens_) {
        serviceLog().notice("Test hook: this install's " + std::string(MCPPortalTestHook::markerPath) +
                            " lets a remote-controlled browser that the app opens be asked about");
    }
    // The runtime is made in the body because `dependencies()` needs finished members. It copies
    // the test hook's flag by value, so the flag has to be read before this line.
    runtime_ = options_.ports ? std::make_unique<MCPManagerRuntime>(dependencies(), *options_.ports)
                              : std::make_unique<MCPManagerRuntime>(dependencies());
    // This store gets the same bridge client that `dependencies()` hands the runtime as its
    // management audit.
    appOperations_ =
        std::make_unique<MCPManagementOperationStore>([] { return platform::systemClock().now(); }, bridge_);
    control_ = std::make_unique<RuntimeControl>(*runtime_);
    // The chain is built from the inside out: the runtime, its adapter, the service that drives
    // the adapter, then the listener that is given the service. Declaration order in the class
    // makes destruction run the other way.
    service_ = std::make_unique<MCPManagerControlService>(
        *control_, MCPManagerControlService::Conditions{
                       .accessEnabled = [this] { return MCPAccessSettings::isEnabled(sharedDefaults_); },
                       .unlocked = [this] { return isUnlocked(); },
                       .openPortal =
                           [this](const std::string& link) {
                               // A failed open is only logged here; the control caller is not told
                               // by this callback.
                               if (const auto error = opener_.open(link)) {
                                   serviceLog().error("Cannot open the MCP portal: " + error.message());
                               }
                           }});
    listener_ = std::make_unique<MCPManagerControlListener>(
        options_.runtime, *service_, [this](const platform::XPCPeer& peer) { return mayControl(peer); });
}

MCPManagerService::~MCPManagerService() {
    stop();
    // A loss handler holds this lock for its whole run. Taking it here waits for a handler already
    // running, and one that comes later finds a null pointer instead of a destroyed service.
    const std::lock_guard lock(liveness_->lock);
    liveness_->service = nullptr;
}

// Most callbacks capture `this`, so whoever holds the result must not call them after the service
// is gone. Those that need just the bridge client share its ownership instead.
MCPManagerRuntimeDependencies MCPManagerService::dependencies() {
    MCPManagerRuntimeDependencies dependencies;
    // Each call builds a new snapshot and looks up the installed clients and `PATH` again, so
    // nothing here goes stale between calls.
    dependencies.registrySnapshot = [this] {
        return MCPRegistrySnapshotBuilder(
                   {.sources = &sources_,
                    .activity = [this](const MCPActivityQuery& query) { return activityPage(query); },
                    .now = [] { return platform::systemClock().now(); },
                    .installation = installationProbe(),
                    .searchPath = searchPath()})
            .build();
    };
    // The path is fixed when the dependencies are made, but the page is read from disk at each
    // call.
    dependencies.portalDocument = [page = MCPPortalPage::installedPath(options_.executable)] {
        return MCPPortalPage::read(page);
    };
    // The setting and the app's lock are folded into one answer, so to the runtime a locked app
    // looks like one with MCP access turned off.
    dependencies.mcpAccessEnabled = [this] {
        return MCPAccessSettings::isEnabled(sharedDefaults_) && isUnlocked();
    };
    dependencies.httpAuthority = [bridge = bridge_](const MCPHTTPAuthorityCommand& command) {
        return bridge->request(command);
    };
    dependencies.prepareOperation = [this](const MCPManagementOperationRequest& request) {
        return prepareOperation(request);
    };
    dependencies.confirmOperation = [this](const MCPManagementOperationView& view) {
        return confirmOperation(view);
    };
    dependencies.credentialOptions = [this] { return sources_.credentialOptions(); };
    dependencies.listGrants = [this] { return listGrants(); };
    dependencies.loadHTTPActivity = [this](const MCPActivityQuery& query) { return activityPage(query); };
    dependencies.recordHTTPActivity = [this, bridge = bridge_](const MCPHTTPActivityEvent& event) {
        // While the bridge refuses records each is written through, so that
        // a refusal reaches the call it belongs to as it comes.
        if (bridge->activityRefused()) {
            MCPHTTPActivityRecording::recordHTTPActivity(
                evidence_, event, [bridge](platform::SecretBytes data) { bridge->recordActivity(data); });
            return;
        }
        // Otherwise it leaves the reply's path: the event stays visible as
        // unconfirmed until the bridge has stored it, and one refused stays
        // so.
        evidence_.record(event);
        // The event is put in `evidence_` before it is queued because the completion removes it by
        // id. In the other order a quick completion could find nothing to remove, and the stored
        // event would stay listed as unconfirmed.
        bridge->queueActivity(MCPHTTPActivityRecording::encodedHTTPActivity(event),
                              [this, id = event.id](bool stored) {
                                  if (stored) {
                                      evidence_.remove(id);
                                  }
                              });
    };
    dependencies.flushHTTPActivity = [bridge = bridge_] { bridge->flushActivity(); };
    dependencies.openAccessCenter = [] { return false; };
    dependencies.confirmSignIn = [this](const MCPPortalCaller& caller) { return confirmSignIn(caller); };
    dependencies.signInRefused = [show = options_.showSignInRefused](const MCPPortalCaller& caller) {
        // Calling an empty `std::function` throws `std::bad_function_call`, so a missing option
        // has to be tested for.
        if (show) {
            show(caller);
        }
    };
    dependencies.linkAlreadyUsed = [show = options_.showLinkUsed](const std::string& first,
                                                                  const std::optional<std::string>& later) {
        if (show) {
            show(first, later);
        }
    };
    dependencies.managementAudit = bridge_;
    dependencies.portalTrustsBrowsersItOpens = portalTrustsBrowsersItOpens_;
    return dependencies;
}

MCPActivityPage MCPManagerService::activityPage(const MCPActivityQuery& query) {
    // The snapshot is taken before the stored events are loaded. A record the bridge confirms in
    // the meantime leaves `evidence_` but is still in this copy, so it cannot drop out between the
    // two reads.
    const auto buffered = evidence_.snapshot();
    return MCPActivityProjection::loadPage(
        [this] { return commandHistory_.loadEvents(); }, {},
        [] { return MCPManagementAuditStore::standard().readMCPManagementAuditEvents(); }, buffered.events,
        buffered.overflow, query, platform::systemClock().now());
}

// Serves both the portal, through `dependencies()`, and `applyFromApp`. The access setting and the
// lock are passed as functions rather than values, so the preparation can read their current state
// whenever it asks.
MCPPreparedManagementChange
MCPManagerService::prepareOperation(const MCPManagementOperationRequest& request) {
    MCPManagementChangePreparation preparation(
        {.sources = &sources_,
         .accessEnabled = [this] { return MCPAccessSettings::isEnabled(sharedDefaults_); },
         .unlocked = [this] { return isUnlocked(); },
         .authority =
             [bridge = bridge_](const MCPHTTPAuthorityCommand& command) { return bridge->request(command); },
         .revokeGrant = [this](const platform::Uuid& grant) { runtime_->revokeGrant(grant); },
         .revokeBinding =
             [this](const MCPHTTPAssociationBinding& binding) { runtime_->revokeBinding(binding); },
         .agentGrants = options_.agentGrants,
         .commandLineTool = installPrefix(options_.executable) / "bin/quorvel",
         .now = [] { return platform::systemClock().now(); },
         .searchPath = searchPath(),
         .clientInstalled =
             [](MCPClientConfigSource client) {
                 return MCPClientInstallation::isInstalled(client, installationProbe());
             }});
    return preparation.prepare(request);
}

// Works in three steps: check, prepare, confirm. Confirming goes through `confirmOperation`, so
// these changes wait in the same queue as the portal's questions.
MCPManagementOperationView MCPManagerService::applyFromApp(const MCPManagementOperationRequest& request) {
    // Revoking stays possible while MCP access is off, so that a person can still withdraw a grant
    // then. It does need the app to be unlocked.
    const auto allowed = [this, kind = request.kind] {
        return isUnlocked() &&
               (kind == MCPManagementOperationKind::revoke || MCPAccessSettings::isEnabled(sharedDefaults_));
    };
    if (!allowed()) {
        // The lock decides which error is thrown: a locked app gives `denied` even when access is
        // off too, and `mcpAccessDisabled` is left for an unlocked app with the setting off.
        throw MCPManagementError(isUnlocked() ? Case::mcpAccessDisabled : Case::denied);
    }
    // The app's own changes share one owner: each waits for its own end.
    constexpr std::string_view owner = "app";
    // `prepareOperation` runs while the arguments are evaluated, so when it throws, the store has
    // not been called and the error goes straight to the caller.
    const auto prepared =
        appOperations_->prepare(std::string(owner), request.kind, prepareOperation(request), std::nullopt);
    // `allowed` is handed over as a function so that the store can ask again later, after the user
    // has taken time to answer.
    return appOperations_->confirm(
        prepared.id, std::string(owner),
        [this](const MCPManagementOperationView& view) { return confirmOperation(view); }, allowed);
}

std::pair<MCPLocalMCPClientUnwrap::Plan, std::string>
MCPManagerService::planUnprotect(const MCPClientServerFinding& finding) {
    auto plan =
        MCPLocalMCPClientUnwrap::plan(finding, sources_.workspaceRoots(), std::nullopt, sources_.home());
    // The preview is made from the plan before the plan is moved into the result; swapping the two
    // would describe a moved-from plan.
    std::string preview = MCPProtectionChange::removeProtectionPreviewText(plan);
    return {std::move(plan), std::move(preview)};
}

bool MCPManagerService::confirmOperation(const MCPManagementOperationView& view) {
    const auto allowed = [&] {
        return isUnlocked() && (view.kind == MCPManagementOperationKind::revoke ||
                                MCPAccessSettings::isEnabled(sharedDefaults_));
    };
    // Refuses at once when the answer is already known, without waiting behind a question that is
    // still open.
    if (!options_.confirm || !allowed()) {
        return false;
    }
    const std::lock_guard one(confirming_);
    // The wait for `confirming_` can last as long as another question stays open, so the state is
    // checked again. If the user locks the app while question A is shown, the waiting question B
    // is refused without appearing.
    if (!allowed() || !options_.confirm(view)) {
        return false;
    }
    // A lock or a switch turned off while the question was open refuses too.
    return allowed();
}

bool MCPManagerService::confirmSignIn(const MCPPortalCaller& caller) {
    if (!options_.confirmSignIn || !isUnlocked()) {
        return false;
    }
    // This is the mutex `confirmOperation` takes, so a sign-in question and a change question are
    // never open together.
    const std::lock_guard one(confirming_);
    // A lock while the question was open refuses too.
    return isUnlocked() && options_.confirmSignIn(caller) && isUnlocked();
}

// Joins two sources into one list: HTTP grants from a bridge snapshot, then the stdio proxy's
// grants from the app's agent grants.
std::vector<MCPManagerGrantView> MCPManagerService::listGrants() {
    const auto reply = bridge_->request({MCPHTTPAuthorityCommand::Snapshot{}});
    std::vector<MCPManagerGrantView> views;
    // A reply without grants counts as an empty list, so the stdio grants below are still added.
    for (const auto& grant : reply.grants.value_or(std::vector<MCPHTTPGrantSummary>{})) {
        const auto& binding = grant.principal.binding;
        MCPManagerGrantView view;
        view.id = grant.id;
        view.serverID = binding.serverID;
        view.serverName = binding.identity.upstreamName;
        view.workspaceID = MCPManagerSources::workspaceID(binding.identity.workspacePath);
        view.workspacePath = binding.identity.workspacePath;
        view.clientLabel = std::string(displayName(binding.client));
        view.transport = MCPUpstreamTransport::streamableHTTP;
        view.expiresAt = grant.expiresAt;
        view.scopeLabel = "HTTP session";
        view.credentialLabels = grant.credentialLabels;
        views.push_back(std::move(view));
    }
    if (options_.agentGrants.active) {
        for (const AgentJITGrant& grant : options_.agentGrants.active()) {
            // The agent grants can include ones that do not belong to the MCP stdio proxy; those
            // are left out.
            if (isMCPStdioProxyGrant(grant)) {
                views.push_back(mcpStdioGrantView(grant));
            }
        }
    }
    return views;
}

// The result reads the opposite way to most optionals: no value means the portal was opened, a
// text is the message to show, and an empty text is a failure without a message of its own.
std::optional<std::string> MCPManagerService::openPortal() {
    if (!MCPAccessSettings::isEnabled(sharedDefaults_) || !isUnlocked()) {
        return std::string();
    }
    try {
        const auto link = runtime_->start();
        if (link.empty()) {
            return std::string();
        }
        if (const auto error = opener_.open(link)) {
            serviceLog().error("Cannot open the MCP portal: " + error.message());
            return std::string();
        }
        return std::nullopt;
    } catch (const MCPManagerPortInUse& taken) {
        serviceLog().error(std::string("Cannot start the MCP manager for its portal: ") + taken.what());
        return mcpManagementUnavailableBecause(taken.what());
    } catch (const std::exception& error) {
        serviceLog().error(std::string("Cannot start the MCP manager for its portal: ") + error.what());
        return std::string();
    }
}

std::string MCPManagerService::unavailableDescription() const {
    try {
        // If the port check itself throws, the error is dropped and the general text below is
        // used, so this description can still be shown.
        if (const auto held = runtime_->portHeldElsewhere()) {
            return mcpManagementUnavailableBecause(*held);
        }
    } catch (const std::exception&) {
    }
    return std::string(MCPManagementError(Case::unavailable).description());
}

bool MCPManagerService::isUnlocked() const {
    // `mutex_` is not recursive, so this must not be called by code that already holds it.
    const std::lock_guard lock(mutex_);
    return unlocked_;
}

void MCPManagerService::setUnlocked(bool unlocked) {
    {
        // The flag is set before the runtime stops, so checks made during the stop already see a
        // locked app. The mutex is released first because the runtime's callbacks call
        // `isUnlocked()`, which takes it too. Unlocking does not start the runtime.
        const std::lock_guard lock(mutex_);
        unlocked_ = unlocked;
    }
    if (!unlocked) {
        runtime_->stop();
    }
}

bool MCPManagerService::mayControl(const platform::XPCPeer& peer) const {
    // The order matters because a process id can be reused. The identity is read by pid first; if
    // the peer is still running afterwards, the pid was its own throughout, so the identity cannot
    // be that of a later process.
    const auto caller = callers_.identity(peer.pid);
    if (!platform::isRunning(peer)) {
        return false;
    }
    if (MCPManagerEndpointRegistry::isApp(caller)) {
        return true;
    }
    // The app itself passed above without this setting; a command-line tool also needs CLI access
    // turned on.
    return (MCPManagerEndpointRegistry::isCommandLineTool(caller) || isDevelopmentInstallTool(peer.pid)) &&
           BridgeSettings::isCLIAccessEnabled(sharedDefaults_);
}

bool MCPManagerService::isDevelopmentInstallTool(std::int32_t pid) const {
    // Behind the boundary the tool carries its code identity, and a program
    // of the user that merely runs its file, traced or preloaded, is not it.
    if (codeSigning_.currentTeamIdentifier()) {
        return false;
    }
    const auto executable = processes_.executablePath(pid);
    if (!executable) {
        return false;
    }
    // The tool's MCP commands run as the program it becomes in the helper
    // folder.
    const auto prefix = installPrefix(options_.executable);
    for (const auto& tool : {prefix / "bin/quorvel", prefix / "libexec/quorvel/quorvel"}) {
        std::error_code error;
        // Links are resolved before comparing, so a `bin/quorvel` that links to another file
        // matches a process running that file. With the error code a missing candidate is skipped
        // instead of throwing, and the other one is still tried.
        const auto resolved = std::filesystem::canonical(tool, error);
        if (!error && std::filesystem::path(*executable) == resolved) {
            return true;
        }
    }
    return false;
}

bool MCPManagerService::start(std::chrono::milliseconds timeout, std::string& reason) {
    // The listener has to be open first, since `registerEndpoint` sends the endpoint it gets from
    // it.
    if (const auto error = listener_->start()) {
        reason = "the control socket cannot be opened: " + error.message();
        return false;
    }
    const auto connection = registrationConnection();
    {
        // Clearing `stopping_` lets the service start again after a stop; otherwise the new keeper
        // thread would end at once.
        const std::lock_guard lock(mutex_);
        stopping_ = false;
        registration_ = connection;
    }
    // Resumed without `mutex_` held, because the loss handlers take that mutex.
    connection->resume();
    if (!registerEndpoint(timeout)) {
        reason = "the bridge did not take the MCP manager's registration";
        // No keeper thread exists yet at this point; `stop()` copes with that through its
        // `joinable()` check.
        stop();
        return false;
    }
    keeper_ = std::thread([this] { keepRegistered(); });
    return true;
}

// The connection is returned with its handlers set but not resumed. The caller stores it in
// `registration_` first and then resumes it, so a loss is never reported for a connection the
// service does not yet hold.
std::shared_ptr<platform::XPCConnection> MCPManagerService::registrationConnection() {
    auto connection = MCPHTTPBridgeClient::connectToBridge(options_.runtime);
    // Captures the shared liveness record, not `this`, as the handler can outlive the service.
    // Locks are taken here as `liveness->lock`, then `mutex_`; taking them the other way round
    // elsewhere could deadlock.
    const auto lost = [liveness = liveness_] {
        const std::lock_guard alive(liveness->lock);
        if (auto* service = liveness->service) {
            const std::lock_guard lock(service->mutex_);
            service->registered_ = false;
            service->changed_.notify_all();
        }
    };
    // Either event wakes the keeper. It then tells them apart with `isInvalidated()`: an
    // interrupted connection is used again, an invalidated one is replaced.
    connection->setInterruptionHandler(lost);
    connection->setInvalidationHandler(lost);
    return connection;
}

bool MCPManagerService::registerEndpoint(std::chrono::milliseconds timeout) {
    const auto endpoint = listener_->endpoint();
    std::shared_ptr<platform::XPCConnection> connection;
    {
        // Only the pointer is copied under the lock. The call below can block for the whole
        // timeout, and holding `mutex_` that long would stall the loss handlers and
        // `isUnlocked()`.
        const std::lock_guard lock(mutex_);
        connection = registration_;
    }
    if (!endpoint || !connection) {
        return false;
    }
    const auto outcome =
        callAndWait(options_.runtime, *connection, BridgeXPCMethod::registerMCPManagerEndpoint,
                    endpoint->encoded(), timeout);
    const bool taken = !outcome.timedOut && !outcome.result.error;
    if (!taken) {
        // A timeout carries no error, and an error may not be readable as a transport error; in
        // both cases the log line goes out without a reason.
        const auto refusal =
            outcome.result.error ? BridgeTransportError::read(*outcome.result.error) : std::nullopt;
        serviceLog().notice("The bridge did not register the MCP manager" +
                            (refusal ? ": " + refusal->message : std::string()));
    }
    const std::lock_guard lock(mutex_);
    registered_ = taken;
    return taken;
}

void MCPManagerService::keepRegistered() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The predicate is tested before sleeping, so a loss or a stop signalled while the thread
        // was busy is not missed.
        changed_.wait(lock, [this] { return stopping_ || !registered_; });
        if (stopping_) {
            return;
        }
        // An invalidated connection carries nothing more: the bridge is
        // reached afresh.
        const bool reconnect = registration_->isInvalidated();
        // `registerEndpoint` and the block below lock `mutex_` themselves, so it has to be
        // released here and taken again after the attempt.
        lock.unlock();
        if (reconnect) {
            const auto connection = registrationConnection();
            {
                const std::lock_guard guard(mutex_);
                registration_ = connection;
            }
            connection->resume();
        }
        // With the default retry of 1000 ms, a bridge that never answers is tried about every 6
        // seconds: 5 for the timeout and 1 for the pause. A `stop()` during an attempt can wait up
        // to those 5 seconds for the thread.
        const bool taken = registerEndpoint(std::chrono::seconds(5));
        lock.lock();
        if (taken) {
            serviceLog().info("Registered the MCP manager with the bridge again");
        } else {
            // This pause ends early for a stop only. Another loss signal does not shorten it, so a
            // flapping bridge is not called in a tight loop.
            changed_.wait_for(lock, options_.registrationRetry, [this] { return stopping_; });
        }
    }
}

// Can be called again, as the destructor does after an explicit stop: by then the keeper is no
// longer joinable and `registration_` is null, so the withdrawal is skipped.
void MCPManagerService::stop() {
    {
        // Setting the flag under the mutex keeps the keeper from testing its predicate just before
        // the change and then sleeping through the notification.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (keeper_.joinable()) {
        keeper_.join();
    }
    // Taken once the keeper is gone, which may have replaced it.
    std::shared_ptr<platform::XPCConnection> connection;
    {
        const std::lock_guard lock(mutex_);
        connection = std::move(registration_);
    }
    if (connection) {
        bool wasRegistered = false;
        {
            const std::lock_guard lock(mutex_);
            // Read before the connection is invalidated, because its loss handler also clears
            // `registered_` and the withdrawal would then be skipped.
            wasRegistered = registered_;
            registered_ = false;
        }
        if (wasRegistered) {
            (void)callAndWait(options_.runtime, *connection, BridgeXPCMethod::clearMCPManagerEndpoint,
                              std::nullopt, std::chrono::seconds(5));
        }
        // Called without `mutex_` held, as the invalidation handler needs it. The withdrawal above
        // goes first because an invalidated connection can no longer carry it.
        connection->invalidate();
    }
    // The listener closes before the runtime stops, so that a control call does not come in and
    // start the runtime again.
    listener_->stop();
    runtime_->stop();
    // The proxy's last records reach the bridge before the service goes.
    bridge_->flushActivity();
}

} // namespace quorvel
