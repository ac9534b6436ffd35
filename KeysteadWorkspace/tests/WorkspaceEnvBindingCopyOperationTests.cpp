/*
 * Copies a vault item into the workspace folder, tags the copy, binds it and removes the original
 * binding, all against items held in memory. World keeps the items, records the commands and has a
 * switch or an answer to make a chosen step fail. The operation remembers its own progress, so a
 * test keeps one operation, changes World between calls and runs it again to see where it resumes.
 * failureOf turns the outcome of each run into a failure kind, or into no value when the run
 * succeeded.
 */
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingCopyOperation.hpp"

#include "WorkspaceTestFolders.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingCopyOperationTests_tests {

using Candidate = WorkspaceVaultReferenceIndex::Candidate;
using Kind = WorkspaceEnvBindingCopyOperation::Failure::Kind;
using ItemType = WorkspaceQuorvelReference::ItemType;

constexpr auto idNumber = testing::itemNumbered;

// The vault and the tool as a run sees them, with a switch per step to make
// that step fail.
struct World {
    explicit World(std::vector<Candidate> vaultItems) : items(std::move(vaultItems)) {}

    std::vector<Candidate> items;
    std::vector<std::vector<std::string>> commands;
    // Copies are numbered from 100, clear of the ids 1 and 2 that the tests give to existing
    // items.
    int nextID = 100;
    int copies = 0;
    bool duplicateThrows = false;
    bool tagsThrow = false;
    // Both answers name STRIPE_KEY, so they confirm only operations built for that variable.
    std::string addOutput = "Added workspace env binding STRIPE_KEY.\n";
    std::string removeOutput = "Removed workspace env binding STRIPE_KEY.\n";

    // The callbacks hold a pointer to this World, so they must not outlive it. They read the
    // switches when called, so a switch changed between runs takes effect.
    WorkspaceEnvBindingCopyOperation::Dependencies dependencies() {
        return {
            [this] { return items; },
            [this](const platform::Uuid& id, const std::string& folder) {
                if (duplicateThrows) {
                    throw std::runtime_error("disk full");
                }
                for (const Candidate& item : items) {
                    if (item.id == id) {
                        // The item is copied before push_back, which may move the vector's storage
                        // and leave the reference dangling. Returning right after it also ends the
                        // loop over that vector.
                        Candidate copy = item;
                        copy.id = idNumber(nextID++);
                        copy.folderPath = folder;
                        items.push_back(copy);
                        ++copies;
                        return copy.id;
                    }
                }
                throw std::runtime_error("gone");
            },
            [this](const platform::Uuid& id, const std::vector<std::string>& tags) {
                if (tagsThrow) {
                    throw std::runtime_error("locked");
                }
                for (Candidate& item : items) {
                    if (item.id == id) {
                        item.environments = tags;
                    }
                }
            },
            [this](const std::vector<std::string>& arguments) {
                commands.push_back(arguments);
                // These commands begin with "env", without a leading "workspace", so the verb is
                // at index 1.
                return arguments.at(1) == "add" ? addOutput : removeOutput;
            },
        };
    }
};

Candidate source() {
    return {ItemType::apiKey, idNumber(1), "Stripe", "Personal", {"prod"}, true};
}

// The defaults describe a valid copy: the source is outside the workspace folder and tagged prod,
// while the row asks for dev. The original binding points to the source, and the schema decides
// whether it is removed afterwards.
WorkspaceEnvBindingCopyOperation
operation(std::int64_t schema, std::vector<std::string> environments = {"dev"}, bool outside = true) {
    WorkspaceEnvBindingPicker::Row row;
    row.candidate = source();
    row.envName = "STRIPE_KEY";
    row.environments = std::move(environments);
    row.isOutsideWorkspaceFolder = outside;
    return WorkspaceEnvBindingCopyOperation(
        row, "Work/Shop",
        WorkspaceEnvBindingPicker::Binding{
            "STRIPE_KEY", WorkspaceEnvBindingPicker::referenceText(ItemType::apiKey, idNumber(1)), {"prod"}},
        schema);
}

