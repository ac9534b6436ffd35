/*
 * Drives the binding wizard's state from opening through listing and editing to applying.
 * State::open takes its context from a workspace summary, while the vault index is passed again to
 * the calls that list or apply rows. Edits are stored per item id, and beginApply turns them into
 * rows unless an environment name is still blank, a copy awaits confirmation or an earlier copy
 * bars a retry. The tests call these steps in the order a user would reach them.
 */
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingWizardState.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "WorkspaceTestFolders.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingWizardStateTests_tests {

namespace picker = WorkspaceEnvBindingPicker;
using ItemType = WorkspaceQuorvelReference::ItemType;
using State = WorkspaceEnvBindingWizardState;

constexpr auto idNumber = testing::itemNumbered;

// The environments are padded and out of order on purpose: the opening test expects dev, prod and
// an active prod without blanks.
WorkspaceCenterSummary summaryOf(std::vector<WorkspaceCenterSummary::EnvBinding> bindings = {}) {
    WorkspaceCenterSummary summary;
    summary.rootPath = "/tmp/shop";
    summary.name = "Shop";
    summary.folder = "Work/Shop";
    summary.schemaVersion = 2;
    summary.envBindings = std::move(bindings);
    summary.availableEnvironments = {"prod", " dev"};
    summary.activeEnvironment = " prod ";
    return summary;
}

// The workspace folder ends up with count + 1 items, as number 91 lies in it without CLI access;
// number 90 lies outside and is tagged prod. A count of 90 or more would reuse those ids.
WorkspaceVaultReferenceIndex manyItems(int count) {
    WorkspaceVaultReferenceIndex index;
    for (int n = 1; n <= count; ++n) {
        index.addItem(ItemType::password, idNumber(n), "Item " + std::to_string(n), "Work/Shop", {}, true);
    }
    index.addItem(ItemType::apiKey, idNumber(90), "Stripe", "Personal", {"prod"}, true);
    index.addItem(ItemType::apiKey, idNumber(91), "Off", "Work/Shop", {}, false);
    return index;
}

TEST(WorkspaceEnvBindingWizardStateOpening, ContextFromTheSummaryAndRefusedWorkspaces) {
    const auto index = manyItems(2);
    const auto reference = picker::referenceText(ItemType::apiKey, idNumber(90));
    // The binding is given as a name and a reference only. The prod expected on it below is the
    // tag of item 90, found through the index.
    const auto state = State::open(summaryOf({{"STRIPE", reference}}), &index);
    ASSERT_TRUE(state);
    // The trailing slash matters: std::filesystem::path treats /tmp/shop and /tmp/shop/ as
    // different values.
    EXPECT_EQ(state->root, std::filesystem::path("/tmp/shop/"));
    EXPECT_EQ(state->context.workspaceFolder, "Work/Shop");
    EXPECT_EQ(state->context.activeEnvironment, "prod");
    EXPECT_EQ(state->context.availableEnvironments, (std::vector<std::string>{"dev", "prod"}));
    ASSERT_EQ(state->context.existingBindings.size(), 1u);
    EXPECT_EQ(state->context.existingBindings[0].environments, (std::vector<std::string>{"prod"}));
    EXPECT_EQ(state->visibleCount, 10);
    // Opening the same workspace again gives a new id, so two openings can be told apart.
    EXPECT_NE(State::open(summaryOf(), &index)->id, state->id);

    // Sets one flag at a time through a pointer to member, so that each of them is shown to refuse
    // the workspace by itself.
    for (bool WorkspaceCenterSummary::*flag :
         {&WorkspaceCenterSummary::isProjectLinkMissing, &WorkspaceCenterSummary::isSetupMissing,
          &WorkspaceCenterSummary::isConfigInvalid}) {
        auto refused = summaryOf();
        refused.*flag = true;
        EXPECT_FALSE(State::open(refused, &index));
    }
}

