/*
 * Checks the words shown for workspace cards and for temporary workspaces. The card tests build
 * summaries with the two helpers below, run them through one WorkspaceCenterWords and compare the
 * results in two ways: isSameObject shows that kept words were reused, while plain equality shows
 * that the text is right. Order matters there, because a later snapshot or card call is judged
 * against what an earlier snapshot left behind. The last test needs no such state and passes a
 * record and fixed times to free functions.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterWords.hpp"

#include "KeysteadWorkspace/Flows/KeptWorkspaceSetup.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The missing count goes into both the env file and the workspace total, so the two agree. Two
// calls with the same arguments give separate objects with equal values, which the reuse checks
// depend on.
std::shared_ptr<const WorkspaceCenterSummary> summary(std::string root, std::int64_t missing) {
    WorkspaceCenterSummary made;
    made.rootPath = std::move(root);
    // Takes what follows the last slash, so "/code/shop" gives "shop" and the folder
    // "Workspaces/shop". Without a slash, npos + 1 wraps to 0 and the whole root becomes the name.
    made.name = made.rootPath.substr(made.rootPath.rfind('/') + 1);
    made.folder = "Workspaces/" + made.name;
    made.envFiles.push_back({".env", false, 3, missing, 0, {}, false, {"prod"}});
    made.missingQuorvelReferenceCount = missing;
    return std::make_shared<const WorkspaceCenterSummary>(std::move(made));
}

WorkspaceCenterListing listing(std::vector<std::shared_ptr<const WorkspaceCenterSummary>> summaries) {
    WorkspaceCenterListing out;
    for (auto& each : summaries) {
        // The order of the summaries is kept, since the tests find cards by index.
        out.workspaces.push_back({std::move(each), {}});
    }
    return out;
}

// Words kept from one refresh to the next belong to the summary they were
// made from: a project whose summary changed is worded anew, whichever
// object holds it, and a card's words are those the card alone gets.
TEST(WorkspaceCenterWordsRefresh, ACardIsWordedFromItsOwnSummaryOnly) {
    WorkspaceCenterWords words;
    const auto shop = summary("/code/shop", 0);
    const auto blog = summary("/code/blog", 0);
    const auto first = words.snapshot(listing({shop, blog}));
    ASSERT_EQ(first.workspaces.size(), 2u);
    EXPECT_EQ(first.workspaces[0], workspaceCardContent(*shop));
    EXPECT_EQ(first.workspaces[0]->managedEnvFilesText, ".env \u00B7 prod (3 quorvel refs)");
    // Statuses are looked up by root path, not by position. The listing gave this workspace an
    // empty second member, so its status equals the one made from an empty value.
    EXPECT_EQ(first.agentStatuses.at("/code/blog"), workspaceAgentContent({}));

    // Same root as blog but 2 missing references instead of 0, so the path alone must not be
    // enough to reuse the old words.
    const auto changed = summary("/code/blog", 2);
    auto next = listing({shop, changed});
    next.selectedRootPath = "/code/shop";
    next.selected = WorkspaceCenterCard{shop, {}};
    const auto second = words.snapshot(next);
    // The unchanged card is handed on as it was, the changed one anew.
    EXPECT_TRUE(second.workspaces[0].isSameObject(first.workspaces[0]));
    EXPECT_FALSE(second.workspaces[1].isSameObject(first.workspaces[1]));
    EXPECT_EQ(second.workspaces[1], workspaceCardContent(*changed));
    EXPECT_NE(second.workspaces[1]->statusLine, first.workspaces[1]->statusLine);
    EXPECT_EQ(second.selectedWorkspace, *first.workspaces[0]);
    EXPECT_EQ(second.selectedRootPath, std::optional<std::string>("/code/shop"));

    // Made anew with the values it had: the same words.
    const auto third = words.snapshot(listing({summary("/code/shop", 0), changed}));
    EXPECT_EQ(third.workspaces, second.workspaces);
}

// One project's card is the last refresh's words while its summary is the
// same, and worded anew from a changed one without touching the refresh's.
TEST(WorkspaceCenterWordsRefresh, OneCardIsTheRefreshsWordsWhileItsSummaryIsTheSame) {
    WorkspaceCenterWords words;
    const auto shop = summary("/code/shop", 0);
    const auto listed = words.snapshot(listing({shop}));
    EXPECT_TRUE(words.card(shop).isSameObject(listed.workspaces[0]));
    // A new object with equal values still gets the kept words, so the match goes by value and not
    // by pointer.
    EXPECT_TRUE(words.card(summary("/code/shop", 0)).isSameObject(listed.workspaces[0]));
    const auto changed = summary("/code/shop", 2);
    EXPECT_EQ(words.card(changed), workspaceCardContent(*changed));
    // Wording the changed summary above must not have replaced the kept words, or this refresh
    // would hand out another object.
    EXPECT_TRUE(words.snapshot(listing({shop})).workspaces[0].isSameObject(listed.workspaces[0]));
    // A root that the refresh did not list still gets its words.
    EXPECT_EQ(words.card(summary("/code/blog", 0)), workspaceCardContent(*summary("/code/blog", 0)));
}

using namespace std::chrono_literals;

TEST(TemporaryWorkspaceWords, TemporaryWorkspaceTexts) {
    // A fixed time instead of the clock keeps the remaining times below exact.
    const auto now = platform::Date{} + 1000h;
    auto record = TemporaryWorkspaceRecord::makeNew("/home/sam/work/spike", "claude-code", now - 1h,
                                                    platform::Uuid::random());
    TemporaryWorkspaceBinding typed;
    typed.envName = "OPENAI_API_KEY";
    TemporaryWorkspaceBinding adopted;
    adopted.envName = "STRIPE_KEY";
    adopted.adopted = true;
    record.bindings = {typed, adopted};
    // Part of a minute counts as a whole one: 2h 3m 10s reads "2h 4m", and the 90s of grace below
    // reads "2m".
    record.hardExpiresAt = now + 2h + 3min + 10s;
    EXPECT_EQ(temporaryWorkspaceBindingsText(record), "OPENAI_API_KEY · STRIPE_KEY (your item)");
    EXPECT_EQ(temporaryWorkspacePhaseText(record, now),
              "Deletes when the agent stops, and in 2h 4m at the latest.");
    // Once a grace end is set, its sentence replaces the one about the latest deletion, although
    // hardExpiresAt is still set.
    record.graceUntil = now + 90s;
    EXPECT_EQ(temporaryWorkspacePhaseText(record, now),
              "The agent stopped. Deletes in 2m unless you keep it.");
    EXPECT_EQ(
        temporaryWorkspaceDeleteMessage(record),
        "Deletes OPENAI_API_KEY from the vault. The agent's access in spike ends now. Items you already "
        "had are not changed.");
    // With just an adopted item left there is nothing to delete from the vault, so that sentence
    // drops out.
    record.bindings = {adopted};
    EXPECT_EQ(temporaryWorkspaceDeleteMessage(record),
              "The agent's access in spike ends now. Your items are not changed.");
    EXPECT_EQ(temporaryWorkspaceDurationText(24h), "24h");
    // Zero is shown as one minute, the lowest value, not as "0m".
    EXPECT_EQ(temporaryWorkspaceDurationText(0s), "1m");
    EXPECT_EQ(keptWorkspaceVaultFolder(" /spike/ "), "Workspaces/spike");
    // Once spaces and slashes are trimmed nothing is left, and the result is empty rather than a
    // bare "Workspaces/".
    EXPECT_EQ(keptWorkspaceVaultFolder(" / "), "");
}

} // namespace
} // namespace quorvel