// Only the operation's own Failure becomes a kind; any other exception passes through and fails
// the test.
std::optional<Kind> failureOf(WorkspaceEnvBindingCopyOperation& op, World& world) {
    try {
        op.run(world.dependencies());
        return std::nullopt;
    } catch (const WorkspaceEnvBindingCopyOperation::Failure& failure) {
        return failure.kind();
    }
}

TEST(WorkspaceEnvBindingCopyOperationRun, CopiesTagsBindsAndRemovesTheOriginalOnce) {
    World world{{source()}};
    auto op = operation(2);
    EXPECT_EQ(failureOf(op, world), std::nullopt);
    ASSERT_TRUE(op.isComplete());
    ASSERT_EQ(world.items.size(), 2u);
    // World appends copies, so the new item follows the source at index 1.
    const Candidate& copy = world.items[1];
    EXPECT_EQ(copy.folderPath, "Work/Shop");
    EXPECT_EQ(copy.environments, (std::vector<std::string>{"dev"}));
    // The new tags go to the copy alone; the source keeps its own.
    EXPECT_EQ(world.items[0].environments, (std::vector<std::string>{"prod"}));
    const std::string copyReference = "quorvel://api-key/" + copy.id.uppercaseString() + "/key";
    ASSERT_EQ(world.commands.size(), 2u);
    EXPECT_EQ(world.commands[0], (std::vector<std::string>{"env", "add", "STRIPE_KEY", copyReference}));
    // The remove comes after the add, so an add that is not confirmed leaves the original binding
    // in place.
    EXPECT_EQ(world.commands[1],
              (std::vector<std::string>{"env", "remove", "STRIPE_KEY", op.originalBinding()->reference}));
    // A complete operation does nothing more.
    EXPECT_EQ(failureOf(op, world), std::nullopt);
    EXPECT_EQ(world.commands.size(), 2u);

    World older{{source()}};
    // With schema 1 the add is the only command; the original binding is not removed.
    auto schema1 = operation(1);
    EXPECT_EQ(failureOf(schema1, older), std::nullopt);
    EXPECT_EQ(older.commands.size(), 1u);
}

TEST(WorkspaceEnvBindingCopyOperationRun, RowsThatAreNoCopyAndDestinationConflicts) {
    {
        World world{{source()}};
        auto inside = operation(2, {"dev"}, false);
        EXPECT_EQ(failureOf(inside, world), Kind::sourceChanged);
        // "PROD" and the source's "prod" are the same tag when case is ignored, so there is
        // nothing to copy for.
        auto sameTags = operation(2, {"PROD"});
        EXPECT_EQ(failureOf(sameTags, world), Kind::sourceChanged);
        EXPECT_EQ(world.copies, 0);
    }
    struct Case {
        std::vector<std::string> existingEnvironments;
        std::optional<Kind> expected;
    };
    // The existing item "STRIPE" matches "Stripe" regardless of case. It conflicts only when its
    // tags overlap the requested dev: {dev, prod} does, {prod} does not.
    for (const Case& c :
         std::vector<Case>{{{"dev", "prod"}, Kind::destinationConflict}, {{"prod"}, std::nullopt}}) {
        Candidate there{ItemType::apiKey, idNumber(2), "STRIPE", "Work/Shop", c.existingEnvironments, true};
        World world{{source(), there}};
        auto op = operation(2);
        EXPECT_EQ(failureOf(op, world), c.expected) << ::testing::PrintToString(c.existingEnvironments);
    }
    // A changed source is caught before anything is copied.
    Candidate renamed = source();
    // The id still matches; the changed name alone makes the source differ from what the row
    // recorded.
    renamed.name = "Stripe live";
    World world{{renamed}};
    auto op = operation(2);
    EXPECT_EQ(failureOf(op, world), Kind::sourceChanged);
    EXPECT_EQ(world.copies, 0);
}

