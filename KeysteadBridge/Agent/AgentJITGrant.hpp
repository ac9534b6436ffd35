#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// An agent's just-in-time grant: which vault items, or which folder, one
// calling agent may list or use, until when. Grants are plain values; the
// grant store keeps them and the bridge judges every use with the rules here.
namespace quorvel {

// Folder paths compare only after normalisation. Without a scope path only
// top-level items lie within; a scope or a path that normalises to nothing
// holds nothing; otherwise the path is the scope or lies below it.
bool isFolderPathWithin(const std::optional<std::string>& path, const std::optional<std::string>& scopePath);
// Absent equals only absent; otherwise the normalised paths are equal, two
// paths that normalise to nothing included.
bool isSameFolderPath(const std::optional<std::string>& a, const std::optional<std::string>& b);

enum class AgentJITGrantStatus { active, expired, revoked };

std::string_view rawValue(AgentJITGrantStatus status) noexcept;

// The folder part of a grant: the top level of the vault (no path), or one
// folder with everything below it.
struct AgentJITFolderScope {
    enum class Kind { root, folder };

    // None: the top level. A folder's path as given; the scope compares and
    // writes it normalised.
    std::optional<std::string> path;

    static AgentJITFolderScope root() { return {}; }
    static AgentJITFolderScope folder(std::string path) { return {std::move(path)}; }
    // The top level when the path is absent or normalises to nothing, else
    // the folder with the normalised path.
    static AgentJITFolderScope fromPath(const std::optional<std::string>& path);

    Kind kind() const noexcept { return path ? Kind::folder : Kind::root; }
    // None for the top level and for a folder path that normalises to
    // nothing.
    std::optional<std::string> normalizedPath() const;
    // "Root", or the normalised path ("" when nothing is left).
    std::string displayPath() const;

    // A folder whose path normalises to nothing cannot be written:
    // JsonError "Folder path is empty.".
    Json toJson() const;
    static AgentJITFolderScope fromJson(const Json& value);

    friend bool operator==(const AgentJITFolderScope& a, const AgentJITFolderScope& b) {
        return isSameFolderPath(a.path, b.path);
    }
};

// The items a grant covers: named ones, or a folder.
struct AgentJITResourceScope {
    using Items = std::set<AgentJITItemIdentity>;

    std::variant<Items, AgentJITFolderScope> scope;

    const Items* items() const noexcept { return std::get_if<Items>(&scope); }
    const AgentJITFolderScope* folder() const noexcept { return std::get_if<AgentJITFolderScope>(&scope); }

    // Named items need the item's identity; a folder looks only at the
    // item's folder, and the top level holds only items in no folder.
    bool contains(const std::optional<AgentJITItemIdentity>& item,
                  const std::optional<std::string>& folderPath) const;
    // Whether a grant can be reused for a request: every one of a non-empty
    // set of named items, or the folder rule of contains.
    bool covers(const Items& requested, const std::optional<std::string>& folderPath) const;

    // {"items":{"_0":[...]}} or {"folder":{"_0":{...}}}.
    Json toJson() const;
    static AgentJITResourceScope fromJson(const Json& value);

    friend bool operator==(const AgentJITResourceScope&, const AgentJITResourceScope&) = default;
};

// One grant. Build one with make, which cleans the upstream command and
// derives a missing resource scope.
struct AgentJITGrant {
    platform::Uuid id;
    std::string agentName;
    AgentJITCallerFingerprint callerFingerprint;
    AgentJITFolderScope folderScope;
    AgentJITResourceScope resourceScope;
    std::set<AgentJITCapability> capabilities;
    platform::Date createdAt{};
    platform::Date expiresAt{};
    std::optional<platform::Date> revokedAt;
    std::optional<platform::Date> lastUsedAt;
    std::vector<AgentJITGrantItemReference> requestedItems;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    std::string approvedBy;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<std::string> mcpUpstreamCommand;

    // The runtime context's agent type that marks the MCP proxy's own grants.
    static constexpr std::string_view mcpProxyAgentType = "quorvel-mcp";

    struct Fields {
        platform::Uuid id{};
        std::string agentName{};
        AgentJITCallerFingerprint callerFingerprint{};
        AgentJITFolderScope folderScope{};
        // None: the requested items when there are any, else the folder.
        std::optional<AgentJITResourceScope> resourceScope{};
        std::set<AgentJITCapability> capabilities{};
        platform::Date createdAt{};
        platform::Date expiresAt{};
        std::optional<platform::Date> revokedAt{};
        std::optional<platform::Date> lastUsedAt{};
        std::vector<AgentJITGrantItemReference> requestedItems{};
        std::optional<AgentRuntimeContext> agentRuntimeContext{};
        std::string approvedBy{};
        std::optional<EnvironmentAccessScope> environmentScope{};
        std::optional<std::string> mcpUpstreamCommand{};
    };
    static AgentJITGrant make(Fields fields);

    // Revoked once revoked; else active while it expires after `now`.
    AgentJITGrantStatus status(platform::Date now) const;
    bool hasCapability(AgentJITCapability capability) const { return capabilities.contains(capability); }
    // Whether the grant's environment scope admits an item with these tags.
    bool admitsEnvironments(const std::vector<std::string>& itemEnvironments) const;
    // Active, holding the capability, containing the item, admitting its
    // environments, and bound to this caller; checked in that order.
    bool authorizes(AgentJITCapability capability, const std::optional<AgentJITItemIdentity>& item,
                    const std::optional<std::string>& folderPath,
                    const std::vector<std::string>& itemEnvironments, const AgentJITCallerFingerprint& caller,
                    platform::Date now) const;
    // MCP proxy grants serve only the MCP proxy session they were made for;
    // other grants are bound to no agent session.
    bool matchesRuntimeContext(const std::optional<AgentRuntimeContext>& context) const;
    bool matchesMCPUpstreamCommand(const std::optional<std::string>& command) const;

    // A revoked grant comes back unchanged.
    AgentJITGrant renewed(platform::Date until) const;
    // A revoked grant keeps its first revocation time.
    AgentJITGrant revoked(platform::Date at) const;

    Json toJson() const;
    static AgentJITGrant fromJson(const Json& value);

    friend bool operator==(const AgentJITGrant&, const AgentJITGrant&) = default;
};

} // namespace quorvel
