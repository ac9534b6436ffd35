#pragma once

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "QuorvelCLI/ClientContext.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

using namespace std::chrono_literals;

inline constexpr auto patience = 60s;

// This process's environment for a run of the tool that plays a person's:
// without the variables that mark a CI job (the tests' own on a CI machine),
// which would make the bridge refuse it.
inline std::vector<std::string> personsEnvironment() {
    const auto ciVariables = quorvel::cli::continuousIntegrationVariables();
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (std::find(ciVariables.begin(), ciVariables.end(), name) == ciVariables.end()) {
            result.push_back(text);
        }
    }
    return result;
}

// This test program as the kernel names it, the way the path rule sees a
// peer in this process.
inline std::string ownExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Sessions a test sets.
class FakeSessions final : public BridgeSessionLookup {
public:
    std::optional<BridgeSession> currentSession() override {
        const std::lock_guard lock(mutex);
        return current;
    }
    std::optional<BridgeSession> session(const std::optional<std::string>& scope) override {
        const std::lock_guard lock(mutex);
        askedScopes.push_back(scope);
        return scoped;
    }

    std::mutex mutex;
    std::optional<BridgeSession> current;
    std::optional<BridgeSession> scoped;
    std::vector<std::optional<std::string>> askedScopes;
};

// An audit log whose chain check a test sets; it records nothing.
class FakeAuditRecording final : public BridgeAuditRecording {
public:
    void append(const BridgeAuditRecord&, bool) override {}
    bool verifyChain() override { return verify ? verify() : true; }

    std::function<bool()> verify;
};

inline platform::XPCResult await(std::future<platform::XPCResult>& future) {
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "no reply";
        return {};
    }
    return future.get();
}

inline platform::XPCResult callAndWait(platform::XPCConnection& connection, std::string_view selector,
                                       std::optional<platform::SecretBytes> data = std::nullopt) {
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection.call(std::string(selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    return await(future);
}

inline platform::SecretBytes requestData(const BridgeRequest& request) {
    return platform::SecretBytes(BridgeCoder::encode(request));
}

// The command-line tool calling on the current connection, as the bridge's
// identification names it; none off a connection's thread.
inline std::optional<CallerIdentity> toolOnCurrentConnection() {
    const auto connection = platform::XPCConnection::current();
    if (!connection || !connection->peer()) {
        return std::nullopt;
    }
    CallerIdentity caller;
    caller.pid = connection->peer()->pid;
    caller.processName = "quorvel";
    return caller;
}

// The item writes with nothing to ask, no passphrase store and no access
// creation.
inline ItemMethodRequests::Dependencies plainWrites() {
    return {.approveWrite = {}, .saveSSHPassphrase = {}, .createAccess = {}};
}

// What a bridge of a test of the write methods knows beyond its families:
// the caller is the tool on the current connection.
inline WiredBridge::Parts toolOnCurrentConnectionParts(BridgeSessionLookup& sessions,
                                                       platform::UserDefaults& sharedDefaults,
                                                       BridgeAuditRecording& audit) {
    return {toolOnCurrentConnection, {sessions, {}, sharedDefaults, audit, "", "1.2.3"}};
}

// One call on a connection of its own, the main thread served meanwhile as
// the bridge's own loop serves it; none after `patience`.
inline std::optional<platform::XPCResult> callServingMain(platform::XPCRuntime& runtime,
                                                          platform::MainExecutor& executor,
                                                          std::string_view selector,
                                                          const BridgeRequest& request) {
    auto connection = platform::XPCConnection::toService(runtime, std::string(bridgeServiceName));
    connection->setRemoteInterface(BridgeXPCProtocol::interface());
    connection->resume();
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection->call(std::string(selector), requestData(request),
                     [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        if (executor.runPending() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return future.get();
}

// A bridge serving this test's own runtime folder: the real handler behind
// the real listener manager, with recorded code identities and process
// facts the test sets before `serve`. By default every peer is unsigned and
// this test program is the install's command-line tool, so the test's own
// connections are accepted by the path rule.
class BridgeServiceFixture : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(bundlePath_); }

    void TearDown() override {
        manager_.reset();
        runtime_.reset();
    }

    void serve(XPCListenerManager::Configuration configuration) {
        runtime_ = std::make_unique<platform::XPCRuntime>(2);
        manager_ = std::make_unique<XPCListenerManager>(*runtime_, bridge_.handler(), signing_, processes_,
                                                        std::move(configuration));
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    void serve() { serve({ownExecutable(), std::nullopt, {}}); }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    FakeSessions sessions_;
    FakeAuditRecording audit_;
    // An install folder in this test's home; empty unless a test fills it.
    std::string bundlePath_ = std::string(std::getenv("HOME")) + "/install";
    std::function<std::optional<CallerIdentity>()> callerIdentity_;
    BridgeStatusRequests::TerminalPairingProvider pairing_;
    // Who the MCP methods take for the app and the tool: by identifier
    // unless a test says otherwise before it calls.
    MCPManagerEndpointRegistry::Clients mcpClients_;
    WiredBridge bridge_{
        {.callerIdentity = [this] { return callerIdentity_ ? callerIdentity_() : std::nullopt; },
         .status = {sessions_,
                    [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                        return pairing_ ? pairing_(request, caller) : std::nullopt;
                    },
                    defaults_, audit_, bundlePath_, "1.2.3"},
         .mcpManagerClients = {
             [this](const std::optional<CallerIdentity>& caller) { return mcpClients_.isApp(caller); },
             [this](const std::optional<CallerIdentity>& caller) {
                 return mcpClients_.isCommandLineTool(caller);
             }}}};
    // The further handlers a test adds before `serve`.
    BridgeRequestHandlers& requestHandlers_ = bridge_.handlers();
    std::unique_ptr<platform::XPCRuntime> runtime_;
    std::unique_ptr<XPCListenerManager> manager_;
};

} // namespace quorvel::testing
