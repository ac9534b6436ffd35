#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The agent access a workspace's card shows: the active grants of agents
// that asked from inside the project, the latest of them first.
namespace quorvel {

struct WorkspaceAgenticStatus {
    std::int64_t activeGrantCount = 0;
    std::optional<std::string> latestAgentName;
    std::optional<std::string> latestFolderScope;
    std::optional<std::string> capabilityText;
    std::vector<std::string> grantDetails;

    WorkspaceAgenticStatus() = default;
    // Grants count when active at `now` and asked for from the root or a
    // folder below it; one without a working directory never counts.
    WorkspaceAgenticStatus(const std::string& workspaceRootPath, const std::vector<AgentJITGrant>& grants,
                           platform::Date now);

    std::string statusBadge() const;
    std::string capabilitySummary() const;

    friend bool operator==(const WorkspaceAgenticStatus&, const WorkspaceAgenticStatus&) = default;
};

// The capabilities' raw values, sorted, joined with "/"; none without any.
std::optional<std::string> agentGrantCapabilityText(const AgentJITGrant& grant);
// "expires in 5m", "expires in 2h", "expires in 1h 30m": whole minutes, rounded up.
std::string agentGrantExpiryText(const AgentJITGrant& grant, platform::Date now);

} // namespace quorvel
