#include "Quorvel/Approval/BlockingBridgeApprover.hpp"

#include "ApprovalFakes.hpp"
#include "SessionTestSupport.hpp"

#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");
const std::string scope = "tty:/dev/pts/4:sid:4100";

std::future<platform::XPCResult> call(platform::XPCConnection& connection, std::string_view selector,
                                      std::optional<platform::SecretBytes> data = std::nullopt) {
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection.call(std::string(selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    return future;
}

platform::SecretBytes unlockRequest() {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = BridgeRequestType::unlock;
    request.context.isTTY = true;
    request.context.timestamp = now;
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    request.context.sessionScope = scope;
    request.context.requestedCommand = "unlock";
    return platform::SecretBytes(BridgeCoder::encode(request));
}

// The bridge as its role builds it, down to the approver of this computer,
// whose person never answers the password dialog: the unlock waits in its
// panel on a bridge with one I/O thread. This test's thread is the main
// thread and serves it while it waits.
class BlockingBridgeApproverTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::make_unique<platform::XPCRuntime>(1);
        manager_ = std::make_unique<XPCListenerManager>(
            *runtime_, handler_, signing_, processes_,
            XPCListenerManager::Configuration{
                std::filesystem::read_symlink("/proc/self/exe").string(), std::nullopt, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    void TearDown() override {
        manager_.reset();
        runtime_.reset();
    }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    // Serves the main thread until `done` holds.
    template <class Condition>
    bool serveUntil(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
        return true;
    }

    static bool answered(std::future<platform::XPCResult>& ping) {
        if (ping.wait_for(30s) != std::future_status::ready) {
            return false;
        }
        const auto result = ping.get();
        return result.data && !result.error;
    }

    platform::MainExecutor executor_;
    testing::ScriptedAuthenticator authenticator_;
    testing::RecordingPresenter presenter_;
    BridgePendingApprovalCenter center_;
    testing::ManualTimers timers_;
    platform::FixedClock clock_{now};
    DefaultBridgeApprover approver_{
        {executor_, authenticator_, presenter_, center_, timers_, clock_, nullptr, [] {}}};
    BlockingBridgeApprover blocking_{executor_, approver_, BlockingBridgeApprover::currentConnectionWatch()};

    testing::SessionManagerParts parts_{now};
    BridgeSessionManager sessions_ = parts_.makeManager();
    std::ostringstream auditFailures_;
    SessionRequests sessionRequests_{{
        sessions_,
        parts_.clock,
        parts_.defaults,
        &blocking_,
        [](const std::optional<CallerIdentity>& caller) { return caller.has_value(); },
        {},
        {},
        {},
        nullptr,
        [](const BridgeAuditRecord&, bool) {},
        auditFailures_,
    }};

    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    class NoSessions final : public BridgeSessionLookup {
    public:
        std::optional<BridgeSession> currentSession() override { return std::nullopt; }
        std::optional<BridgeSession> session(const std::optional<std::string>&) override {
            return std::nullopt;
        }
    } lookup_;
    class NoAudit final : public BridgeAuditRecording {
    public:
        void append(const BridgeAuditRecord&, bool) override {}
        bool verifyChain() override { return true; }
    } audit_;
    XPCRequestHandler handler_{{
        .callerIdentityProvider = []() -> std::optional<CallerIdentity> {
            if (!platform::XPCConnection::current()) {
                return std::nullopt;
            }
            CallerIdentity caller;
            caller.pid = ::getpid();
            caller.processName = "quorvel";
            caller.controllingTerminal = "pts/4";
            return caller;
        },
        .sessions = lookup_,
        .terminalPairingProvider = {},
        .sharedDefaults = defaults_,
        .auditLogger = audit_,
        .appBundlePath = {},
        .appVersion = "1.2.3",
        .accessRequests = nullptr,
        .automationCredentialValidationProvider = {},
        .sessionRequests = &sessionRequests_,
    }};
    std::unique_ptr<platform::XPCRuntime> runtime_;
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(BlockingBridgeApproverTest,
       WhileThePersonDoesNotAnswerEveryClientIsServedAndADroppedAskerEndsThePrompt) {
    std::vector<std::shared_ptr<platform::XPCConnection>> connected;
    for (int i = 0; i < 8; ++i) {
        connected.push_back(connect());
        auto ping = call(*connected.back(), "ping:");
        ASSERT_TRUE(answered(ping));
    }
    auto asker = connect();
    auto unlock = call(*asker, "unlock::", unlockRequest());
    ASSERT_TRUE(serveUntil([&] { return authenticator_.running.size() == 1; })) << "no password dialog";
    ASSERT_EQ(presenter_.open.size(), 1U);

    for (auto& connection : connected) {
        auto ping = call(*connection, "ping:");
        EXPECT_TRUE(answered(ping));
    }
    for (int i = 0; i < 8; ++i) {
        auto fresh = connect();
        auto ping = call(*fresh, "ping:");
        EXPECT_TRUE(answered(ping)) << "new client " << i;
    }
    EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);

    // The asker goes away: its prompt ends, its panel closes, and nothing of
    // the approval is left.
    asker->invalidate();
    ASSERT_TRUE(serveUntil([&] { return presenter_.open.empty() && authenticator_.running.empty(); }));
    EXPECT_EQ(authenticator_.cancels, 1);
    ASSERT_TRUE(serveUntil([&] { return approver_.activeApprovalPromptIDs().empty(); }));
    EXPECT_FALSE(center_.pendingApproval().has_value());
    EXPECT_FALSE(sessions_.session(scope));
}

} // namespace
} // namespace quorvel
