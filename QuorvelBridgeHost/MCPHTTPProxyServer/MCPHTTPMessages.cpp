/*
 * Carries a request's cancellation to the actions registered for it and builds JSON-RPC error
 * replies.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

void MCPHTTPCancellation::cancel() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        // The flag changes under the mutex that onCancel checks it under, so an action is either
        // in the swapped list or runs at once, never lost. A second cancel returns here, perhaps
        // before the first has run its actions.
        if (cancelled_.exchange(true)) {
            return;
        }
        actions.swap(actions_);
    }
    // Run unlocked, so an action may itself call onCancel or cancel without deadlocking.
    for (auto& action : actions) {
        action();
    }
}

void MCPHTTPCancellation::onCancel(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load()) {
            actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

MCPHTTPResponse MCPHTTPResponse::rejection(int code, const std::optional<platform::json::Json>& id,
                                           int status, const std::optional<std::string>& message) {
    MCPHTTPResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    try {
        platform::json::Json body = platform::json::Json::object();
        body["jsonrpc"] = "2.0";
        body["id"] = id ? *id : platform::json::Json(nullptr);
        body["error"] = platform::json::Json::object(
            {{"code", code}, {"message", message.value_or("MCP request was rejected")}});
        const std::string text = platform::json::dump(body);
        response.body.assign(text.begin(), text.end());
    } catch (...) {
        // A body that cannot be built leaves the status and content type with an empty body.
        response.body.clear();
    }
    return response;
}

} // namespace quorvel
