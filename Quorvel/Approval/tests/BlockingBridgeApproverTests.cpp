#include "Quorvel/Approval/BlockingBridgeApprover.hpp"

#include "ApprovalFakes.hpp"

#include "TestSupport/BridgeHost/UnlockBridgeSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The bridge as its role builds it, down to the approver of this computer,
// whose person never answers the password dialog: the unlock waits in its
// panel on a bridge with one I/O thread. This test's thread is the main
// thread and serves it while it waits.
class BlockingBridgeApproverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bridge_.start()); }

    std::shared_ptr<platform::XPCConnection> connect() { return bridge_.connect(); }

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
    platform::FixedClock clock_{testing::unlockBridgeNow};
    DefaultBridgeApprover approver_{
        {executor_, authenticator_, presenter_, center_, timers_, clock_, nullptr, [] {}}};
    BlockingBridgeApprover blocking_{executor_, approver_, BlockingBridgeApprover::currentConnectionWatch()};
    testing::UnlockBridge bridge_{blocking_};
};

TEST_F(BlockingBridgeApproverTest,
       WhileThePersonDoesNotAnswerEveryClientIsServedAndADroppedAskerEndsThePrompt) {
    std::vector<std::shared_ptr<platform::XPCConnection>> connected;
    for (int i = 0; i < 8; ++i) {
        connected.push_back(connect());
        auto ping = testing::callLater(*connected.back(), "ping:");
        ASSERT_TRUE(answered(ping));
    }
    auto asker = connect();
    auto unlock = testing::callLater(*asker, "unlock::", testing::unlockRequest());
    ASSERT_TRUE(serveUntil([&] { return authenticator_.running.size() == 1; })) << "no password dialog";
    ASSERT_EQ(presenter_.open.size(), 1U);

    for (auto& connection : connected) {
        auto ping = testing::callLater(*connection, "ping:");
        EXPECT_TRUE(answered(ping));
    }
    for (int i = 0; i < 8; ++i) {
        auto fresh = connect();
        auto ping = testing::callLater(*fresh, "ping:");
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
    EXPECT_FALSE(bridge_.sessions.session(testing::unlockBridgeScope));
}

// An HTTP client's admission that the app relays: the panel names the
// client by its rows, not the relaying program, and closes when the client
// gives up; the person's confirmation after that approves nothing.
TEST_F(BlockingBridgeApproverTest, ARelayedClientsPanelNamesTheClientAndClosesWhenItIsGone) {
    std::atomic<bool> gone{false};
    const RelayedApprovalClient client{{{"Client process", "/usr/bin/node (process 812)"},
                                        {"Client started by", "/usr/bin/bash (process 800)"},
                                        {"Client command", "node client.mjs •••"}},
                                       [&] { return gone.load(); }};
    auto outcome = std::async(std::launch::async, [&] {
        return blocking_.approveForRelayedClient("Allow Codex to use local MCP docs?\nTool: echo",
                                                 BridgeRequestType::agentJITPreflight, "docs", client);
    });
    ASSERT_TRUE(serveUntil([&] { return authenticator_.running.size() == 1; })) << "no panel";
    ASSERT_EQ(presenter_.open.size(), 1U);
    const auto& details = presenter_.open.begin()->second.details;
    const std::vector<BridgeApprovalDetail> expected = {{"Client process", "/usr/bin/node (process 812)"},
                                                        {"Client started by", "/usr/bin/bash (process 800)"},
                                                        {"Client command", "node client.mjs •••"}};
    EXPECT_EQ(details, expected);

    gone = true;
    ASSERT_TRUE(serveUntil([&] { return presenter_.open.empty(); })) << "the panel outlived its client";
    // A confirmation that comes anyway is no one's.
    if (!authenticator_.running.empty()) {
        authenticator_.answerOnly(true);
    }
    ASSERT_TRUE(serveUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(
        RemoteJITApprovalAuthorizationPolicy::evaluate(outcome.get(), BridgeRequestType::agentJITPreflight)
            .isAllowed());
}

} // namespace
} // namespace quorvel