TEST(WorkspaceEnvBindingWizardStateListing, PagingEmptyStatesAndSelectionRules) {
    const auto index = manyItems(23);
    auto state = *State::open(summaryOf(), &index);
    // 23 items and one without CLI access in this workspace.
    EXPECT_EQ(state.listedRows(&index).size(), 24u);
    EXPECT_EQ(state.visibleRows(&index).size(), 10u);
    // The argument is the number of rows there are, not the number to add. The count grows by ten
    // and stops at the total: 10, 20, then 24.
    state.showMore(24);
    EXPECT_EQ(state.visibleRows(&index).size(), 20u);
    state.showMore(24);
    EXPECT_EQ(state.visibleCount, 24);
    // Changing a filter starts the list over at the first ten rows.
    state.setItemKind(picker::ItemKind::password);
    EXPECT_EQ(state.visibleCount, 10);
    // A null index is accepted and lists nothing.
    EXPECT_TRUE(state.listedRows(nullptr).empty());

    auto empty = *State::open(summaryOf(), &index);
    empty.itemKind = picker::ItemKind::apiKey;
    empty.search = "Nothing";
    EXPECT_TRUE(empty.listedRows(&index).empty());
    EXPECT_EQ(empty.emptyStateLines(),
              (std::vector<std::string>{
                  "No items match these filters. Try another folder, item type, or search."}));
    // A search of blanks does not count as a filter, so the text changes from the advice on
    // filters to the one for the chosen item type.
    empty.setSearch("   ");
    EXPECT_EQ(empty.emptyStateLines(),
              (std::vector<std::string>{"No API key items in this workspace folder.",
                                        "Use Store Clipboard in Quorvel to create a new secret."}));
    empty.setScope(picker::Scope::otherFolders);
    empty.setFolderFilter(picker::FolderFilter::unfiledItems());
    EXPECT_TRUE(empty.filtersActive());
    // The scope survives clearing: the type returns to all, but the text still speaks of items
    // outside the workspace folder.
    empty.clearFilters();
    EXPECT_EQ(empty.itemKind, picker::ItemKind::all);
    EXPECT_EQ(empty.emptyStateLines(),
              (std::vector<std::string>{"No password or API key items outside this workspace folder."}));

    const auto rows = State::open(summaryOf(), &index)->listedRows(&index);
    const auto off = std::ranges::find_if(rows, [](const auto& row) { return row.candidate.name == "Off"; });
    ASSERT_NE(off, rows.end());
    // A row without CLI access cannot be checked, yet one that is already checked can be cleared;
    // otherwise it would block the batch with no way out.
    EXPECT_FALSE(State::canToggleSelection(*off, false));
    EXPECT_TRUE(State::canToggleSelection(*off, true));
    auto invalid = *off;
    invalid.blockReason = picker::BlockReason{picker::BlockReason::Kind::invalidEnvName, {}, {}};
    // An invalid name does not prevent checking, because the user can correct it in the wizard.
    EXPECT_TRUE(State::canToggleSelection(invalid, false));

    // Clearing and checking again brings the edits back.
    state.setSelected(idNumber(1), true, "ITEM_1", {});
    state.setEnvName(idNumber(1), "TYPED");
    state.toggleEnvironment("dev", idNumber(1), {});
    // Clearing removes the item from the selection but leaves its typed name and tags stored. The
    // proposal passed in on checking again must not overwrite them.
    state.setSelected(idNumber(1), false, "ITEM_1", {});
    state.setSelected(idNumber(1), true, "ITEM_1", {});
    EXPECT_EQ(state.envName(idNumber(1), "ITEM_1"), "TYPED");
    EXPECT_EQ(state.environmentTags.at(idNumber(1)), (std::vector<std::string>{"dev"}));
}

TEST(WorkspaceEnvBindingWizardStateTags, MenuTogglesAndTheNewEnvironmentEntry) {
    const auto index = manyItems(2);
    auto state = *State::open(summaryOf(), &index);
    const auto item = idNumber(2);
    const std::vector<std::string> own{"dev", "prod"};
    // No tags are stored for the item yet, so the toggle starts from the ones passed in. DEV
    // matches dev regardless of case and removes it, which leaves prod and also selects the item.
    state.toggleEnvironment("DEV", item, own);
    EXPECT_TRUE(state.selectedIDs.contains(item));
    EXPECT_EQ(state.environmentTags.at(item), (std::vector<std::string>{"prod"}));
    // All excludes other tags: it replaces prod instead of joining it.
    state.toggleEnvironment("All", item, own);
    EXPECT_EQ(state.environmentTags.at(item), (std::vector<std::string>{"All"}));
    // An empty replacement is kept as an entry. Erasing it would lose the explicit choice of the
    // default environment, and at() would throw.
    state.mutateTags(item, VaultEnvironmentBulkMutation::replace({}), own);
    EXPECT_EQ(state.environmentTags.at(item), std::vector<std::string>{});

    state.beginNewEnvironment(item);
    state.newEnvironmentName = "   ";
    // A blank entry stops the apply before anything changes: no tags are stored and isApplying
    // stays false.
    EXPECT_FALSE(state.beginApply(&index, false));
    EXPECT_EQ(state.errorMessage, "Enter an environment name.");
    EXPECT_FALSE(state.isApplying);
    EXPECT_EQ(state.environmentTags.at(item), std::vector<std::string>{});

    state.newEnvironmentName = " Staging ";
    // Shows the tags with the pending name trimmed and included, but stores nothing. The name
    // moves into environmentTags only when beginApply goes ahead, which also closes the entry.
    EXPECT_EQ(state.effectiveEnvironmentTags().at(item), (std::vector<std::string>{"Staging"}));
    EXPECT_EQ(state.environmentTags.at(item), std::vector<std::string>{});
    const auto started = state.beginApply(&index, false);
    ASSERT_TRUE(started);
    EXPECT_EQ(state.environmentTags.at(item), (std::vector<std::string>{"Staging"}));
    EXPECT_FALSE(state.newEnvironmentItemID);
    EXPECT_FALSE(state.errorMessage);
    EXPECT_TRUE(state.isApplying);
    ASSERT_EQ(started->size(), 1u);
    EXPECT_EQ(started->front().environments, (std::vector<std::string>{"Staging"}));
}

