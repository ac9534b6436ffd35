#include "QuorvelBridgeHost/MCPManager/MCPManagerRuntime.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerPortalServer.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr const char* kPortalUnavailable = "portalUnavailable";

// A lock handed to its waiters in the order they asked for it: each caller
// draws a ticket and waits until that ticket is served.
class LifecycleTurn {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = nextTicket_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        // The holder's ticket is the one being served.
        return nextTicket_ == serving_ ? 0 : static_cast<std::size_t>(nextTicket_ - serving_ - 1);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

// Who holds the port, in the words the user reads: the program and its
// process where the system lets this user see them, else its owner.
std::string portHolder(std::uint16_t port) {
    const std::string address = std::string(MCPManagerRuntime::host) + ":" + std::to_string(port);
    constexpr std::string_view retry = "then run quorvel mcp start, or open MCP Manager, again.";
    const auto listener = platform::procnet::tcpListener("/proc", {127, 0, 0, 1}, port);
    if (!listener) {
        return address + " is in use by another program. Stop the program that holds it, " +
               std::string(retry);
    }
    const bool ours = listener->uid == ::getuid();
    const std::string user = platform::ProcessInfo::userName(listener->uid)
                                 .value_or("with the user ID " + std::to_string(listener->uid));
    // MCP Manager's addresses are fixed, for clients' files to name them:
    // one user of the computer has them at a time.
    const std::string nextStep =
        ours ? "Stop that program, " + std::string(retry)
             : "MCP Manager serves one user of this computer at a time, and " + user + " has it now. Ask " +
                   user + " to run quorvel mcp stop or to quit Quorvel, " + std::string(retry);
    if (listener->pid) {
        const auto executable = platform::ProcessInfo().executablePath(*listener->pid);
        const std::string program =
            executable ? std::filesystem::path(*executable).filename().string() : std::string("a program");
        return address + " is in use by " + program + " (process " + std::to_string(*listener->pid) +
               (ours ? "" : ", user " + user) + "). " + nextStep;
    }
    return address + " is in use by " +
           (ours ? std::string("another program of yours") : "a program of the user " + user) + ". " +
           nextStep;
}

} // namespace

struct MCPManagerRuntime::State {
    State(MCPManagerRuntimeDependencies dependencies, Ports ports)
        : dependencies(std::move(dependencies)), ports(ports) {}

    MCPManagerRuntimeDependencies dependencies;
    Ports ports;
    LifecycleTurn turn;

    // Written only by the holder of the turn; read by status and the
    // revocations at any time.
    mutable std::mutex mutex;
    MCPManagerRunState state = MCPManagerRunState::stopped;
    std::optional<std::string> failureCode;
    std::shared_ptr<MCPManagerPortalServer> server;
    std::shared_ptr<MCPHTTPProxyServer> httpProxy;

    void set(MCPManagerRunState next, std::optional<std::string> failure) {
        std::lock_guard lock(mutex);
        state = next;
        failureCode = std::move(failure);
    }

    std::shared_ptr<MCPHTTPProxyServer> proxy() const {
        std::lock_guard lock(mutex);
        return httpProxy;
    }

    // Stops and drops both servers, the portal first; their failures are of
    // no use to anyone once the references are gone.
    void releaseServers() {
        std::shared_ptr<MCPManagerPortalServer> portal;
        std::shared_ptr<MCPHTTPProxyServer> proxy;
        {
            std::lock_guard lock(mutex);
            portal = std::move(server);
            proxy = std::move(httpProxy);
        }
        if (portal) {
            try {
                portal->stop();
            } catch (...) {
            }
        }
        if (proxy) {
            try {
                proxy->stop();
            } catch (...) {
            }
        }
    }

    std::string startLocked();
    void stopLocked();
};

namespace {

// Holds the lifecycle turn for one start, stop or restart.
class HeldTurn {
public:
    explicit HeldTurn(LifecycleTurn& turn) : turn_(turn) { turn_.acquire(); }
    ~HeldTurn() { turn_.release(); }
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;

private:
    LifecycleTurn& turn_;
};

} // namespace

