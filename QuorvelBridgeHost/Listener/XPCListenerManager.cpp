#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <shared_mutex>
#include <utility>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const platform::Log& listenerLog() {
    static const platform::Log log("XPCListenerManager");
    return log;
}

} // namespace

// The handler as the connections reach it: gone once the manager is, and
// never while one of its calls runs.
struct XPCListenerManager::Exported {
    std::shared_mutex mutex;
    XPCRequestHandler* handler = nullptr;

    void handle(platform::XPCCall call, const platform::XPCReply& reply) {
        const std::shared_lock lock(mutex);
        if (handler == nullptr) {
            reply(std::nullopt, XPCRequestHandler::makeBridgeError(BridgeErrorCode::appUnavailable,
                                                                   "The Quorvel bridge is shutting down"));
            return;
        }
        handler->handle(std::move(call), reply);
    }

    void ended(std::uint64_t connection) {
        const std::shared_lock lock(mutex);
        if (handler != nullptr) {
            handler->connectionEnded(connection);
        }
    }
};

XPCListenerManager::XPCListenerManager(platform::XPCRuntime& runtime, XPCRequestHandler& handler,
                                       const platform::CodeSigningProviding& codeSigning,
                                       const platform::ProcessTable& processes, Configuration configuration)
    : runtime_(runtime), codeSigning_(codeSigning), processes_(processes),
      configuration_(std::move(configuration)), exported_(std::make_shared<Exported>()) {
    exported_->handler = &handler;
}

XPCListenerManager::~XPCListenerManager() {
    stop();
    const std::unique_lock lock(exported_->mutex);
    exported_->handler = nullptr;
}

void XPCListenerManager::start() {
    if (listener_) {
        return;
    }
    listener_ = std::make_unique<platform::XPCListener>(
        runtime_, std::string(bridgeServiceName),
        [this](const std::shared_ptr<platform::XPCConnection>& connection) {
            return acceptConnection(connection);
        });
    if (configuration_.protectedSocketFolder) {
        listener_->setProtectedFolder(*configuration_.protectedSocketFolder);
    } else {
        listener_->setSocketActivationName(std::string(socketActivationName));
    }
    // The listener logs why it cannot serve; its state tells the caller.
    (void)listener_->start();
}

void XPCListenerManager::stop() {
    if (!listener_) {
        return;
    }
    listener_->stop();
    listener_.reset();
}

platform::XPCListenerState XPCListenerManager::state() const {
    return listener_ ? listener_->state() : platform::XPCListenerState::stopped;
}

std::optional<fs::path> XPCListenerManager::socketPath() const {
    return listener_ ? listener_->socketPath() : std::nullopt;
}

bool XPCListenerManager::acceptConnection(const std::shared_ptr<platform::XPCConnection>& connection) {
    auto* pinned = configuration_.callerIdentities;
    // One look at the peer's code serves both the trust in it and its pin,
    // which the check that it still runs then covers too.
    std::optional<CallerIdentityExtractor::PeerCode> code;
    if (const auto peer = connection->peer(); pinned != nullptr && peer) {
        code = pinned->readPeerCode(peer->pid);
    }
    if (!isTrustedPeer(*connection, code ? &*code : nullptr)) {
        const auto peer = connection->peer();
        if (peer) {
            listenerLog().debug("Refused a connection from process " + std::to_string(peer->pid));
        }
        // A copy of the tool is told where the one the bridge answers is;
        // anything else learns nothing.
        if (peer && isCopyOfTheTool(peer->pid)) {
            connection->refuse(XPCRequestHandler::makeBridgeError(
                BridgeErrorCode::policyDenied,
                "This copy of quorvel is not the installed one: use " + configuration_.bundledCLIPath));
        }
        return false;
    }
    if (code) {
        pinned->pinPeerCode(connection->identifier(), *code);
    }
    connection->setExportedInterface(
        BridgeXPCProtocol::interface(),
        [exported = exported_](platform::XPCCall call, platform::XPCReply reply) {
            exported->handle(std::move(call), reply);
        });
    // No remote interface: whatever the client exports, the bridge never
    // calls it (see XPCRequestHandler on approvals).
    const auto ended = [exported = std::weak_ptr<Exported>(exported_), id = connection->identifier(), pinned,
                        pinsAlive = pinned != nullptr ? pinned->lifetime() : std::weak_ptr<const void>()] {
        if (auto alive = exported.lock()) {
            alive->ended(id);
            if (const auto pins = pinsAlive.lock(); pins && pinned != nullptr) {
                pinned->forgetPeerCode(id);
            }
        }
    };
    connection->setInvalidationHandler(ended);
    connection->setInterruptionHandler(ended);
    return true;
}

