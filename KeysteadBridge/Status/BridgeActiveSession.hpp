#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A live CLI session as the app's screens list it.
struct BridgeActiveSession {
    // None for the unscoped session.
    std::optional<std::string> scope;
    std::optional<platform::Date> createdAt;
    platform::Date expiresAt{};
    std::optional<std::string> workingDirectory;
    std::optional<BridgeSessionOrigin> origin;
    std::vector<AgentJITGrantItemReference> requestedItems;
    std::vector<AgentJITCapability> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<std::string> approvedBy;

    // The scope, or the unscoped key.
    std::string id() const { return scope.value_or(std::string(BridgeSessionStatusStore::unscopedScope)); }

    friend bool operator==(const BridgeActiveSession&, const BridgeActiveSession&) = default;
};

using TerminalScopePredicate = std::function<bool(std::string_view)>;

// A scope key stays usable unless it names a terminal session that has
// ended; scopes that name no terminal, and terminals whose state cannot be
// told, stay usable.
bool defaultTerminalScopeIsUsable(std::string_view scopeKey);

// The live sessions of a status file whose terminals are still usable:
// scoped ones first by scope, then the unscoped one.
std::vector<BridgeActiveSession> listActiveSessions(const std::filesystem::path& fileURL, platform::Date now,
                                                    const TerminalScopePredicate& terminalScopeIsUsable);

// The same from the default status file, for an app process that keeps no
// sessions of its own.
std::vector<BridgeActiveSession> statusForAccessCenter(platform::Date now);

} // namespace quorvel
