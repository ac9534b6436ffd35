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
    connection.call(std::string(BridgeXPCProtocol::describe(method).selector), std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    if (runtime.wait(future, timeout) != std::future_status::ready) {
        return {{}, true};
    }
    return {future.get(), false};
}

} // namespace quorvel
