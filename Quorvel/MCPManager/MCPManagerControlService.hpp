#pragma once

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What the control service drives: the manager runtime, or a stand-in.
class MCPManagerRuntimeControl {
public:
    virtual ~MCPManagerRuntimeControl() = default;
    // The portal link of the started manager; empty when there is none.
    virtual std::string start() = 0;
    virtual std::string restart() = 0;
    virtual void stop() = 0;
    virtual MCPManagerStatusPayload status() const = 0;
};

// The four calls of the manager control protocol, each taking one encoded
// MCPManagerControlRequest and answering the runtime's encoded status, or a
// platform error object whose code is the management error's number.
class MCPManagerControlService {
public:
    enum class Call { start, status, stop, restart };

    static constexpr std::string_view errorDomain = MCPManagerControlProtocol::errorDomain;
    static constexpr std::string_view lockedMessage =
        "Unlock Quorvel in the app, then run `quorvel mcp start` again. MCP Manager cannot start while the "
        "vault is locked. This is not a JIT approval.";

    struct Conditions {
        // The MCP access setting.
        std::function<bool()> accessEnabled;
        std::function<bool()> unlocked;
        // Opens a portal link the way the user's desktop opens links.
        std::function<void(const std::string& link)> openPortal;
    };

    MCPManagerControlService(MCPManagerRuntimeControl& runtime, Conditions conditions);

    platform::XPCResult handle(Call call, const std::optional<platform::SecretBytes>& request);

    static std::optional<Call> callForSelector(std::string_view selector) noexcept;
    // The error object of a failure: its code the error's number, its
    // description `message` or else the error's own text.
    static platform::XPCError errorObject(const MCPManagementError& error,
                                          std::optional<std::string> message = std::nullopt);
    // The management error and message an error object carries; none for
    // an object of another domain or an unknown number.
    static std::optional<std::pair<MCPManagementError, std::string>>
    readError(const platform::XPCError& error);

private:
    MCPManagerRuntimeControl& runtime_;
    Conditions conditions_;
};

} // namespace quorvel
