#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::XPCConnection;

// A bridge that answers the proxy's activity records, counts the
// connections it was given and, when told, holds a record's reply.
class MCPHTTPBridgeClientConnections : public ::testing::Test {
protected:
    void SetUp() override { serve(); }

    void serve() {
        listener_ = std::make_unique<platform::XPCListener>(
            runtime_, std::string(bridgeServiceName),
            [this](const std::shared_ptr<XPCConnection>& connection) {
                connection->setExportedInterface(
                    BridgeXPCProtocol::interface(), [this](platform::XPCCall call, platform::XPCReply reply) {
                        const std::string text = call.data ? std::string(call.data->view()) : std::string();
                        std::unique_lock lock(mutex_);
                        if (text == "hold") {
                            held_.push_back(std::move(reply));
                            changed_.notify_all();
                        } else if (text == "refuse") {
                            lock.unlock();
                            reply(std::nullopt, platform::XPCError{"app.quorvel.bridge", 6, {}});
                        } else {
                            lock.unlock();
                            reply(std::nullopt);
                        }
                    });
                const std::lock_guard lock(mutex_);
                accepted_.push_back(connection);
                return true;
            });
        ASSERT_FALSE(listener_->start());
    }

    std::size_t accepted() {
        const std::lock_guard lock(mutex_);
        return accepted_.size();
    }

    void record(std::string_view text) { client_.recordActivity(platform::SecretBytes(text)); }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<XPCConnection>> accepted_;
    std::vector<platform::XPCReply> held_;
    std::unique_ptr<platform::XPCListener> listener_;
    platform::XPCRuntime runtime_{2};
    MCPHTTPBridgeClient client_{runtime_};
};

TEST_F(MCPHTTPBridgeClientConnections, CallsInARowShareAConnectionAndACallInFlightHoldsItsOwn) {
    record("one");
    record("two");
    // A refusal is the bridge's answer, not a broken connection.
    EXPECT_THROW(record("refuse"), MCPManagementError);
    record("three");
    EXPECT_EQ(accepted(), 1u);

    // While one call waits for its reply (as one waits for an approval),
    // another is answered at once, over a connection of its own.
    auto waiting = std::async(std::launch::async, [this] { record("hold"); });
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return !held_.empty(); }));
    }
    record("meanwhile");
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(accepted(), 2u);
    {
        const std::lock_guard lock(mutex_);
        held_.front()(std::nullopt);
    }
    waiting.get();
    // Both are kept for the calls after.
    record("four");
    record("five");
    EXPECT_EQ(accepted(), 2u);
}

TEST_F(MCPHTTPBridgeClientConnections, AConnectionTheBridgeEndedIsReplacedWithoutFailingTheCall) {
    record("one");
    ASSERT_EQ(accepted(), 1u);
    {
        const std::lock_guard lock(mutex_);
        accepted_.front()->invalidate();
    }
    record("after the bridge closed it");
    EXPECT_EQ(accepted(), 2u);

    // A bridge that went away and came back.
    listener_.reset();
    {
        const std::lock_guard lock(mutex_);
        for (const auto& connection : accepted_) {
            connection->invalidate();
        }
    }
    serve();
    record("after a restart");
    EXPECT_EQ(accepted(), 3u);
}

} // namespace
} // namespace quorvel