std::string MCPManagerRuntime::State::startLocked() {
    if (!dependencies.mcpAccessEnabled || !dependencies.mcpAccessEnabled()) {
        throw MCPManagementError(MCPManagementError::Case::mcpAccessDisabled);
    }
    std::shared_ptr<MCPManagerPortalServer> running;
    {
        std::lock_guard lock(mutex);
        if (state == MCPManagerRunState::running && server) {
            running = server;
        }
    }
    if (running) {
        return running->makeBootstrapURL();
    }
    set(MCPManagerRunState::starting, std::nullopt);
    // Nothing of an earlier start may keep a port while this one binds.
    releaseServers();

    auto portal = std::make_shared<MCPManagerPortalServer>(dependencies);
    std::shared_ptr<MCPHTTPProxyServer> proxy;
    // The port a start is binding, for the cause of its failure.
    std::uint16_t binding = ports.portal;
    try {
        portal->start(host, ports.portal);
        binding = ports.proxy;
        proxy = std::make_shared<MCPHTTPProxyServer>(dependencies);
        proxy->start(host, ports.proxy);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            std::rethrow_exception(failure);
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::address_in_use) {
                failure = std::make_exception_ptr(MCPManagerPortInUse(portHolder(binding)));
            }
        } catch (...) {
        }
        set(MCPManagerRunState::failed, kPortalUnavailable);
        // A proxy that failed to bind has cleaned up after itself.
        try {
            portal->stop();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    {
        std::lock_guard lock(mutex);
        server = portal;
        httpProxy = proxy;
        state = MCPManagerRunState::running;
    }
    try {
        return portal->makeBootstrapURL();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        set(MCPManagerRunState::failed, kPortalUnavailable);
        // A start that cannot hand out its link leaves nothing serving: the
        // proxy would otherwise answer for a manager that reports failure.
        releaseServers();
        std::rethrow_exception(failure);
    }
}

void MCPManagerRuntime::State::stopLocked() {
    {
        std::lock_guard lock(mutex);
        if (state == MCPManagerRunState::stopped) {
            return;
        }
        state = MCPManagerRunState::stopping;
    }
    releaseServers();
    set(MCPManagerRunState::stopped, std::nullopt);
}

MCPManagerRuntime::MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies)
    : MCPManagerRuntime(std::move(dependencies), Ports{}) {}

MCPManagerRuntime::MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies, Ports ports)
    : state_(std::make_unique<State>(std::move(dependencies), ports)) {}

MCPManagerRuntime::~MCPManagerRuntime() = default;

std::string MCPManagerRuntime::start() {
    HeldTurn turn(state_->turn);
    return state_->startLocked();
}

void MCPManagerRuntime::stop() {
    HeldTurn turn(state_->turn);
    state_->stopLocked();
}

std::string MCPManagerRuntime::restart() {
    HeldTurn turn(state_->turn);
    state_->stopLocked();
    return state_->startLocked();
}

std::optional<std::string> MCPManagerRuntime::portHeldElsewhere() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->state == MCPManagerRunState::running) {
            return std::nullopt;
        }
    }
    for (const std::uint16_t port : {state_->ports.portal, state_->ports.proxy}) {
        if (platform::procnet::tcpListener("/proc", {127, 0, 0, 1}, port)) {
            return portHolder(port);
        }
    }
    return std::nullopt;
}

MCPManagerStatusPayload MCPManagerRuntime::status() const {
    std::lock_guard lock(state_->mutex);
    const bool running = state_->state == MCPManagerRunState::running;
    MCPManagerStatusPayload payload;
    payload.state = state_->state;
    if (running) {
        payload.portalURL = portalURL;
    }
    payload.registryLoaded = running;
    payload.stdioProxyAvailable = true;
    payload.httpProxyAvailable = running;
    payload.failureCode = state_->failureCode;
    return payload;
}

std::size_t MCPManagerRuntime::waitingForTurn() const {
    return state_->turn.waiting();
}

void MCPManagerRuntime::revokeGrant(const platform::Uuid& grantID) {
    if (const auto proxy = state_->proxy()) {
        proxy->router()->revokeGrant(grantID);
        return;
    }
    (void)state_->dependencies.httpAuthority(
        MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
}

void MCPManagerRuntime::revokeBinding(const MCPHTTPAssociationBinding& binding) {
    if (const auto proxy = state_->proxy()) {
        proxy->router()->revokeBinding(binding);
        return;
    }
    (void)state_->dependencies.httpAuthority(
        MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::RevokeBinding{binding}});
}

} // namespace quorvel
