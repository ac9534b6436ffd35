#pragma once

#include "KeysteadBridge/Protocol/BridgeXPCProtocol.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace quorvel::cli {

// The tool's connection to the bridge. It exports nothing: the tool
// answers no approval callback.
class BridgeClient {
public:
    struct Outcome {
        platform::XPCResult result;
        // No reply came within the time allowed.
        bool timedOut = false;
    };

    explicit BridgeClient(platform::XPCRuntime& runtime);
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    Outcome call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
                 std::chrono::milliseconds timeout);

    // Where the bridge is expected; none when the runtime folder is unknown.
    static std::optional<std::filesystem::path> socketPath();

private:
    platform::XPCRuntime& runtime_;
    std::shared_ptr<platform::XPCConnection> connection_;
};

} // namespace quorvel::cli
