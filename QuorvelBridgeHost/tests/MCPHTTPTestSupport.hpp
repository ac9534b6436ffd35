/*
 * Supplies the tests with a recording implementation of the routing interface and with converters
 * between text and bytes. A request is first copied into the record under the mutex and then
 * passed to the handler, so the record already holds it when the handler replies. The same mutex
 * guards the stop flag, so both can be queried from a thread other than the one delivering
 * requests.
 */
#pragma once

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouting.hpp"
#include "TestSupport/RawTCPClient.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// A router of the tests: records what reaches it and answers through the
// given handler.
class TestRouter final : public MCPHTTPRouting {
public:
    using Handler = std::function<void(MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
                                       std::function<void(MCPHTTPResponse)>)>;

    explicit TestRouter(Handler handler) : handler_(std::move(handler)) {}

    // The response is captured by value and sent before handle() returns, so one handler can give
    // the same answer to any number of requests.
    static Handler answering(MCPHTTPResponse response) {
        return [response](MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
                          std::function<void(MCPHTTPResponse)> reply) { reply(response); };
    }

    void handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                std::function<void(MCPHTTPResponse)> reply) override {
        {
            // The lock ends with this block, before the handler runs: a handler that calls seen()
            // or stopped() would otherwise block on the non-recursive mutex.
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        handler_(std::move(request), std::move(cancellation), std::move(reply));
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }

    void revokeGrant(const platform::Uuid&) override {}
    void revokeBinding(const MCPHTTPAssociationBinding&) override {}
    // Checks no host.
    void listenOn(std::uint16_t) override {}

    std::vector<MCPHTTPRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<MCPHTTPRequest> seen_;
    bool stopped_ = false;
};

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace quorvel::testing
