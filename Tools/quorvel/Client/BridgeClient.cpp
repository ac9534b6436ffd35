#include "QuorvelCLI/BridgeClient.hpp"

#include "Platform/XPC/XPCServiceSocket.hpp"

#include <future>
#include <string>

namespace quorvel::cli {

BridgeClient::BridgeClient(platform::XPCRuntime& runtime)
    : runtime_(runtime),
      connection_(platform::XPCConnection::toService(runtime, std::string(bridgeServiceName))) {
    connection_->setRemoteInterface(BridgeXPCProtocol::interface());
    connection_->resume();
}

BridgeClient::~BridgeClient() {
    connection_->invalidate();
}

BridgeClient::Outcome BridgeClient::call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                                         std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection_->call(std::string(BridgeXPCProtocol::describe(method).selector), std::move(data),
                      [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    if (runtime_.wait(future, timeout) != std::future_status::ready) {
        return {{}, true};
    }
    return {future.get(), false};
}

std::optional<std::filesystem::path> BridgeClient::socketPath() {
    std::error_code error;
    return platform::XPCServiceSocket::path(bridgeServiceName, error);
}

} // namespace quorvel::cli