TEST(WorkspaceEnvBindingCopyOperationRun, RetriesResumeWithTheSameCopy) {
    World world{{source()}};
    auto op = operation(2);

    // The copy is made in this run before its tagging fails, and the later runs must go on with
    // that same copy.
    world.tagsThrow = true;
    EXPECT_EQ(failureOf(op, world), Kind::tagsFailed);
    world.tagsThrow = false;
    // The confirmation is inside the output but not at its start, so it does not count. The next
    // answer shows that surrounding spaces are accepted.
    world.addOutput = "note: Added workspace env binding STRIPE_KEY.\n";
    EXPECT_EQ(failureOf(op, world), Kind::addFailed);
    world.addOutput = "  Added workspace env binding STRIPE_KEY.  \n";
    world.removeOutput = "nothing\n";
    EXPECT_EQ(failureOf(op, world), Kind::removeFailed);
    EXPECT_TRUE(op.didBind());
    // An original binding that is already gone counts as removed, so the operation can complete.
    world.removeOutput = "No workspace env binding STRIPE_KEY matches that reference.\n";
    EXPECT_EQ(failureOf(op, world), std::nullopt);
    EXPECT_TRUE(op.isComplete());
    EXPECT_EQ(world.copies, 1);
    const auto adds = std::ranges::count_if(world.commands, [](const auto& c) { return c.at(1) == "add"; });
    // The first run stopped before the add, the second sent one without confirmation, the third
    // sent the confirmed one, and the fourth only had to remove.
    EXPECT_EQ(adds, 2);

    // The copy went away between runs.
    World lost{{source()}};
    auto bound = operation(2);
    lost.removeOutput = "nothing\n";
    EXPECT_EQ(failureOf(bound, lost), Kind::removeFailed);
    // The copy is the last item, so this deletes it. The next run reports it missing instead of
    // making another, although the binding was already added.
    lost.items.pop_back();
    EXPECT_EQ(failureOf(bound, lost), Kind::copyMissing);

    // A copy whose outcome was not recorded is never started again.
    World broken{{source()}};
    broken.duplicateThrows = true;
    auto attempted = operation(2);
    EXPECT_EQ(failureOf(attempted, broken), Kind::copyFailed);
    // The attempt is remembered even though the call threw, because a failed call may still have
    // left a copy behind. Starting again could then create a second one, so the next run fails
    // although copying would now work.
    EXPECT_TRUE(attempted.attemptedCopy());
    broken.duplicateThrows = false;
    EXPECT_EQ(failureOf(attempted, broken), Kind::copyFailed);
    EXPECT_EQ(broken.copies, 0);
}

TEST(WorkspaceEnvBindingCopyOperationRun, FailureTextsAndTheFirstLoadErrorPassedOn) {
    EXPECT_STREQ(
        WorkspaceEnvBindingCopyOperation::Failure(Kind::sourceChanged).what(),
        "The source item or workspace folder changed. Cancel and reopen Add to refresh the selection.");
    EXPECT_EQ(
        WorkspaceEnvBindingCopyOperation::Failure::errorDescription(Kind::addFailed),
        "The workspace copy is ready, but its binding could not be confirmed. Retry to bind the same copy.");
    World world{{source()}};
    auto dependencies = world.dependencies();
    // Only the loading step is replaced; the other callbacks still belong to world.
    dependencies.loadCandidates = []() -> std::vector<Candidate> {
        throw std::invalid_argument("vault locked");
    };
    auto op = operation(2);
    // An error from the first load keeps its own type rather than becoming a Failure, and no copy
    // has been attempted, so the operation can still be run again.
    EXPECT_THROW(op.run(dependencies), std::invalid_argument);
    EXPECT_FALSE(op.attemptedCopy());
}

} // namespace quorvel::WorkspaceEnvBindingCopyOperationTests_tests
