/*
 * Sends bridge method calls over a connection and turns asynchronous replies into outcomes the
 * caller can wait for. Each call pairs a promise, fulfilled by the reply handler, with a future
 * that the runtime waits on. A wait that gives up yields an outcome marked timed out, not an
 * exception.
 */
#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"

#include <future>
#include <memory>
#include <string>
#include <utility>

namespace quorvel {

BridgeCallOutcome callAndWait(platform::XPCRuntime& runtime, platform::XPCConnection& connection,
                              BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                              std::chrono::milliseconds timeout) {
    // Shared with the reply handler, which may run after a wait that gave up.
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    // The promise takes one value, so the handler must run at most once per call.
    connection.call(std::string(BridgeXPCProtocol::describe(method).selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    if (runtime.wait(future, timeout) != std::future_status::ready) {
        // The result stays empty here; a reply arriving later goes into the shared promise and is
        // read by nobody.
        return {{}, true};
    }
    return {future.get(), false};
}

std::vector<BridgeCallOutcome> BridgeCaller::callAll(BridgeXPCMethod method,
                                                     std::vector<std::optional<platform::SecretBytes>> data,
                                                     std::chrono::milliseconds timeout) {
    std::vector<BridgeCallOutcome> outcomes;
    outcomes.reserve(data.size());
    for (auto& one : data) {
        // Each call ends before the next starts, so three elements with a two-second timeout can
        // take six seconds.
        outcomes.push_back(call(method, std::move(one), timeout));
    }
    return outcomes;
}

std::vector<BridgeCallOutcome> callAllAndWait(platform::XPCRuntime& runtime,
                                              platform::XPCConnection& connection, BridgeXPCMethod method,
                                              std::vector<std::optional<platform::SecretBytes>> data,
                                              std::chrono::milliseconds timeout) {
    std::vector<std::future<platform::XPCResult>> futures;
    futures.reserve(data.size());
    const std::string selector(BridgeXPCProtocol::describe(method).selector);
    for (auto& one : data) {
        auto promise = std::make_shared<std::promise<platform::XPCResult>>();
        // The future is taken before the call goes out, while the promise is still at hand;
        // futures[i] belongs to data[i].
        futures.push_back(promise->get_future());
        connection.call(selector, std::move(one),
                        [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    }
    std::vector<BridgeCallOutcome> outcomes;
    outcomes.reserve(futures.size());
    // Waiting in sending order keeps outcomes aligned with the data, even if a later reply comes
    // first: its future holds it. The timeout starts afresh for each future, and one that runs out
    // does not stop the rest.
    for (auto& future : futures) {
        if (runtime.wait(future, timeout) != std::future_status::ready) {
            outcomes.push_back({{}, true});
        } else {
            outcomes.push_back({future.get(), false});
        }
    }
    return outcomes;
}

} // namespace quorvel
