/*
 * Applies batches of secret bindings and checks the commands sent to the tool, the items tagged,
 * the message produced and the state the sheet is left in. ApplyWorld owns the sheet and records
 * the calls; its go method hands apply::run callbacks that read its members, so a test sets the
 * switches first and then calls go. The tag and removal tests call their functions directly, with
 * a small store or an index in memory. Success is judged by the text the tool prints, which is why
 * so many cases vary that text.
 */
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"

#include "WorkspaceTestFolders.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingApplyTests_tests {

namespace apply = WorkspaceEnvBindingApply;
using ItemType = WorkspaceQuorvelReference::ItemType;
using Row = WorkspaceEnvBindingPicker::Row;

constexpr auto idNumber = testing::itemNumbered;

// Builds a row whose item lies in Work/Shop and carries no tags of its own. A bound row asks for
// "dev", so it has a tag change to make; an unbound one has none.
Row rowOf(int number, std::string name, bool bound = false) {
    Row row;
    row.candidate = {ItemType::password, idNumber(number), name, "Work/Shop", {}, true};
    // The name is moved only after the candidate has taken its copy; the other way round, the
    // candidate would get a moved-from string.
    row.envName = std::move(name);
    row.isAlreadyBound = bound;
    if (bound) {
        row.environments = {"dev"};
    }
    return row;
}

// The outcome of a run that ended well: output, no command error and no launch error.
WorkspaceCommandOutcome printed(std::string text) {
    return {std::move(text), std::nullopt, {}};
}

struct ApplyWorld {
    WorkspaceEnvBindingWizardState sheet;
    bool sheetOpen = true;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> tagged;
    // Index 3 is the variable name in "workspace env add NAME REFERENCE", so by default every add
    // is confirmed under its own name.
    std::function<WorkspaceCommandOutcome(const std::vector<std::string>&)> tool = [](const auto& arguments) {
        return printed("Added workspace env binding " + arguments.at(3) + ".\n");
    };
    bool tagsThrow = false;

    ApplyWorld() { sheet.id = idNumber(200); }

    std::optional<apply::Outcome> go(const std::vector<Row>& rows) {
        apply::Dependencies dependencies{
            [this](const std::vector<std::string>& arguments) {
                // Recorded before the tool answers, so a command that fails is counted as well.
                commands.push_back(arguments);
                return tool(arguments);
            },
            [this](const Row& row) {
                // Thrown before the name is recorded, so tagged lists only updates that went
                // through.
                if (tagsThrow) {
                    throw platform::LocalizedError(0, "The vault is locked.");
                }
                tagged.push_back(row.envName);
            },
            [] { return WorkspaceEnvBindingCopyOperation::Dependencies{}; },
            {},
            {},
        };
        // The sheet is handed over as a function, not a pointer, so a sheet that closes in the
        // middle of a run is seen as null at the next look.
        return apply::run([this] { return sheetOpen ? &sheet : nullptr; }, sheet.id, rows, dependencies);
    }
};

TEST(WorkspaceEnvBindingApplyRun, AddsAndUpdatesInOrderAndSumsUp) {
    ApplyWorld run;
    // The first row is new and needs a command. The second is already bound, so it gets a tag
    // update and no command, and counts as updated.
    const auto outcome = run.go({rowOf(1, "API_TOKEN"), rowOf(2, "DB_PASSWORD", true)});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (apply::Outcome{true, true, "Added 1 secret binding and updated 1 secret binding."}));
    ASSERT_EQ(run.commands.size(), 1u);
    EXPECT_EQ(run.commands[0], (std::vector<std::string>{"workspace", "env", "add", "API_TOKEN",
                                                         "quorvel://password/" +
                                                             idNumber(1).uppercaseString() + "/password"}));
    EXPECT_EQ(run.tagged, (std::vector<std::string>{"API_TOKEN", "DB_PASSWORD"}));

    struct Case {
        std::size_t added, updated;
        std::string text;
    };
    // A count of zero leaves its half out, a count of 1 takes the singular, and two zeros give the
    // general sentence.
    for (const Case& c :
         std::vector<Case>{{0, 0, "Updated secret bindings."},
                           {1, 0, "Added 1 secret binding."},
                           {3, 0, "Added 3 secret bindings."},
                           {0, 1, "Updated 1 secret binding."},
                           {0, 2, "Updated 2 secret bindings."},
                           {2, 3, "Added 2 secret bindings and updated 3 secret bindings."}}) {
        // Only the lengths of the lists matter to the summary, so repeated names will do.
        EXPECT_EQ(
            apply::summary(std::vector<std::string>(c.added, "A"), std::vector<std::string>(c.updated, "U")),
            c.text);
    }
}

