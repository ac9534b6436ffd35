#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Environment/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What an agent's just-in-time grant lets it see of the vault: the values
// the bridge's list rules read. The grant store itself lives elsewhere.
namespace quorvel {

// A vault item as grants name it: its kind's name and its identifier.
struct AgentJITItemIdentity {
    std::string type;
    platform::Uuid id;

    // The kind name is trimmed and lower-cased, and the spellings of one
    // kind become one: "apikey" gives "api-key", "cert" "certificate",
    // "sshkey" and "ssh-key" "ssh".
    AgentJITItemIdentity(std::string_view kindName, platform::Uuid id);

    friend bool operator==(const AgentJITItemIdentity&, const AgentJITItemIdentity&) = default;
};

// The folder part of a grant: the top level of the vault, or one folder
// with everything below it.
struct AgentJITFolderScope {
    // None: the top level.
    std::optional<std::string> path;

    static AgentJITFolderScope root() { return {}; }
    static AgentJITFolderScope folder(std::string path) { return {std::move(path)}; }

    friend bool operator==(const AgentJITFolderScope&, const AgentJITFolderScope&) = default;
};

// Whether an item in `folderPath` (none: the top level) lies in `scope`. The
// top level holds only items without a folder; a folder holds its own items
// and those below it, and a folder path that normalises to nothing holds
// nothing.
bool isFolderPathWithin(const std::optional<std::string>& folderPath, const AgentJITFolderScope& scope);

// The items a grant covers: named ones, or a folder.
struct AgentJITResourceScope {
    std::variant<std::vector<AgentJITItemIdentity>, AgentJITFolderScope> scope;

    // Named items need the item's identity; a folder looks only at the
    // item's folder.
    bool covers(const std::optional<AgentJITItemIdentity>& item,
                const std::optional<std::string>& folderPath) const;

    friend bool operator==(const AgentJITResourceScope&, const AgentJITResourceScope&) = default;
};

// The parts of an agent's grant that decide what it may list.
struct AgentJITGrant {
    enum class Status { active, expired, revoked };

    platform::Uuid id;
    std::vector<AgentJITCapability> capabilities;
    AgentJITResourceScope resourceScope;
    // None: the grant does not limit environments.
    std::optional<EnvironmentAccessScope> environmentScope;
    platform::Date expiresAt;
    std::optional<platform::Date> revokedAt;

    // Revoked once revoked; active while it expires after `now`.
    Status status(platform::Date now) const;
    bool hasCapability(AgentJITCapability capability) const;
};

} // namespace quorvel
