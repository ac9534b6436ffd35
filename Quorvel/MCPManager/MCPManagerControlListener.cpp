/*
 * Serves the manager control calls over a local socket and turns away peers that fail either of
 * two gates. A new connection first meets the peer check in accept, then has its token compared
 * with the current nonce at its greeting and again at each call, before the service sees the
 * request. The nonce and the list of admitted connections sit in a shared Core, guarded by its
 * mutex, because connection handlers use them too. Each start begins by stopping, so an earlier
 * socket, nonce and set of connections are gone before new ones are made.
 */
#include "Quorvel/MCPManager/MCPManagerControlListener.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Log/Log.hpp"

#include <mutex>
#include <vector>

namespace quorvel {

namespace {

const platform::Log& listenerLog() {
    static const platform::Log log("MCPManager");
    return log;
}

} // namespace

namespace {

platform::XPCError refusal() {
    return MCPManagerControlService::errorObject(MCPManagementError(MCPManagementError::Case::denied),
                                                 std::string(MCPManagerControlListener::restrictedMessage));
}

} // namespace

// Held by shared_ptr in the listener and in the handlers, so it can outlive the listener object.
// It only refers to the service, which must therefore outlive those handlers as well.
struct MCPManagerControlListener::Core {
    Core(MCPManagerControlService& controlled, PeerCheck check)
        : service(controlled), mayControl(std::move(check)) {}

    MCPManagerControlService& service;
    PeerCheck mayControl;
    std::mutex mutex;
    platform::SecretBytes nonce;
    std::vector<std::weak_ptr<platform::XPCConnection>> connections;

    // False while no nonce is set: without the empty check, an empty token would equal the cleared
    // nonce after stop. The comparison takes the same time wherever the bytes differ, so its
    // timing tells nothing about a partial match.
    bool carriesNonce(const platform::XPCConnection& connection) {
        const auto token = connection.peerToken();
        const std::lock_guard lock(mutex);
        return token && !nonce.empty() && platform::crypto::constantTimeEquals(token->span(), nonce.span());
    }

    static bool accept(const std::shared_ptr<Core>& core,
                       const std::shared_ptr<platform::XPCConnection>& connection) {
        // Fails closed: an unknown peer or a missing check function is refused just like a check
        // that says no. The log then shows process 0 for an unknown peer.
        const auto peer = connection->peer();
        if (!peer || !core->mayControl || !core->mayControl(*peer)) {
            listenerLog().notice("Refused an MCP manager control connection from process " +
                                 std::to_string(peer ? peer->pid : 0));
            connection->refuse(refusal());
            return false;
        }
        // The handlers hold the connection weakly, since a strong pointer stored in its own
        // handlers would keep it alive forever.
        const std::weak_ptr<platform::XPCConnection> weak = connection;
        // A peer without the nonce is let go as soon as it has greeted.
        connection->setGreetingHandler([core, weak] {
            const auto greeted = weak.lock();
            if (greeted && !core->carriesNonce(*greeted)) {
                listenerLog().notice("Ended an MCP manager control connection that did not carry the nonce");
                greeted->invalidate();
            }
        });
        connection->setExportedInterface(MCPManagerControlProtocol::interface(),
                                         [core, weak](platform::XPCCall call, platform::XPCReply reply) {
                                             const auto calling = weak.lock();
                                             const auto kind =
                                                 MCPManagerControlService::callForSelector(call.method);
                                             // The nonce is compared again here, so a connection
                                             // admitted before stop or a restart fails once the
                                             // nonce has changed. An unknown method ends the
                                             // connection too.
                                             if (!calling || !core->carriesNonce(*calling) || !kind) {
                                                 // Nothing of the request is read.
                                                 reply(std::nullopt, refusal());
                                                 if (calling) {
                                                     calling->invalidate();
                                                 }
                                                 return;
                                             }
                                             reply.send(core->service.handle(*kind, call.data));
                                         });
        const std::lock_guard lock(core->mutex);
        // Dropping expired entries at each admission keeps the list from growing with connections
        // that are long gone.
        std::erase_if(core->connections, [](const auto& entry) { return entry.expired(); });
        core->connections.push_back(weak);
        return true;
    }
};

MCPManagerControlListener::MCPManagerControlListener(platform::XPCRuntime& runtime,
                                                     MCPManagerControlService& service, PeerCheck mayControl)
    : runtime_(runtime), core_(std::make_shared<Core>(service, std::move(mayControl))) {}

MCPManagerControlListener::~MCPManagerControlListener() {
    stop();
}

std::error_code MCPManagerControlListener::start() {
    stop();
    {
        const std::lock_guard lock(core_->mutex);
        core_->nonce = MCPManagerEndpoint::newNonce();
    }
    // Short, so the socket's path fits an address in deep runtime folders.
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "mcp-manager.";
    // Each byte gives two hex digits, high half first: 0xa7 becomes "a7". Six bytes add 12
    // characters to the 12 of the prefix.
    for (const auto byte : platform::crypto::randomBytes(6)) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    listener_ = std::make_unique<platform::XPCListener>(
        runtime_, name, [core = core_](const auto& connection) { return Core::accept(core, connection); });
    if (const auto error = listener_->start()) {
        listener_.reset();
        return error;
    }
    // A start without an error may still not be listening; that is reported as an address in use,
    // so success here always means listening.
    if (listener_->state() != platform::XPCListenerState::listening) {
        listener_.reset();
        return std::make_error_code(std::errc::address_in_use);
    }
    return {};
}

void MCPManagerControlListener::stop() {
    if (listener_) {
        listener_->stop();
        listener_.reset();
    }
    // The list is swapped out under the lock and the connections are ended after it is released,
    // because the mutex is not recursive and a handler run by invalidate could need it.
    std::vector<std::weak_ptr<platform::XPCConnection>> connections;
    {
        const std::lock_guard lock(core_->mutex);
        connections.swap(core_->connections);
        core_->nonce = platform::SecretBytes();
    }
    for (const auto& weak : connections) {
        if (const auto connection = weak.lock()) {
            connection->invalidate();
        }
    }
}

std::optional<MCPManagerEndpoint> MCPManagerControlListener::endpoint() const {
    if (!listener_) {
        return std::nullopt;
    }
    const auto path = listener_->socketPath();
    if (!path) {
        return std::nullopt;
    }
    const std::lock_guard lock(core_->mutex);
    return MCPManagerEndpoint{path->string(), core_->nonce};
}

} // namespace quorvel