TEST(WorkspaceEnvBindingWizardStateApply, PresentationConfirmationAndRetries) {
    const auto index = manyItems(1);
    auto state = *State::open(summaryOf(), &index);
    EXPECT_TRUE(state.applyPresentation(&index).isDisabled);

    const auto stripe = idNumber(90);
    state.setScope(picker::Scope::otherFolders);
    state.setSelected(stripe, true, "STRIPE", {"prod"});
    auto shown = state.applyPresentation(&index);
    // Item 90 is already tagged prod, so binding it with prod needs no copy although it lies
    // outside the workspace folder. Adding dev below is what turns this into a copy.
    EXPECT_EQ(shown, (WorkspaceEnvBindingApplyPresentation{false, 1, 1, "Add bindings"}));
    state.toggleEnvironment("dev", stripe, {"prod"});
    EXPECT_EQ(state.applyPresentation(&index).title, "Copy and bind");

    // The first call only asks for confirmation and returns no rows. The batch starts when the
    // call is repeated with true.
    EXPECT_FALSE(state.beginApply(&index, false));
    EXPECT_TRUE(state.isConfirmingCopy);
    EXPECT_FALSE(state.isApplying);
    EXPECT_EQ(
        state.copyConfirmationMessage(&index),
        "Stripe (Personal): prod \u2192 dev, prod\n\nCreate copies in Work/Shop and bind them here. Existing "
        "bindings for these items will point to the copies. The original items and their tags stay "
        "unchanged. Future edits will not sync between them. Copying keeps the same credential; changing "
        "tags does not change its service permissions.");
    const auto rows = state.beginApply(&index, true);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(state.pendingCopyBatch);

    // A failed batch keeps its rows and operation; an unrecorded copy bars a retry.
    state.isApplying = false;
    state.errorMessage = "Could not finish copying and binding STRIPE.";
    // Storing the operation under the item's id is what turns the title into a retry. At this
    // point it has not run, so trying again is still allowed.
    auto operation =
        std::make_shared<WorkspaceEnvBindingCopyOperation>(rows->front(), "Work/Shop", std::nullopt, 2);
    state.copyOperations[stripe] = operation;
    EXPECT_EQ(state.applyPresentation(&index).title, "Retry bindings");
    EXPECT_FALSE(state.applyPresentation(&index).isDisabled);
    EXPECT_FALSE(state.retryNote());

    // Listing the candidates works and the copy step throws, so the run ends without an id for the
    // copy. Repeating it could create a second copy, hence the disabled button and the refusal
    // from beginApply even with confirmation.
    WorkspaceEnvBindingCopyOperation::Dependencies broken{
        [] { return manyItems(1).allCandidates(); },
        [](const platform::Uuid&, const std::string&) -> platform::Uuid {
            throw std::runtime_error("interrupted");
        },
        {},
        {}};
    EXPECT_THROW(operation->run(broken), WorkspaceEnvBindingCopyOperation::Failure);
    EXPECT_TRUE(state.applyPresentation(&index).isDisabled);
    EXPECT_FALSE(state.beginApply(&index, true));
}

TEST(WorkspaceEnvBindingWizardStateTexts, RowLines) {
    picker::Row row;
    row.candidate = {ItemType::apiKey, idNumber(1), "Stripe", std::nullopt, {"prod"}, true};
    // These tags equal the candidate's own, so the item would be bound where it is: the outside
    // note appears and no warning about tags.
    row.environments = {"prod"};
    row.isOutsideWorkspaceFolder = true;
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::kindAndName(row.candidate), "API key \u00B7 Stripe");
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::folder(row.candidate), "Unfiled");
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::outsideNote(row),
              "This item lives in Unfiled, outside this workspace folder. The binding keeps that folder.");
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::tagChangeWarning(row, "Work/Shop"), std::nullopt);
    // With changed tags the item would be copied into the workspace folder. The note that the
    // binding keeps its folder would then be untrue, so the copy warning takes its place.
    row.environments = {"dev"};
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::outsideNote(row), std::nullopt);
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::tagChangeWarning(row, "Work/Shop"),
              "Changing tags will copy this item from Unfiled to Work/Shop and bind the copy here. The "
              "original item "
              "and its tags stay unchanged. Future edits will not sync between the items.");
    // An item inside the workspace folder is edited directly, so the warning is about the effect
    // on other places that use it.
    row.isOutsideWorkspaceFolder = false;
    EXPECT_EQ(WorkspaceEnvBindingRowTexts::tagChangeWarning(row, "Work/Shop"),
              "Saving updates this item's tags everywhere, not only in this workspace.");
}

} // namespace quorvel::WorkspaceEnvBindingWizardStateTests_tests
