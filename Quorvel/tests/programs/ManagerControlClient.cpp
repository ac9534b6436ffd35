// quorvel-test-mcp-control-client SOCKET NONCE_HEX METHOD [REQUEST]
//
// One call of the MCP manager's control protocol at SOCKET, greeting with
// the nonce NONCE_HEX ("-" for none), with REQUEST (default: a fresh
// request that does not open the portal) as its data. Writes "data: TEXT"
// or "error: DOMAIN CODE DESCRIPTION" and ends with 0; 2 for bad
// arguments. Built only with the tests and never installed, so tests can
// call as another user what the command-line tool calls.

#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quorvel;
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: quorvel-test-mcp-control-client SOCKET NONCE_HEX METHOD [REQUEST]\n";
        return 2;
    }
    const std::string nonceText = argv[2];
    std::vector<std::uint8_t> nonce;
    for (std::size_t index = 0; nonceText != "-" && index + 1 < nonceText.size(); index += 2) {
        nonce.push_back(static_cast<std::uint8_t>(std::stoi(nonceText.substr(index, 2), nullptr, 16)));
    }
    const std::string request =
        argc == 5 ? std::string(argv[4])
                  : platform::json::dump(encodeMCPManagerControlRequest({platform::Uuid::random(), false}));
    platform::XPCRuntime runtime;
    const auto connection = platform::XPCConnection::toService(runtime, "MCPManagerControl");
    connection->setSocketPath(argv[1]);
    connection->setRemoteInterface(MCPManagerControlProtocol::interface());
    if (!nonce.empty()) {
        connection->setToken(platform::SecretBytes(std::move(nonce)));
    }
    connection->resume();
    std::promise<platform::XPCResult> answered;
    auto future = answered.get_future();
    connection->call(argv[3], platform::SecretBytes(std::string_view(request)),
                     [&answered](platform::XPCResult result) { answered.set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::cout << "error: no answer\n";
        return 0;
    }
    const auto result = future.get();
    if (result.error) {
        std::cout << "error: " << result.error->domain << " " << result.error->code << " "
                  << result.error->localizedDescription().value_or("") << "\n";
    } else {
        std::cout << "data: "
                  << (result.data ? std::string(reinterpret_cast<const char*>(result.data->data()),
                                                result.data->size())
                                  : std::string())
                  << "\n";
    }
    connection->invalidate();
    return 0;
}