bool XPCListenerManager::isTrustedPeer(const platform::XPCConnection& connection) const {
    return isTrustedPeer(connection, nullptr);
}

bool XPCListenerManager::isTrustedPeer(const platform::XPCConnection& connection,
                                       const CallerIdentityExtractor::PeerCode* code) const {
    const auto peer = connection.peer();
    if (!peer) {
        return false;
    }
    // A peer with the boundary's group runs one of our set-group-ID
    // programs, whose executable the kernel hides even from the bridge: the
    // group, which the kernel vouches for, is what is known of it, and the
    // identifier it states is taken on that strength.
    if (const auto& boundary = platform::ProtectionBoundary::current();
        boundary && peer->gid == boundary->groupID()) {
        return platform::isRunning(*peer);
    }
    const auto signing = code != nullptr && code->pid == peer->pid
                             ? code->signing
                             : codeSigning_.signingInformation(peer->pid);
    const auto peerTeam = signing ? signing->teamIdentifier : std::nullopt;
    const auto ownTeam = codeSigning_.currentTeamIdentifier();
    const bool trusted = peerTeam && ownTeam ? *peerTeam == *ownTeam : isTrustedByPath(peer->pid);
    // Both rules read the process behind the pid; they spoke of the peer only
    // if that is still the process that connected.
    return trusted && platform::isRunning(*peer);
}

bool XPCListenerManager::isCopyOfTheTool(platform::ProcessID pid) const {
    const auto executable = processes_.executablePath(pid);
    return executable && !configuration_.bundledCLIPath.empty() &&
           fs::path(canonicalPath(*executable)).filename() == "quorvel";
}

bool XPCListenerManager::isTrustedByPath(platform::ProcessID pid) const {
    const auto executable = processes_.executablePath(pid);
    if (!executable) {
        return false;
    }
    const auto resolve = [this](std::string_view path) { return resolvedPaths_.resolved(path); };
    const std::string peerPath = resolve(*executable);
    if (configuration_.bundledAppExecutablePath &&
        peerPath == resolve(*configuration_.bundledAppExecutablePath)) {
        return true;
    }
    return isAllowedToolPath(peerPath, configuration_.bundledCLIPath,
                             configuration_.trustedDevelopmentBuildRoots, resolve);
}

std::string XPCListenerManager::canonicalPath(std::string_view path) {
    std::error_code error;
    const fs::path given(path);
    auto resolved = fs::weakly_canonical(given, error);
    if (error) {
        resolved = given;
    }
    std::string text = resolved.lexically_normal().string();
    // "/a/b/" names what "/a/b" names.
    while (text.size() > 1 && text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

bool XPCListenerManager::isAllowedCommandLineToolPath(
    std::string_view peerPath, std::string_view bundledCLIPath,
    const std::vector<std::string>& trustedDevelopmentBuildRoots) {
    return isAllowedToolPath(canonicalPath(peerPath), bundledCLIPath, trustedDevelopmentBuildRoots,
                             [](std::string_view path) { return canonicalPath(path); });
}

bool XPCListenerManager::isAllowedToolPath(const std::string& peer, std::string_view bundledCLIPath,
                                           const std::vector<std::string>& trustedDevelopmentBuildRoots,
                                           const std::function<std::string(std::string_view)>& resolve) {
    if (!bundledCLIPath.empty() && peer == resolve(bundledCLIPath)) {
        return true;
    }
    // The tool hands its MCP commands to the program of that name in the
    // install's helper folder, which runs as the tool.
    if (!bundledCLIPath.empty() &&
        peer == resolve((fs::path(bundledCLIPath).parent_path().parent_path() / "libexec/quorvel/quorvel")
                            .string())) {
        return true;
    }
    if (fs::path(peer).filename() != "quorvel") {
        return false;
    }
    for (const auto& root : trustedDevelopmentBuildRoots) {
        if (peer.starts_with(canonicalPath(root) + "/")) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