TEST(WorkspaceEnvBindingApplyRun, StopsAtTheFirstFailureAndSaysWhatWasDone) {
    {
        // Nothing done yet: the sheet stays open with the message.
        ApplyWorld run;
        // The command itself succeeds here, yet the printed text lacks the confirmation, and that
        // alone makes the add a failure.
        run.tool = [](const auto&) { return printed("Something else\n"); };
        const auto outcome = run.go({rowOf(1, "API_TOKEN"), rowOf(2, "SECOND")});
        EXPECT_EQ(*outcome, (apply::Outcome{false, false, "Could not add secret binding."}));
        EXPECT_EQ(run.sheet.errorMessage, "Could not add API_TOKEN. The CLI did not confirm the binding.");
        // The flag has to be cleared on failure too, since the sheet stays open and a retry must
        // be possible.
        EXPECT_FALSE(run.sheet.isApplying);
        EXPECT_EQ(run.commands.size(), 1u);
    }
    {
        // One added, then the tool fails: the sheet closes with both parts.
        ApplyWorld run;
        run.tool = [](const std::vector<std::string>& arguments) {
            if (arguments.at(3) == "SECOND") {
                return WorkspaceCommandOutcome{
                    std::nullopt, WorkspaceCommandRunnerError::commandFailed("denied", 1), {}};
            }
            return printed("Added workspace env binding " + arguments.at(3) + ".");
        };
        // THIRD is never sent: the batch ends at SECOND, which leaves two commands recorded.
        const auto outcome = run.go({rowOf(1, "API_TOKEN"), rowOf(2, "SECOND"), rowOf(3, "THIRD")});
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->closeSheet);
        // Only the beginning is compared, because the rest of the message carries the command's
        // own error.
        EXPECT_TRUE(
            outcome->statusMessage.starts_with("Added 1 secret binding, then stopped. Could not add SECOND"))
            << outcome->statusMessage;
        EXPECT_EQ(run.commands.size(), 2u);
    }
    {
        ApplyWorld run;
        // The tool confirms the add before the tag update throws, so the binding counts as added,
        // and the message tells the user where to finish the job.
        run.tagsThrow = true;
        const auto outcome = run.go({rowOf(1, "API_TOKEN")});
        EXPECT_EQ(
            outcome->statusMessage,
            "Added 1 secret binding, then stopped. Could not update the environment tag for API_TOKEN. The "
            "vault is locked. The binding was added; fix its tag in Vault.");
    }
    {
        // Copy operations of the batch keep the sheet open for a retry.
        ApplyWorld run;
        // The pending copy is for item 9 while the batch holds only item 2, so it need not be
        // among the rows to affect the outcome.
        run.sheet.copyOperations[idNumber(9)] =
            std::make_shared<WorkspaceEnvBindingCopyOperation>(rowOf(9, "X"), "Work/Shop", std::nullopt, 2);
        run.tagsThrow = true;
        const auto outcome = run.go({rowOf(2, "DB_PASSWORD", true)});
        EXPECT_EQ(*outcome,
                  (apply::Outcome{false, true,
                                  "Workspace changes need attention. Could not update the environment "
                                  "tag for DB_PASSWORD. The vault is locked."}));
        EXPECT_TRUE(run.sheet.errorMessage);
    }
    {
        // The sheet closed while the tool ran: the run ends without a word.
        ApplyWorld run;
        run.tool = [&run](const auto& arguments) {
            run.sheetOpen = false;
            return printed("Added workspace env binding " + arguments.at(3) + ".");
        };
        // The tool did confirm the first add, but the sheet is looked up again before tagging, so
        // neither a tag nor the second command follows.
        EXPECT_EQ(run.go({rowOf(1, "API_TOKEN"), rowOf(2, "SECOND")}), std::nullopt);
        EXPECT_EQ(run.commands.size(), 1u);
        EXPECT_TRUE(run.tagged.empty());
    }
}

