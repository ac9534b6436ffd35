#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvel {

// The public description of one automation credential; never its secret.
struct AutomationCredentialMetadata {
    // The wire text of each case is its name. legacyDisabled is never
    // computed here; it exists so that values other producers wrote decode.
    enum class Status { active, expired, revoked, consumed, legacyDisabled };

    platform::Uuid id;
    // The label given at creation.
    std::string name;
    // The stored folder scope (see AutomationCredentialScope).
    std::optional<std::string> scope;
    platform::Date createdAt{};
    platform::Date expiresAt{};
    std::optional<platform::Date> revokedAt;
    // The machine the credential is bound to.
    std::string machineId;
    std::string machineName;
    std::set<CapabilityCommand> allowedCommands;
    std::optional<EnvironmentAccessScope> environmentScope;
    // The largest int64 when the creator set no limit.
    std::int64_t maximumUses = 0;
    std::int64_t consumedUses = 0;

    // The first that holds: revoked, expired (at its expiry instant too),
    // consumed, else active.
    Status status(platform::Date at) const noexcept;

    Json toJson() const;
    static AutomationCredentialMetadata fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialMetadata&,
                           const AutomationCredentialMetadata&) = default;
};

std::string_view rawValue(AutomationCredentialMetadata::Status status) noexcept;

} // namespace quorvel
