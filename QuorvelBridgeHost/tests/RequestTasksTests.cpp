#include "BridgeServiceTestSupport.hpp"
#include "SessionTestSupport.hpp"

#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

namespace quorvel {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");
const std::string scope = "tty:/dev/pts/4:sid:4100";

// A person who does not answer: every approval waits until the test lets
// it go, or until the connection that asked has ended.
class HeldApprover final : public BridgeApproving {
public:
    using BridgeApproving::approve;
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        const auto asker = platform::XPCConnection::current();
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        while (!released_ && !(asker && asker->isInvalidated())) {
            changed_.wait_for(lock, 10ms);
        }
        --waiting_;
        changed_.notify_all();
        return released_ ? RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel())
                         : RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    }

    bool awaitWaiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return waiting_ == count; });
    }

    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

platform::SecretBytes unlockRequest(std::function<void(BridgeContext&)> change = {}) {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = BridgeRequestType::unlock;
    request.context.isTTY = true;
    request.context.timestamp = now;
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    request.context.sessionScope = scope;
    request.context.requestedCommand = "unlock";
    if (change) {
        change(request.context);
    }
    return requestData(request);
}

std::future<platform::XPCResult> callLater(platform::XPCConnection& connection, std::string_view selector,
                                           std::optional<platform::SecretBytes> data = std::nullopt) {
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection.call(std::string(selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    return future;
}

bool answersPing(platform::XPCConnection& connection) {
    const auto result = callAndWait(connection, "ping:");
    return result.data && !result.error;
}

// A bridge on one I/O thread, so that a request holding that thread would
// hold every other connection too, serving unlock with a person who does
// not answer. The caller is found only where the call's connection is the
// current one, as the bridge's own caller identification finds it.
class RequestTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::make_unique<platform::XPCRuntime>(1);
        manager_ = std::make_unique<XPCListenerManager>(
            *runtime_, *handler_, signing_, processes_,
            XPCListenerManager::Configuration{ownExecutable(), std::nullopt, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }

    void TearDown() override {
        approver_.release();
        manager_.reset();
        handler_.reset();
        runtime_.reset();
    }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    SessionManagerParts parts_{now};
    BridgeSessionManager sessions_ = parts_.makeManager();
    HeldApprover approver_;
    std::ostringstream auditFailures_;
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    platform::UserDefaults defaults_{std::string(platform::UserDefaults::kSharedSuiteName)};
    FakeSessions lookup_;
    FakeAuditRecording audit_;
    std::function<std::optional<CallerIdentity>()> caller_ = []() -> std::optional<CallerIdentity> {
        if (!platform::XPCConnection::current()) {
            return std::nullopt;
        }
        CallerIdentity caller;
        caller.pid = ::getpid();
        caller.processName = "quorvel";
        caller.controllingTerminal = "pts/4";
        return caller;
    };
    SessionRequests sessionRequests_{{
        sessions_,
        parts_.clock,
        parts_.defaults,
        &approver_,
        [](const std::optional<CallerIdentity>& caller) { return caller.has_value(); },
        {},
        {},
        {},
        nullptr,
        [](const BridgeAuditRecord&, bool) {},
        auditFailures_,
    }};
    std::unique_ptr<XPCRequestHandler> handler_ =
        std::make_unique<XPCRequestHandler>(XPCRequestHandler::Dependencies{
            .callerIdentityProvider = caller_,
            .sessions = lookup_,
            .terminalPairingProvider = {},
            .sharedDefaults = defaults_,
            .auditLogger = audit_,
            .appBundlePath = {},
            .appVersion = "1.2.3",
            .accessRequests = nullptr,
            .automationCredentialValidationProvider = {},
            .sessionRequests = &sessionRequests_,
        });
    std::unique_ptr<platform::XPCRuntime> runtime_;
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(RequestTasksTest, WhileAnApprovalWaitsEveryClientOldAndNewIsAnswered) {
    std::vector<std::shared_ptr<platform::XPCConnection>> connected;
    for (int i = 0; i < 8; ++i) {
        connected.push_back(connect());
        ASSERT_TRUE(answersPing(*connected.back()));
    }
    auto asker = connect();
    auto unlock = callLater(*asker, "unlock::", unlockRequest());
    ASSERT_TRUE(approver_.awaitWaiting(1));

    for (auto& connection : connected) {
        EXPECT_TRUE(answersPing(*connection));
    }
    for (int i = 0; i < 8; ++i) {
        auto fresh = connect();
        EXPECT_TRUE(answersPing(*fresh)) << "new client " << i;
    }
    // The asker's own connection is not held by its waiting call either.
    EXPECT_TRUE(answersPing(*asker));
    EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);

    approver_.release();
    const auto result = await(unlock);
    ASSERT_TRUE(result.data);
    const auto reply = BridgeCoder::decode<BridgeResponse<UnlockPayload>>(result.data->view());
    ASSERT_TRUE(reply.payload) << (reply.error ? reply.error->message : "no payload");
    EXPECT_TRUE(sessions_.session(scope));
}

TEST_F(RequestTasksTest, ABridgeThatStopsEndsTheApprovalsItsClientsWaitIn) {
    auto first = connect();
    auto second = connect();
    auto waiting = callLater(*first, "unlock::", unlockRequest());
    auto alsoWaiting = callLater(*second, "unlock::", unlockRequest());
    ASSERT_TRUE(approver_.awaitWaiting(2));

    manager_.reset();
    handler_.reset();

    for (auto* future : {&waiting, &alsoWaiting}) {
        const auto result = await(*future);
        EXPECT_TRUE(result.error || !result.data);
        EXPECT_FALSE(sessions_.session(scope));
    }
    EXPECT_TRUE(approver_.awaitWaiting(0));
}

TEST_F(RequestTasksTest, TheRequestPolicyRefusesBeforeTheWorkStarts) {
    auto client = connect();
    for (const auto& [change, message] :
         std::vector<std::pair<std::function<void(BridgeContext&)>, std::string>>{
             {[](BridgeContext& context) { context.isSSH = true; }, "SSH access not allowed"},
             {[](BridgeContext& context) { context.isCI = true; }, "CI environment access not allowed"}}) {
        const auto result = callAndWait(*client, "unlock::", unlockRequest(change));
        ASSERT_TRUE(result.data);
        const auto reply = BridgeCoder::decode<BridgeResponse<std::string>>(result.data->view());
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::policyDenied);
        EXPECT_EQ(reply.error->message, message);
    }
    EXPECT_TRUE(approver_.awaitWaiting(0));
    EXPECT_FALSE(sessions_.session(scope));
}

} // namespace
} // namespace quorvel
