/*
 * Runs a bridge's unlock path inside the test process, from an encoded request to the approver the
 * test supplies. unlockRequest builds the payload, connect opens a client connection, and
 * callLater sends the payload and gives a future for the reply. On the serving side the listener
 * passes calls to WiredBridge's handler, whose session handlers work on the public session
 * manager, so a test can compare replies with its state. Call start before making calls; stop ends
 * serving for good.
 */
#pragma once

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quorvel::testing {

// Requests carry this time and parts_ is built from it, so the two agree until a test changes one.
inline const platform::Date unlockBridgeNow = *platform::parseISO8601("2026-03-01T09:30:00Z");
inline const std::string unlockBridgeScope = "tty:/dev/pts/4:sid:4100";

// An unlock of the terminal of unlockBridgeScope, changed as a test needs.
inline platform::SecretBytes unlockRequest(const std::function<void(BridgeContext&)>& change = {}) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = BridgeRequestType::unlock;
    request.context.isTTY = true;
    request.context.timestamp = unlockBridgeNow;
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    request.context.sessionScope = unlockBridgeScope;
    request.context.requestedCommand = "unlock";
    // Runs after the defaults are set and before encoding, so a test can override any context
    // field, but not the id or type.
    if (change) {
        change(request.context);
    }
    return platform::SecretBytes(BridgeCoder::encode(request));
}

inline std::future<platform::XPCResult> callLater(platform::XPCConnection& connection,
                                                  std::string_view selector,
                                                  std::optional<platform::SecretBytes> data = std::nullopt) {
    // Shared because a promise can't be copied and the callback outlives this function. If the
    // callback is destroyed without running, the future reports a broken promise instead of
    // waiting forever.
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection.call(std::string(selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    return future;
}

// The bridge serving unlock with the approver a test gives, on one I/O
// thread, so that a request holding that thread would hold every other
// connection too. The caller is found only where the call's connection is
// the current one, as the bridge's own caller identification finds it.
class UnlockBridge {
public:
    explicit UnlockBridge(BridgeApproving& approver)
        : sessionRequests_(standIns_.context({.clock = &parts_.clock,
                                              .sharedDefaults = &parts_.defaults,
                                              .sessions = &sessions,
                                              .approver = &approver}),
                           {}) {
        // Any identified caller counts as a person at a terminal; a call with no current
        // connection doesn't.
        standIns_.callers.humanTerminal = [](const std::optional<CallerIdentity>& caller) {
            return caller.has_value();
        };
    }
    // Member destruction alone would take runtime_ before bridge_; stopping first ends the handler
    // and its tasks while the runtime still exists.
    ~UnlockBridge() { stop(); }
    UnlockBridge(const UnlockBridge&) = delete;
    UnlockBridge& operator=(const UnlockBridge&) = delete;

    // False when the listener does not listen.
    bool start() {
        // Needs bridge_, which stop resets and nothing makes again, so a stopped bridge can't be
        // restarted.
        manager_ = std::make_unique<XPCListenerManager>(
            runtime_, bridge_->handler(), signing_, processes_,
            XPCListenerManager::Configuration{
                std::filesystem::read_symlink("/proc/self/exe").string(), std::nullopt, {}});
        manager_->start();
        return manager_->state() == platform::XPCListenerState::listening;
    }

    // Ends the bridge as its process does: the listener first, then the
    // handler with the tasks it runs.
    void stop() {
        // Resetting an empty pointer does nothing, so a test may call stop itself before the
        // destructor does.
        manager_.reset();
        bridge_.reset();
    }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(runtime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

private:
    // Goes to the status requests, which therefore don't see what is unlocked in sessions.
    class NoSessions final : public BridgeSessionLookup {
    public:
        std::optional<BridgeSession> currentSession() override { return std::nullopt; }
        std::optional<BridgeSession> session(const std::optional<std::string>&) override {
            return std::nullopt;
        }
    };
    class NoAudit final : public BridgeAuditRecording {
    public:
        void append(const BridgeAuditRecord&, bool) override {}
        bool verifyChain() override { return true; }
    };

    static std::optional<CallerIdentity> callerOfCurrentConnection() {
        if (!platform::XPCConnection::current()) {
            return std::nullopt;
        }
        CallerIdentity caller;
        // The client end lives in this same process, so its own pid is the caller's.
        caller.pid = ::getpid();
        caller.processName = "quorvel";
        caller.controllingTerminal = "pts/4";
        return caller;
    }

    SessionManagerParts parts_{unlockBridgeNow};

public:
    // Declared between private members because initialization follows declaration order: parts_
    // must exist before it, and sessionRequests_ takes its address after.
    BridgeSessionManager sessions = parts_.makeManager();

private:
    HandlerContextStandIns standIns_;
    SessionRequests sessionRequests_;
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    NoSessions lookup_;
    NoAudit audit_;
    // WiredBridge calls the lambda while it is being constructed, so sessionRequests_ has to be
    // declared above.
    std::unique_ptr<WiredBridge> bridge_ = std::make_unique<WiredBridge>(
        WiredBridge::Parts{.callerIdentity = callerOfCurrentConnection,
                           .status = {lookup_, {}, defaults_, audit_, {}, "1.2.3"}},
        [this](BridgeRequestHandlers& handlers) { addSessionHandlers(handlers, sessionRequests_); });
    platform::XPCRuntime runtime_{1};
    std::unique_ptr<XPCListenerManager> manager_;
};

} // namespace quorvel::testing
