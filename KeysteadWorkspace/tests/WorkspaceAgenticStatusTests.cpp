/*
 * Checks how a project's agent status is made from a list of grants: which of them count, their
 * order, and the wording of the badge, the details and the summary. All times are offsets from one
 * fixed moment, so the texts do not depend on the clock.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceAgenticStatus.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Capability = AgentJITCapability;

const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// The time left counts from now and not from created; a negative one makes a grant that has
// already expired.
AgentJITGrant grant(std::string agent, std::optional<std::string> directory,
                    std::optional<std::string> folder, std::set<Capability> capabilities,
                    platform::Date created, std::chrono::seconds left,
                    std::optional<platform::Date> used = std::nullopt) {
    AgentJITCallerFingerprint caller;
    caller.workingDirectory = std::move(directory);
    return AgentJITGrant::make({.id = platform::Uuid::random(),
                                .agentName = std::move(agent),
                                .callerFingerprint = caller,
                                .folderScope = AgentJITFolderScope::fromPath(folder),
                                .capabilities = std::move(capabilities),
                                .createdAt = created,
                                .expiresAt = now + left,
                                .lastUsedAt = used});
}

TEST(WorkspaceAgenticStatusOfGrants, ActiveGrantsFromInsideTheProjectNewestFirst) {
    // Two of the five count. "old" ended a second ago, "sibling" shares only the beginning of its
    // folder's name with the project, and "nowhere" has no working folder.
    const std::vector<AgentJITGrant> grants{
        grant("codex", "/home/ann/shop/api", "Workspaces/Shop", {Capability::list, Capability::exec},
              now - 1h, 90min),
        grant("claude", "/home/ann/shop/", std::nullopt, {Capability::exec}, now - 2h, 30s, now - 1min),
        grant("old", "/home/ann/shop", std::nullopt, {Capability::exec}, now - 3h, -1s),
        grant("sibling", "/home/ann/shopping", std::nullopt, {Capability::exec}, now, 1h),
        grant("nowhere", std::nullopt, std::nullopt, {Capability::exec}, now, 1h),
    };
    // The slash at the end makes no difference, here or in a grant's folder.
    const WorkspaceAgenticStatus status("/home/ann/shop/", grants, now);
    EXPECT_EQ(status.activeGrantCount, 2);
    EXPECT_EQ(status.statusBadge(), "2 active agent grants");
    // claude was created before codex but used a minute ago, which is the newest time, so it
    // leads. A grant without a folder reads as Root.
    EXPECT_EQ(status.grantDetails,
              (std::vector<std::string>{"claude \u00b7 exec \u00b7 Root \u00b7 expires in 1m",
                                        "codex \u00b7 exec/list \u00b7 Workspaces/Shop \u00b7 "
                                        "expires in 1h 30m"}));
    EXPECT_EQ(status.capabilitySummary(), "claude can use exec for Root. Revoke in Access Center.");

    const WorkspaceAgenticStatus none("/home/ann/elsewhere", grants, now);
    EXPECT_EQ(none.statusBadge(), "Agentic ready");
    EXPECT_EQ(none.capabilitySummary(),
              "Agent tools start secret-free; JIT/automation approval happens per command.");
    // Grants that all lie elsewhere leave the same status as no grants.
    EXPECT_EQ(none, WorkspaceAgenticStatus());

    // Minutes round up and never go below one: 61 seconds read as 2m, and 0 or -5 as 1m. A full
    // hour leaves out its zero minutes.
    for (const auto& [left, text] :
         std::vector<std::pair<std::chrono::seconds, std::string>>{{0s, "expires in 1m"},
                                                                   {61s, "expires in 2m"},
                                                                   {3600s, "expires in 1h"},
                                                                   {-5s, "expires in 1m"}}) {
        EXPECT_EQ(agentGrantExpiryText(grant("a", "/", std::nullopt, {}, now, left), now), text);
    }
    EXPECT_FALSE(agentGrantCapabilityText(grant("a", "/", std::nullopt, {}, now, 1h)));
}

} // namespace
} // namespace quorvel
