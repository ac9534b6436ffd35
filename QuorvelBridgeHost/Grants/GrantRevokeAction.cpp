/*
 * Turns a revoke request's body into one typed action by offering a single parsed document to each
 * payload reader in turn.
 */
#include "QuorvelBridgeHost/Grants/GrantRevokeAction.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

std::optional<GrantRevokeAction> grantRevokeAction(std::string_view body) {
    const auto document = platform::json::tryParse(body);
    if (!document) {
        return std::nullopt;
    }
    if (auto session = cliSessionEndControl(*document)) {
        return std::move(*session);
    }
    if (auto control = sshJITRevokeControl(*document)) {
        return std::visit([](auto& each) { return GrantRevokeAction(std::move(each)); }, *control);
    }
    try {
        // Reached only when neither reader above matched; anything thrown while reading becomes no
        // action.
        return AgentJITGrantRevokePayload::fromJson(*document);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quorvel