TEST(WorkspaceEnvBindingApplyTags, OnlyItemsInTheWorkspaceFolderChangeInPlace) {
    using Failure = WorkspaceEnvBindingCopyOperation::Failure;
    std::vector<std::vector<std::string>> written;
    // Assigning std::nullopt to this nested optional empties the outer one. The later refusal is
    // therefore about a lookup without a result, not about a result that holds no folder.
    std::optional<std::optional<std::string>> folder = std::optional<std::string>("Work/Shop/Sub");
    // Both callbacks capture by reference, so changing folder below affects this store without
    // building it again.
    const apply::TagStore store{
        [&](const Row&) { return folder; },
        [&](const platform::Uuid&, const std::vector<std::string>& tags) { written.push_back(tags); }};
    Row row = rowOf(1, "TOKEN", true);
    // Work/Shop/Sub lies below Work/Shop, and a subfolder counts as inside the workspace folder.
    apply::updateEnvironmentTags(row, "Work/Shop", store);
    EXPECT_EQ(written, (std::vector<std::vector<std::string>>{{"dev"}}));

    // True only for a sourceChanged failure; no exception or another kind gives false, and a
    // foreign exception type passes through to the test.
    const auto refused = [&](const Row& r, const std::optional<std::string>& workspace) {
        try {
            apply::updateEnvironmentTags(r, workspace, store);
        } catch (const Failure& failure) {
            return failure.kind() == Failure::Kind::sourceChanged;
        }
        return false;
    };
    EXPECT_TRUE(refused(row, std::nullopt));
    folder = std::optional<std::string>("Personal");
    EXPECT_TRUE(refused(row, "Work/Shop"));
    folder = std::nullopt;
    EXPECT_TRUE(refused(row, "Work/Shop"));
    Row outside = row;
    outside.isOutsideWorkspaceFolder = true;
    EXPECT_TRUE(refused(outside, "Work/Shop"));
    // This row asks for the tags its item already has, so nothing needs writing and the missing
    // workspace folder is no reason to refuse. The count of one also shows that the refusals wrote
    // nothing.
    Row unchanged = rowOf(1, "TOKEN");
    apply::updateEnvironmentTags(unchanged, std::nullopt, store);
    EXPECT_EQ(written.size(), 1u);
}

TEST(WorkspaceEnvBindingApplyRemoval, ConfirmationMessageAndResult) {
    WorkspaceVaultReferenceIndex index;
    // The tags go in as prod, dev, while the message lists dev, prod, so they are sorted for
    // display.
    index.addItem(ItemType::apiKey, idNumber(4), "Stripe", "Work/Shop", {"prod", "dev"}, true);
    WorkspaceCenterSummary::EnvBinding binding;
    binding.name = "STRIPE_KEY";
    binding.reference = WorkspaceEnvBindingPicker::referenceText(ItemType::apiKey, idNumber(4));
    // An item without tags is shown as "Default environment" rather than with an empty list.
    index.addItem(ItemType::password, idNumber(5), "Database", "Work/Shop", {}, true);
    const std::string missing = "Remove STRIPE_KEY. The vault item for this binding is missing.";
    struct Case {
        std::string reference;
        std::int64_t missingCount;
        bool indexLoaded;
        std::string message;
    };
    // Four inputs lead to the same missing text: a positive missing count even though the index
    // knows the item, no index, an unknown item, and text that is no reference.
    const std::vector<Case> cases{
        {binding.reference, 0, true,
         "Remove STRIPE_KEY bound to Stripe for dev, prod from this workspace. The vault item stays in "
         "place."},
        {WorkspaceEnvBindingPicker::referenceText(ItemType::password, idNumber(5)), 0, true,
         "Remove STRIPE_KEY bound to Database for Default environment from this workspace. The vault item "
         "stays in place."},
        {binding.reference, 1, true, missing},
        {binding.reference, 0, false, missing},
        {WorkspaceEnvBindingPicker::referenceText(ItemType::apiKey, idNumber(6)), 0, true, missing},
        {"not a reference", 0, true, missing},
    };
    for (const auto& [reference, missingCount, indexLoaded, message] : cases) {
        auto shown = binding;
        shown.reference = reference;
        shown.missingQuorvelReferenceCount = missingCount;
        // A null index means the vault items are not loaded, and the message must cope with it.
        EXPECT_EQ(apply::removalMessage(shown, indexLoaded ? &index : nullptr), message) << reference;
    }
    // The reference goes along with the name, so the tool can answer that no binding of that name
    // matches it.
    EXPECT_EQ(apply::removeArguments(binding),
              (std::vector<std::string>{"workspace", "env", "remove", "STRIPE_KEY", binding.reference}));

    // A binding that is already gone counts as removed.
    const std::vector<std::pair<std::string, apply::RemovalResult>> answers{
        {"  Removed workspace env binding STRIPE_KEY.\r\n", {"Removed STRIPE_KEY.", false, true}},
        {"No workspace env binding STRIPE_KEY matches that reference.\n",
         {"Removed STRIPE_KEY.", false, true}},
        {"Removed workspace env binding STRIPE.\n", {"Could not remove STRIPE_KEY.", true, false}},
        {"", {"Could not remove STRIPE_KEY.", true, false}},
    };
    for (const auto& [output, expected] : answers) {
        EXPECT_EQ(apply::finishRemoval(printed(output), binding), expected) << output;
    }
    const auto failed = apply::finishRemoval(
        {std::nullopt, WorkspaceCommandRunnerError::commandFailed("workspace.json is read-only", 1), {}},
        binding);
    // Only the beginning of the text is fixed, as the command's error may follow it.
    EXPECT_TRUE(failed.isFailure);
    EXPECT_TRUE(failed.message.starts_with("Could not remove STRIPE_KEY")) << failed.message;
}

} // namespace quorvel::WorkspaceEnvBindingApplyTests_tests
