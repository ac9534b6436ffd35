/*
 * Runs an unlock bridge against an approver that blocks, to show that a waiting approval holds up
 * neither other clients nor its own connection. Each test drives the bridge through client
 * connections, and the approver's counter of waiting calls tells it when a request has really
 * reached the approval step. From there a test either releases the approver, stops the bridge, or
 * checks that a request refused by policy leaves no approval waiting.
 */
#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/BridgeHost/UnlockBridgeSupport.hpp"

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

// A person who does not answer: every approval waits until the test lets
// it go, or until the connection that asked has ended.
class HeldApprover final : public BridgeApproving {
public:
    using BridgeApproving::approve;
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        // Taken before the wait, since the loop below asks this connection whether its client is
        // still there. Without a current connection only release() ends the wait.
        const auto asker = platform::XPCConnection::current();
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        while (!released_ && !(asker && asker->isInvalidated())) {
            // Nothing signals changed_ when a connection is invalidated, so the wait wakes every
            // 10 ms to look again.
            changed_.wait_for(lock, 10ms);
        }
        --waiting_;
        changed_.notify_all();
        // A release wins over an ended connection: if both hold, the outcome is an approval.
        return released_ ? RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel())
                         : RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    }

    // Waits for exactly this count and returns false once patience runs out. A count that already
    // matches returns at once.
    bool awaitWaiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return waiting_ == count; });
    }

    // Stays in force: released_ is never reset, so later approvals are granted without waiting.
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

bool answersPing(platform::XPCConnection& connection) {
    const auto result = callAndWait(connection, "ping:");
    return result.data && !result.error;
}

// Unlock served with a person who does not answer.
class RequestTasksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bridge_.start()); }
    // Also runs after a failed assertion, so no approval is left blocked while the fixture is torn
    // down.
    void TearDown() override { approver_.release(); }

    std::shared_ptr<platform::XPCConnection> connect() { return bridge_.connect(); }

    // Declared before bridge_, which is built with it and destroyed first, so the approver
    // outlives the bridge.
    HeldApprover approver_;
    UnlockBridge bridge_{approver_};
};

TEST_F(RequestTasksTest, WhileAnApprovalWaitsEveryClientOldAndNewIsAnswered) {
    std::vector<std::shared_ptr<platform::XPCConnection>> connected;
    for (int i = 0; i < 8; ++i) {
        connected.push_back(connect());
        ASSERT_TRUE(answersPing(*connected.back()));
    }
    auto asker = connect();
    auto unlock = callLater(*asker, "unlock::", unlockRequest());
    // Without this the pings below could run before the unlock had reached the approver, and would
    // prove nothing.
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
    // Still pending, so every ping above was answered during the wait and not after it.
    EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);

    approver_.release();
    const auto result = await(unlock);
    ASSERT_TRUE(result.data);
    const auto reply = BridgeCoder::decode<BridgeResponse<UnlockPayload>>(result.data->view());
    ASSERT_TRUE(reply.payload) << (reply.error ? reply.error->message : "no payload");
    EXPECT_TRUE(bridge_.sessions.session(unlockBridgeScope));
}

TEST_F(RequestTasksTest, ABridgeThatStopsEndsTheApprovalsItsClientsWaitIn) {
    auto first = connect();
    auto second = connect();
    auto waiting = callLater(*first, "unlock::", unlockRequest());
    auto alsoWaiting = callLater(*second, "unlock::", unlockRequest());
    ASSERT_TRUE(approver_.awaitWaiting(2));

    // The approver is not released here, so the waits can end only through their invalidated
    // connections, as denials.
    bridge_.stop();

    for (auto* future : {&waiting, &alsoWaiting}) {
        const auto result = await(*future);
        EXPECT_TRUE(result.error || !result.data);
        EXPECT_FALSE(bridge_.sessions.session(unlockBridgeScope));
    }
    EXPECT_TRUE(approver_.awaitWaiting(0));
}

TEST_F(RequestTasksTest, TheRequestPolicyRefusesBeforeTheWorkStarts) {
    auto client = connect();
    for (const auto& [change, message] :
         std::vector<std::pair<std::function<void(BridgeContext&)>, std::string>>{
             {[](BridgeContext& context) { context.isSSH = true; }, "SSH access not allowed"},
             {[](BridgeContext& context) { context.isCI = true; }, "CI environment access not allowed"}}) {
        // Each round changes one flag of an otherwise ordinary unlock request, so the expected
        // message belongs to that flag alone.
        const auto result = callAndWait(*client, "unlock::", unlockRequest(change));
        ASSERT_TRUE(result.data);
        const auto reply = BridgeCoder::decode<BridgeResponse<std::string>>(result.data->view());
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::policyDenied);
        EXPECT_EQ(reply.error->message, message);
    }
    EXPECT_TRUE(approver_.awaitWaiting(0));
    EXPECT_FALSE(bridge_.sessions.session(unlockBridgeScope));
}

} // namespace
} // namespace quorvel
