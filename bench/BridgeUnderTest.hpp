#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "RoundTrips.hpp"
#include "ScratchFolder.hpp"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::bench {

// The bridge's listener over a request handler, as the bridge process
// starts it, and the command-line tool's side of a connection to it. The
// benchmark program is the install's command-line tool, so its own
// connection is accepted.
class BridgeListening {
public:
    // `client`: the program whose calls the listener takes, this one unless
    // named.
    void start(XPCRequestHandler& handler, std::optional<std::string> client = std::nullopt) {
        manager_.emplace(
            runtime_, handler, signing_, processes_,
            XPCListenerManager::Configuration{
                client.value_or(std::filesystem::read_symlink("/proc/self/exe").string()), std::nullopt, {}});
        manager_->start();
    }
    // Before the handler goes.
    void stop() { manager_.reset(); }

    bool isListening() const {
        return manager_ && manager_->state() == platform::XPCListenerState::listening;
    }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(clientRuntime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    platform::XPCRuntime& clientRuntime() { return clientRuntime_; }

private:
    // Client and bridge each have their own I/O threads, as two processes
    // would; the client's, as the command-line tool runs it.
    platform::XPCRuntime runtime_;
    platform::XPCRuntime clientRuntime_{platform::XPCRuntime::callerDriven};
    platform::RecordedCodeSigning signing_;
    platform::ProcessInfo processes_;
    std::optional<XPCListenerManager> manager_;
};

// The bridge's listener and request handler as the bridge process builds
// them, serving a runtime folder and settings of their own: the process's
// home, runtime and settings folders are theirs for the bridge's life, and
// the caller's again afterwards, so that a program can reach another bridge
// after timing this one.
class BridgeUnderTest {
public:
    BridgeUnderTest() {
        for (const char* name : kFolders) {
            const char* value = std::getenv(name);
            callersFolders_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        defaults_.emplace(std::string(platform::UserDefaults::kSharedSuiteName));
        status_.emplace(BridgeStatusRequests::Dependencies{
            sessions_, {}, *defaults_, audit_, folder_.path().string(), "bench"});
        addStatusHandlers(handlers_, *status_);
        handler_.emplace(handlers_, XPCRequestHandler::CallerIdentityProvider{});
        listening_.start(*handler_);
    }
    ~BridgeUnderTest() {
        listening_.stop();
        handler_.reset();
        for (std::size_t n = 0; n < std::size(kFolders); ++n) {
            if (callersFolders_[n]) {
                ::setenv(kFolders[n], callersFolders_[n]->c_str(), 1);
            } else {
                ::unsetenv(kFolders[n]);
            }
        }
    }
    BridgeUnderTest(const BridgeUnderTest&) = delete;
    BridgeUnderTest& operator=(const BridgeUnderTest&) = delete;

    bool isListening() const { return listening_.isListening(); }
    std::shared_ptr<platform::XPCConnection> connect() { return listening_.connect(); }

    platform::XPCResult call(platform::XPCConnection& connection, const std::string& selector) {
        return callAndWait(listening_.clientRuntime(), connection, selector);
    }

private:
    static constexpr const char* kFolders[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"};

    std::vector<std::optional<std::string>> callersFolders_;
    ScratchFolder folder_;
    NoBridgeSessions sessions_;
    NoAuditRecording audit_;
    std::optional<platform::UserDefaults> defaults_;
    std::optional<BridgeStatusRequests> status_;
    BridgeRequestHandlers handlers_;
    std::optional<XPCRequestHandler> handler_;
    BridgeListening listening_;
};

inline const std::string& pingSelector() {
    static const std::string selector(BridgeXPCProtocol::describe(BridgeXPCMethod::ping).selector);
    return selector;
}

} // namespace quorvel::bench
