/*
 * Owns the bridge clients, the scan cache and the snapshot loader, and hands each screen's model
 * closures and references into them. Those sources point back into this object, so it must outlive
 * their use. Work off the main thread takes a token from holdWhileWorking, and the destructor
 * waits on the count of tokens before the members go. HTTP grants take a separate path, through
 * the authority client or a proxy callback, with their typed errors reworded on the way out.
 */
#include "Quorvel/AccessCenter/AccessCenterServices.hpp"

#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"
#include "Quorvel/AccessCenter/AgentLeakNotifications.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <chrono>
#include <cstdlib>

namespace quorvel {

namespace {

// The HTTP authority's failures are worded for the person already: the
// screen shows them as the typed errors they are.
template <class Work>
auto askingTheAuthority(const Work& work) {
    // Serves work that returns a value and work that returns nothing alike. Only
    // MCPManagementError is converted, keeping its number and description; other exceptions pass
    // unchanged.
    try {
        return work();
    } catch (const MCPManagementError& failure) {
        throw platform::LocalizedError(failure.number(), std::string(failure.description()));
    }
}

// Gives null, meaning no scan, when there are no settings or HOME is unset or empty. The settings
// are held by reference and must outlive the cache.
std::unique_ptr<MCPClientConfigScanCache> scanCacheFor(platform::UserDefaults* defaults,
                                                       const std::filesystem::path& besideTheApp) {
    const char* home = std::getenv("HOME");
    if (defaults == nullptr || home == nullptr || *home == '\0') {
        return nullptr;
    }
    std::vector<std::filesystem::path> tools = MCPClientConfigScanner::installedCommandLineToolPaths();
    if (!besideTheApp.empty()) {
        tools.push_back(besideTheApp);
    }
    return std::make_unique<MCPClientConfigScanCache>(
        MCPClientConfigScanner(MCPClientConfigScanner::installedCommandCheck(tools)), *defaults, home);
}

// The returned function borrows the cache, so it must not be called after the cache is gone. A
// null cache gives an empty function, which the loader's sources treat as no findings.
std::function<std::vector<MCPClientServerFinding>(const std::vector<AgentJITGrant>&)>
scanOf(MCPClientConfigScanCache* scan) {
    if (scan == nullptr) {
        return {};
    }
    return [scan](const std::vector<AgentJITGrant>& grants) { return scan->findings(grants); };
}

} // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// The loader binds to agents_, ssh_ and the scan cache, so it must stay declared after them; it is
// then also destroyed before them. The last empty braces leave processEvents unset, which selects
// the machine's process table. Without a home folder, standard() throws and no object is made.
AccessCenterServices::AccessCenterServices(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      mcpScan_(scanCacheFor(collaborators_.standardDefaults, collaborators_.besideTheApp)),
      agents_(JITGrantBridgeTransport(collaborators_.xpcRuntime)),
      ssh_(JITGrantBridgeTransport(collaborators_.xpcRuntime)),
      cliSessions_(JITGrantBridgeTransport(collaborators_.xpcRuntime)),
      loader_(std::make_unique<AccessCenterSnapshotLoader>(
          accessCenterLiveDependencies({agents_,
                                        ssh_,
                                        AccessCenterJournalFiles::standard(),
                                        collaborators_.knownVaultItems,
                                        scanOf(mcpScan_.get()),
                                        {}}))),
      http_() {}

AccessCenterGrantModel::Sources AccessCenterServices::grantModelSources() {
    return {*loader_,
            agents_,
            ssh_,
            last_,
            collaborators_.mainExecutor,
            [] { return std::chrono::system_clock::now(); },
            [this] {
                return askingTheAuthority([this] {
                    MCPHTTPAuthorityCommand command;
                    command.value = MCPHTTPAuthorityCommand::Snapshot{};
                    const auto reply = http_.request(command);
                    // Current grants come first and past ones are appended, with a missing list
                    // read as empty: 2 grants and 3 in the history give 5 entries. Nothing is
                    // merged or sorted here.
                    auto grants = reply.grants.value_or(std::vector<MCPHTTPGrantSummary>{});
                    const auto history = reply.history.value_or(std::vector<MCPHTTPGrantSummary>{});
                    grants.insert(grants.end(), history.begin(), history.end());
                    return grants;
                });
            },
            [this](const platform::Uuid& id) {
                askingTheAuthority([this, &id] {
                    // An exception from the proxy callback ends the attempt, and the authority is
                    // then not asked; only an unset callback or a false answer leads on to it.
                    if (collaborators_.revokeHTTPGrantThroughProxy &&
                        collaborators_.revokeHTTPGrantThroughProxy(id)) {
                        return;
                    }
                    MCPHTTPAuthorityCommand command;
                    command.value = MCPHTTPAuthorityCommand::Revoke{id};
                    http_.request(command);
                });
            },
            [this](const BridgeActiveSession& session) { endDirectCLISession(session); },
            [journal = AgentCommandHistoryStore::defaultFileURL()](platform::Date now) {
                return latestAgentLeakEventID(journal, now);
            },
            [this] { postAgentLeakNotification(notifications_); },
            [this] { return holdWhileWorking(); }};
}

void AccessCenterServices::endDirectCLISession(const BridgeActiveSession& session) const {
    // Each step runs whatever the one before came to: the refresh that
    // follows shows what is left.
    try {
        cliSessions_.end(session.id());
    } catch (...) {
    }
    // SSH records are removed by scope, so a session without one skips this step.
    if (session.scope) {
        try {
            (void)SSHAgentSessionStatusStore::removeSessions(*session.scope,
                                                             SSHAgentSessionStatusStore::defaultFileURL());
        } catch (...) {
        }
    }
}

AccessCenterServices::~AccessCenterServices() {
    std::unique_lock lock(busyMutex_);
    // Runs before any member is destroyed, so holders can still use the clients meanwhile. With no
    // holder it returns at once.
    idle_.wait_for(lock, std::chrono::seconds(30), [this] { return busy_ == 0; });
}

// Each call counts once, however often its pointer is copied: two calls make busy_ 2, and it drops
// to 1 when the last copy from one of them goes. That may happen on another thread, hence the lock
// in the deleter.
std::shared_ptr<void> AccessCenterServices::holdWhileWorking() {
    {
        const std::lock_guard lock(busyMutex_);
        ++busy_;
    }
    // Not owned: the pointer only counts the holders.
    return std::shared_ptr<void>(this, [](AccessCenterServices* services) {
        {
            const std::lock_guard lock(services->busyMutex_);
            --services->busy_;
        }
        services->idle_.notify_all();
    });
}

} // namespace quorvel
