/*
 * Condenses agent grants into the status texts of one workspace. The constructor keeps the active
 * grants whose working directory lies in the workspace, sorts them newest first, and fills the
 * latest fields from the first and one detail line from each. The badge and summary methods only
 * read what it stored, so the expiry texts stay fixed at the moment passed as now.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceAgenticStatus.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace quorvel {

namespace {

// Works on the text alone and does not resolve symbolic links. "/srv/x/../app/" becomes
// "/srv/app"; the length check keeps "/" from being emptied.
std::string standardizedDirectory(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

platform::Date recency(const AgentJITGrant& grant) {
    return grant.lastUsedAt.value_or(grant.createdAt);
}

} // namespace

// Sorted by text so that the stored order of capabilities does not show. None, not an empty
// string, lets callers leave the piece out.
std::optional<std::string> agentGrantCapabilityText(const AgentJITGrant& grant) {
    if (grant.capabilities.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> values;
    for (const auto capability : grant.capabilities) {
        values.emplace_back(rawValue(capability));
    }
    std::ranges::sort(values);
    return platform::text::joined(values, "/");
}

// Rounds up to whole minutes: 61 seconds give "2m", 3600 give "1h" and 5400 give "1h 30m". A time
// already past is clamped to zero and reads "1m".
std::string agentGrantExpiryText(const AgentJITGrant& grant, platform::Date now) {
    const double seconds = std::max(0.0, std::chrono::duration<double>(grant.expiresAt - now).count());
    const auto minutes = static_cast<std::int64_t>(std::ceil(seconds / 60));
    if (minutes < 1) {
        return "expires in 1m";
    }
    if (minutes < 60) {
        return "expires in " + std::to_string(minutes) + "m";
    }
    const auto hours = minutes / 60;
    const auto rest = minutes % 60;
    return "expires in " + std::to_string(hours) + "h" + (rest == 0 ? "" : " " + std::to_string(rest) + "m");
}

WorkspaceAgenticStatus::WorkspaceAgenticStatus(const std::string& workspaceRootPath,
                                               const std::vector<AgentJITGrant>& grants, platform::Date now) {
    const std::string root = standardizedDirectory(workspaceRootPath);
    std::vector<const AgentJITGrant*> kept;
    for (const auto& grant : grants) {
        const auto& directory = grant.callerFingerprint.workingDirectory;
        if (grant.status(now) != AgentJITGrantStatus::active || !directory) {
            continue;
        }
        const std::string within = standardizedDirectory(*directory);
        // The added slash keeps "/srv/app2" out of "/srv/app"; the root "/" already ends in one.
        if (within == root || within.starts_with(root == "/" ? root : root + "/")) {
            kept.push_back(&grant);
        }
    }
    // Ordered by last use, or by creation if never used; ties keep their input order.
    std::ranges::stable_sort(
        kept, [](const AgentJITGrant* a, const AgentJITGrant* b) { return recency(*a) > recency(*b); });
    if (kept.empty()) {
        return;
    }
    activeGrantCount = static_cast<std::int64_t>(kept.size());
    latestAgentName = kept.front()->agentName;
    latestFolderScope = kept.front()->folderScope.displayPath();
    capabilityText = agentGrantCapabilityText(*kept.front());
    for (const auto* grant : kept) {
        std::vector<std::string> pieces{grant->agentName};
        if (auto capabilities = agentGrantCapabilityText(*grant)) {
            pieces.push_back(std::move(*capabilities));
        }
        pieces.push_back(grant->folderScope.displayPath());
        pieces.push_back(agentGrantExpiryText(*grant, now));
        grantDetails.push_back(platform::text::joined(pieces, " \u00b7 "));
    }
}

std::string WorkspaceAgenticStatus::statusBadge() const {
    if (activeGrantCount == 0) {
        return "Agentic ready";
    }
    return activeGrantCount == 1 ? "1 active agent grant"
                                 : std::to_string(activeGrantCount) + " active agent grants";
}

std::string WorkspaceAgenticStatus::capabilitySummary() const {
    // All three values come from the same newest grant, so the sentence never mixes two grants.
    if (latestAgentName && latestFolderScope && capabilityText) {
        return *latestAgentName + " can use " + *capabilityText + " for " + *latestFolderScope +
               ". Revoke in Access Center.";
    }
    return "Agent tools start secret-free; JIT/automation approval happens per command.";
}

} // namespace quorvel
