/*
 * Turns the wizard's state into the texts, colors, flags and rows that a workspace setup sheet
 * displays, and turns the sheet's clicks and typing back into changes to that state. content()
 * gathers conflicts and rows into one SetupSheetView, then derives the frame, folder, conflict,
 * env file, table and selection parts from it without changing the wizard. Commands run the other
 * way: they resolve a position to a row or file, change the wizard directly or through edit(), and
 * usually finish with changed() so that the owner can read content() again. Rows are rebuilt from
 * the wizard when needed, so a position is meaningful only against the state it was read from.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSetupSheetModel.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

namespace flow = WorkspaceSetupFlow;
namespace review = WorkspaceSetupReview;

// Shared by the type cell and its menu, so both use the same words. Any category other than apiKey
// reads as Password.
std::string setupVaultTypeTitle(VaultImportCategory category) {
    return category == VaultImportCategory::apiKey ? "API Key" : "Password";
}

// The unit texts bring their own leading space: 1 with " secret" gives "1 secret", while 0 takes
// the plural and gives "0 secrets".
std::string setupCount(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

std::vector<std::string> setupTags(const std::string& typed) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= typed.size()) {
        // find returns npos once no comma is left, and the clamp turns that into the end of the
        // last piece. For "dev,prod" the ends are 3 and 8; start then becomes 9, past the size of
        // 8, and the loop stops. A trailing comma leads to a start equal to the size, which substr
        // still accepts.
        const std::size_t end = std::min(typed.find(',', start), typed.size());
        const std::string tag = platform::text::trimWhitespace(typed.substr(start, end - start));
        if (end > start) {
            tags.push_back(tag);
        }
        start = end + 1;
    }
    return tags;
}

ColorToken setupStatusColor(WorkspaceSetupSecretRow::Status status) {
    using Status = WorkspaceSetupSecretRow::Status;
    // There is no default label, so a compiler that checks enum switches can point out a status
    // added later. Until it gets a case, such a status takes the same neutral color as referenced.
    switch (status) {
    case Status::new_:
        return ColorToken::success;
    case Status::inVault:
        return ColorToken::info;
    case Status::cliDisabled:
    case Status::envFileConflict:
    case Status::referenceNotFound:
        return ColorToken::warning;
    case Status::skipped:
        return ColorToken::textTertiary;
    case Status::referenced:
        break;
    }
    return ColorToken::textSecondary;
}

// Builds the cells for one row. The row supplies what was detected, while the wizard is needed for
// the vault type currently chosen.
WorkspaceSetupSheetModel::Row setupTableRow(const WorkspaceSetupSecretRow& row,
                                            const review::Wizard& wizard) {
    using SetupSheet = WorkspaceSetupSheetModel;
    SetupSheet::Row out;
    out.id = row.id;
    // Rows without a secretIndex are not checkable, which matches setRowIncluded and cellMenu:
    // both ignore them.
    out.checkable = row.secretIndex.has_value();
    out.included = row.action != WorkspaceSetupSecretAction::skip;
    std::string actionText;
    // The order decides the word. An existing reference reads Keep whatever its action is. A
    // CLI-enabled vault match offers a real choice, so the cell names the current action and adds
    // the arrow. What remains is a yes or no, so any action other than skip reads Create.
    if (row.existingReference) {
        actionText = "Keep";
    } else if (row.vaultMatch && row.vaultMatch->isCLIEnabled && row.secretIndex) {
        actionText = flow::actionTitle(row.action) + " \u25BE";
    } else {
        actionText = row.action == WorkspaceSetupSecretAction::skip ? "Skip" : "Create";
    }
    const bool lowConfidence = platform::text::equalsIgnoringCase(row.confidence, "low");
    // cellMenu tests the same two fields before it offers the vault types. Change both together,
    // or the arrow could stand on a cell without that menu.
    const bool picksType = row.category && row.secretIndex;
    using Font = SetupSheet::CellFont;
    const bool skipped = row.action == WorkspaceSetupSecretAction::skip;
    // The same test guards the Update, Reuse or Skip menu in cellMenu, and it repeats the
    // condition that added the arrow to actionText above.
    const bool menuAction = row.vaultMatch && row.vaultMatch->isCLIEnabled && row.secretIndex;
    auto& cells = out.cells;
    auto& key = cells[SetupSheet::key];
    key.text = row.key;
    key.font = Font::code;
    key.color = skipped ? ColorToken::textSecondary : ColorToken::textPrimary;
    key.elidesInMiddle = true;
    if (lowConfidence) {
        key.mark = "Low confidence";
        key.markColor = ColorToken::warning;
    }
    // A row with an existing reference shows that reference in full here; any other row explains
    // its detection, for example "Detected as token · low confidence".
    key.toolTip = row.existingReference.value_or("Detected as " + row.type + " \u00B7 " + row.confidence +
                                                 " confidence");
    auto& file = cells[SetupSheet::file];
    file.text = row.filePath;
    file.font = Font::code;
    file.color = ColorToken::textSecondary;
    file.elidesInMiddle = true;
    auto& type = cells[SetupSheet::type];
    if (picksType) {
        // The title comes from the wizard through the row's plan indices, the same lookup cellMenu
        // uses for its check mark, so cell and menu agree. row.category only decides that there is
        // a type to pick.
        type.text =
            setupVaultTypeTitle(review::secretCategory(wizard, static_cast<std::ptrdiff_t>(row.envIndex),
                                                       static_cast<std::ptrdiff_t>(*row.secretIndex))) +
            " \u25BE";
        // The cell opens the "Save as" menu: Password or API Key.
        type.accessibleText = "Vault type for " + row.key;
    } else {
        type.text = row.type;
        type.font = Font::caption;
        type.color = ColorToken::textSecondary;
    }
    auto& status = cells[SetupSheet::status];
    status.text = flow::statusWord(row.status);
    status.font = Font::boldCaption;
    status.color = setupStatusColor(row.status);
    auto& action = cells[SetupSheet::action];
    action.text = actionText;
    if (menuAction) {
        // The cell opens the Update, Reuse or Skip menu.
        action.accessibleText = "Action for " + row.key;
    } else {
        action.font = Font::caption;
        action.color = ColorToken::textSecondary;
    }
    auto& environment = cells[SetupSheet::environment];
    environment.text = row.fileEnvironmentLabel();
    environment.toolTip = row.fileEnvironmentHelp();
    environment.font = Font::caption;
    // Environments that come from the file stay muted; a row that departs from its file's
    // environments stands out in the primary color.
    environment.color = row.usesFileEnvironment ? ColorToken::textSecondary : ColorToken::textPrimary;
    return out;
}

} // namespace

// Picks the advice for one conflict, from the most specific case to the most general. The order
// matters because the conditions overlap: a conflict may write the same item and also involve a
// plain value, and then the failure after approval is the thing to report.
std::string setupConflictAdvice(const WorkspaceSetupEnvironmentConflict& conflict, bool includesAllValues) {
    if (conflict.writesSameItem) {
        return "Both rows would store the same vault item, so setup would fail after approval. Give each "
               "file its own environment, or manage only one of these files.";
    }
    // Reached when the rows do not share a vault item. With API_URL skipped in .env.local, the
    // text starts "API_URL is skipped in .env.local, so its value stays in the file", and the
    // remedies include selecting it again.
    if (conflict.involvesPlainValue && !conflict.skippedFiles.empty()) {
        return conflict.variableName + " is skipped in " + joinedWorkspaceTexts(conflict.skippedFiles, ", ") +
               ", " +
               "so its value stays in the file. Give each file its own environment, select it in Detected "
               "secrets or choose Update or Reuse, or manage only one of these files.";
    }
    // With all values already included, advising the user to turn that option on would be
    // pointless, so this text suggests making the values match instead. The next case covers the
    // option being off.
    if (conflict.involvesPlainValue && includesAllValues) {
        return "The values differ in an environment these files share. Give each file its own environment, "
               "make the values match, or manage only one of these files.";
    }
    if (conflict.involvesPlainValue) {
        return "The values differ in an environment these files share. Give each file its own environment, "
               "or turn on Include all values and choose Update or Reuse, or manage only one of these files.";
    }
    return "Give each file its own environment, or manage only one of these files.";
}

// The host's wizard and index callbacks are called without a check, so both must be set.
// refreshPreview, apply and storeClipboardPlace are tested before use and may be left empty.
WorkspaceSetupSheetModel::WorkspaceSetupSheetModel(Host host) : host_(std::move(host)) {}

// Builds the unfiltered rows afresh from the plan. While there is no wizard or plan, or a preview
// is loading, the result is empty, so position-based commands find no row to act on. The condition
// is the opposite of SetupSheetView::reviewing, which keeps these rows in step with the ones
// content() shows.
std::vector<WorkspaceSetupSecretRow> WorkspaceSetupSheetModel::allRows() const {
    const auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan || wizard->isLoading) {
        return {};
    }
    const auto* index = host_.index();
    const auto conflicts = wizard->plan->environmentConflicts(wizard->envFileContents, index);
    return WorkspaceSetupSecretRow::makeRows(*wizard->plan, index, conflicts, wizard->envFileContents);
}

// Applies the wizard's filters to allRows(). Positions passed to cellMenu, setRowIncluded and
// setSelectedRows index this list, and content() fills its table through the same filter function,
// so the two orders agree as long as the wizard has not changed in between.
std::vector<WorkspaceSetupSecretRow> WorkspaceSetupSheetModel::shownRows() const {
    const auto& wizard = host_.wizard();
    return wizard ? flow::shownRows(*wizard, allRows()) : std::vector<WorkspaceSetupSecretRow>{};
}

// Returns the selected rows that the current filters still show, in table order. A selected id
// whose row is filtered out stays in the wizard's set but is left out here, so bulk commands do
// not touch rows the user cannot see.
std::vector<WorkspaceSetupSecretRow> WorkspaceSetupSheetModel::selectedRows() const {
    const auto& wizard = host_.wizard();
    std::vector<WorkspaceSetupSecretRow> rows;
    if (!wizard) {
        return rows;
    }
    for (auto& row : shownRows()) {
        if (wizard->selectedSecretRowIDs.contains(row.id)) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<std::string> WorkspaceSetupSheetModel::selectedRowIDs() const {
    std::vector<std::string> ids;
    for (const auto& row : selectedRows()) {
        ids.push_back(row.id);
    }
    return ids;
}

// Closing is refused while setup is being applied. The frame's cancel button is disabled under the
// same condition.
bool WorkspaceSetupSheetModel::canClose() const {
    const auto& wizard = host_.wizard();
    return !wizard || !wizard->isApplying;
}

// Describes the editor for the selected rows. It takes the shown rows and conflicts from content()
// instead of rebuilding them, so the editor and the table come from the same snapshot.
WorkspaceSetupSheetModel::Selection
WorkspaceSetupSheetModel::selection(const std::vector<WorkspaceSetupSecretRow>& shown,
                                    const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts) const {
    const auto& wizard = host_.wizard();
    Selection out;
    std::vector<WorkspaceSetupSecretRow> rows;
    for (const auto& row : shown) {
        if (wizard && wizard->selectedSecretRowIDs.contains(row.id)) {
            rows.push_back(row);
        }
    }
    // A lone existing reference has nothing to edit.
    out.editing = wizard && !rows.empty() && !(rows.size() == 1 && !rows.front().secretIndex);
    // Everything below reads rows.front(), so an empty selection has to leave here. A single row
    // that gets past this point is known to have a secretIndex; in a larger selection some rows
    // may lack one.
    if (!out.editing) {
        return out;
    }
    out.titleIsKey = rows.size() == 1;
    out.title = rows.size() == 1 ? rows.front().key
                                 : setupCount(rows.size(), " secret selected", " secrets selected");
    // One skipped row is enough to enable Include, provided its status is not cliDisabled. With
    // one created row and one skipped row selected, both Include and Skip are enabled, since each
    // has something to change.
    out.includeEnabled = std::ranges::any_of(rows, [](const auto& row) {
        return row.action == WorkspaceSetupSecretAction::skip &&
               row.status != WorkspaceSetupSecretRow::Status::cliDisabled;
    });
    out.skipEnabled = std::ranges::any_of(
        rows, [](const auto& row) { return row.action != WorkspaceSetupSecretAction::skip; });
    out.useFileEnvironmentEnabled =
        std::ranges::any_of(rows, [](const auto& row) { return !row.usesFileEnvironment; });
    out.environmentsTitle = rows.size() == 1 ? "Secret environment" : "Environment for selected secrets";
    out.environments = joinedWorkspaceTexts(review::selectedSecretEnvironments(rows), ", ");
    const auto& row = rows.front();
    // Details describe a single secret. For several rows the pointer stays null, and it may also
    // be null if the plan lookup finds nothing; either way the selection is returned without
    // details.
    const auto* secret = rows.size() == 1 && row.secretIndex
                             ? review::planSecret(wizard, static_cast<std::ptrdiff_t>(row.envIndex),
                                                  static_cast<std::ptrdiff_t>(*row.secretIndex))
                             : nullptr;
    if (!secret) {
        return out;
    }
    std::string details;
    // A vault match with CLI access off offers no action to choose, so its text explains why the
    // row is skipped and what would change that.
    if (row.vaultMatch) {
        const std::string environments = environmentSelectionLabel(row.vaultMatch->environments);
        details +=
            row.vaultMatch->isCLIEnabled
                ? "Existing item: " + row.vaultMatch->name + " (" + environments +
                      "). Choose Update, Reuse, or Skip.\n"
                : "Existing item " + row.vaultMatch->name + " (" + environments +
                      ") has CLI access off. Skipped; enable CLI access or choose another environment.\n";
    }
    // Conflicts are looked up by variable name, and the first match supplies the advice. Without a
    // match the detection and store lines still follow.
    if (row.status == WorkspaceSetupSecretRow::Status::envFileConflict) {
        const auto conflict = std::ranges::find_if(
            conflicts, [&](const auto& candidate) { return candidate.variableName == row.key; });
        if (conflict != conflicts.end()) {
            details += setupConflictAdvice(*conflict, wizard->includesAllValues) + "\n";
        }
    }
    details += "Detected as " + secret->type + " \u00B7 " + secret->confidence + " confidence\n";
    details += "Store: " + secret->storePath;
    out.details = details;
    return out;
}

namespace {

using SetupSheet = WorkspaceSetupSheetModel;

// What every part of the sheet reads of the wizard, worked out once.
struct SetupSheetView {
    // A reference to the host's wizard, not a copy, so a view must not outlive it or be kept
    // across an edit. content() builds one as a local and drops it on return.
    const flow::Wizard& wizard;
    const WorkspaceVaultReferenceIndex* index = nullptr;
    bool reviewing = false;
    bool stale = false;
    std::vector<WorkspaceSetupEnvironmentConflict> conflicts;
    std::vector<WorkspaceSetupSecretRow> rows;
};

SetupSheetView setupSheetViewOf(const flow::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
    SetupSheetView view{wizard, index, false, false, {}, {}};
    // reviewing implies that a plan exists. Code below relies on that when it dereferences the
    // plan after testing only this flag.
    view.reviewing = wizard->plan && !wizard->isLoading;
    // Conflicts are computed whenever there is a plan, even while a new preview is loading,
    // whereas rows wait for reviewing. Consumers that must stay quiet during loading therefore
    // test reviewing as well.
    if (wizard->plan) {
        view.conflicts = wizard->plan->environmentConflicts(wizard->envFileContents, index);
    }
    view.stale = flow::isSetupPreviewStale(wizard);
    if (view.reviewing) {
        view.rows =
            WorkspaceSetupSecretRow::makeRows(*wizard->plan, index, view.conflicts, wizard->envFileContents);
    }
    return view;
}

// Joins up to three parts: loading notice, error and command output. A separator is added only
// when something precedes it, so an error on its own starts without a blank line.
std::string setupFrameMessage(const flow::Wizard& wizard) {
    std::string message;
    if (wizard->isLoading) {
        message = "Building preview\nScanning env files and agent rule options without writing changes.";
    }
    if (wizard->errorMessage) {
        message += (message.empty() ? "" : "\n") + *wizard->errorMessage;
    }
    if (wizard->resultOutput && !wizard->resultOutput->empty()) {
        message += (message.empty() ? "" : "\n\n") + *wizard->resultOutput;
    }
    return message;
}

WorkspaceWizardFrameContent setupFrameContent(const SetupSheetView& view) {
    const auto& wizard = view.wizard;
    const std::string applyTitle = flow::setupApplyTitle(*wizard);
    WorkspaceWizardFrameContent frame;
    frame.title =
        wizard->mode == WorkspaceSetupWizardMode::update ? "Update project setup" : "Set up a project";
    // The invitation to apply at once appears only when nothing stands in the way: a finished
    // preview that is neither stale nor conflicting, and no apply in progress. Otherwise the
    // general description is used.
    frame.subtitle =
        view.reviewing && !wizard->isApplying && !view.stale && view.conflicts.empty()
            ? "The recommended choices are selected. Choose " + applyTitle + " now, or adjust them below."
            : "Imports your project's secrets and configures Quorvel in one review. No separate "
              "file import needed.";
    frame.rootPath = wizard->root.string();
    frame.busy = wizard->isLoading || wizard->isApplying;
    frame.message = setupFrameMessage(wizard);
    // The test on reviewing also protects the dereference of the plan, which may be absent before
    // the first preview.
    frame.summary =
        view.reviewing ? flow::setupChangeSummary(*wizard->plan, view.conflicts.size(), view.stale) : "";
    frame.summaryWarns = view.reviewing && !view.conflicts.empty();
    frame.cancel = {wizard->didApply ? "Done" : "Cancel", true, !wizard->isApplying};
    frame.secondary = WorkspaceWizardFrameContent::Button{"Refresh preview", true,
                                                          !wizard->isLoading && !wizard->isApplying};
    frame.primary = {applyTitle, !wizard->didApply, flow::canApply(wizard, view.index)};
    return frame;
}

SetupSheet::Folder setupFolderContent(const SetupSheetView& view) {
    const auto& wizard = view.wizard;
    // Any mode other than update counts as first setup, where the folder can still be chosen. In
    // update mode the folder is only named in a caption, and the control appears just to report
    // removed env files.
    const bool init = wizard->mode != WorkspaceSetupWizardMode::update;
    SetupSheet::Folder folder;
    folder.showsControl = view.reviewing && (init || !wizard->plan->removedEnvFiles.empty());
    // The plan is read from here on, so the function must return first when there is nothing to
    // review.
    if (!view.reviewing) {
        return folder;
    }
    const auto& planFolder = wizard->plan->workspace.quorvelFolder;
    if (!init) {
        folder.caption = "Vault folder: " + planFolder;
    }
    const bool expanded = init && wizard->isFolderCustomizationExpanded;
    folder.showsChooser = init;
    folder.path = planFolder;
    folder.changeTitle = expanded ? "Done" : "Change\u2026";
    // With the editor open and the preview stale, Done is disabled, so the editor stays open until
    // the preview has been refreshed. A closed editor can always be opened.
    folder.changeEnabled = !(expanded && view.stale);
    folder.showsEditor = expanded;
    folder.namePlaceholder = wizard->plan->workspace.name;
    folder.name = review::vaultFolderName(wizard);
    folder.nameDescription = wizard->quorvelFolder.value_or("");
    folder.updatePreviewEnabled = view.stale && !wizard->isLoading;
    folder.needsRefresh = expanded && view.stale;
    if (!wizard->plan->removedEnvFiles.empty()) {
        folder.removedFiles =
            "Removed managed env files: " + joinedWorkspaceTexts(wizard->plan->removedEnvFiles, ", ");
    }
    return folder;
}

// The conflicts between env files.
SetupSheet::Conflicts setupConflictsContent(const SetupSheetView& view) {
    const auto& conflicts = view.conflicts;
    const bool includesAllValues = view.wizard->includesAllValues;
    SetupSheet::Conflicts conflicting;
    conflicting.shown = view.reviewing && !conflicts.empty();
    if (!conflicting.shown) {
        return conflicting;
    }
    std::vector<std::string> names;
    for (const auto& conflict : conflicts) {
        names.push_back(conflict.variableName);
    }
    conflicting.text = std::to_string(conflicts.size()) + " " +
                       (conflicts.size() == 1 ? "variable is defined in more than one env file"
                                              : "variables are defined in more than one env file") +
                       ": " + joinedWorkspaceTexts(names, ", ") +
                       ". Give each file its own environment, or manage only one of these files.";
    // Some conflicts have no row in the table. With three conflicts and one outside, Show
    // conflicts is offered and the notice covers the remaining one; with all three outside, the
    // button is withheld because the table has nothing to show for them.
    const auto outside = outsideTable(conflicts, view.rows);
    conflicting.showsShowConflicts = outside.size() < conflicts.size();
    if (!outside.empty()) {
        conflicting.outsideNotice = outsideTableMessage(outside, includesAllValues);
    }
    conflicting.showsIncludeAllValues = !includesAllValues;
    // The general rule comes first, then one paragraph per conflict with its variable, its files
    // and the advice that fits it.
    std::string advice = "Env files in the same folder have equal priority, so workspace run cannot choose "
                         "between them. A file with an environment takes part only in that environment.";
    for (const auto& conflict : conflicts) {
        advice += "\n\n" + conflict.variableName + " \u00B7 " + joinedWorkspaceTexts(conflict.files, ", ") +
                  "\n" + setupConflictAdvice(conflict, includesAllValues);
    }
    conflicting.advice = advice;
    return conflicting;
}

// position must be a valid index into the plan's envFiles and a plan must exist;
// addSetupEnvFilesAndRules ensures both.
SetupSheet::EnvFile setupEnvFileContent(const SetupSheetView& view, std::size_t position) {
    const auto& wizard = view.wizard;
    const auto& file = wizard->plan->envFiles[position];
    SetupSheet::EnvFile out;
    out.path = file.relativePath;
    out.managed = file.selected;
    out.filtered = wizard->secretFileFilter == file.relativePath;
    const std::size_t references = static_cast<std::size_t>(file.quorvelReferenceCount);
    out.summary = setupCount(file.reviewItems.size(), " detected secret", " detected secrets") + ", " +
                  (references == 0   ? std::string("no existing Quorvel references")
                   : references == 1 ? "1 existing Quorvel reference"
                                     : std::to_string(references) + " existing Quorvel references");
    out.filterToolTip =
        out.filtered ? "Show secrets from every env file" : "Show only secrets from " + file.relativePath;
    // Counts variables, not files: a variable shared by three files adds one to the notice of each
    // of them.
    const auto conflictingVariables = std::ranges::count_if(view.conflicts, [&](const auto& conflict) {
        return std::ranges::find(conflict.files, file.relativePath) != conflict.files.end();
    });
    if (conflictingVariables > 0) {
        out.conflictNotice = setupCount(static_cast<std::size_t>(conflictingVariables),
                                        " variable is also defined in another env file",
                                        " variables are also defined in another env file");
    }
    // Reads the environments with the same arguments that setFileEnvironments and
    // useSuggestedEnvironment write with, so an accepted suggestion shows up here and the offer
    // goes away.
    out.environments = review::environments(wizard, static_cast<std::ptrdiff_t>(position), -1, true);
    if (file.selected && file.suggestedEnvironment) {
        const auto& current = out.environments;
        // The suggestion disappears only when it is exactly the one environment set. For a
        // suggested "staging", the list {staging} hides the offer, while an empty list or
        // {staging, production} keeps it.
        if (current != std::vector<std::string>{*file.suggestedEnvironment}) {
            out.suggestion = "Use " + *file.suggestedEnvironment + " (suggested)";
            out.suggestionToolTip = "Suggested from the file name " + file.relativePath;
        }
    }
    return out;
}

// The vault's environments in the workspace folder first, then those the
// files mention; each name once, in the spelling first met.
std::vector<std::string> setupOfferedEnvironments(const SetupSheetView& view) {
    const auto& plan = *view.wizard->plan;
    std::vector<std::string> named;
    if (view.index != nullptr) {
        named = view.index->environmentsInFolder(plan.workspace.quorvelFolder);
    }
    for (const auto& file : plan.envFiles) {
        const auto mentioned = review::mentionedEnvironments(file);
        named.insert(named.end(), mentioned.begin(), mentioned.end());
    }
    std::vector<std::string> offered;
    for (const auto& each : named) {
        // Names are trimmed before they are compared, and case is ignored. " Dev", "dev" and
        // "prod" yield "Dev" and "prod". The tag that stands for all environments is left out, as
        // it is not an environment of its own.
        const std::string name = platform::text::trimWhitespace(each);
        if (!name.empty() && !platform::text::equalsIgnoringCase(name, VaultEnvironmentTags::allTag) &&
            std::ranges::none_of(
                offered, [&](const auto& held) { return platform::text::equalsIgnoringCase(held, name); })) {
            offered.push_back(name);
        }
    }
    return offered;
}

// The env files and the agent integrations.
void addSetupEnvFilesAndRules(const SetupSheetView& view, SetupSheet::Content& content) {
    const auto& wizard = view.wizard;
    // Set before the plan check, so the option shows its real state even when no plan exists yet.
    content.includesAllValues = review::includesAllValues(wizard);
    content.includeAllValuesEnabled = !wizard->isLoading && !wizard->isApplying;
    if (!wizard->plan) {
        return;
    }
    const auto& files = wizard->plan->envFiles;
    content.showsManageAll = files.size() >= 2;
    if (files.empty()) {
        content.noEnvFiles = "No env files found. Workspace setup can still create commit-safe metadata.";
    }
    // No file filter means that all files are shown, so this entry and the per-file filters are
    // alternatives. The counts use the unfiltered rows and therefore do not shrink as the user
    // searches; while a preview loads they read 0.
    content.everyFileChecked = !wizard->secretFileFilter;
    // The number counts secrets, not files: it says so.
    content.everyFileTitle = "All env files  " + setupCount(view.rows.size(), " secret", " secrets");
    content.everyFileDescription = setupCount(view.rows.size(), " secret", " secrets");
    for (std::size_t position = 0; position < files.size(); ++position) {
        content.envFiles.push_back(setupEnvFileContent(view, position));
    }
    content.offeredEnvironments = setupOfferedEnvironments(view);
    for (const auto& rule : wizard->plan->agentRules) {
        const std::string ruleFiles = flow::integrationFilesText(rule);
        content.agentRules.push_back(
            {rule.label, ruleFiles + " \u00B7 " + rule.state, "Configures " + ruleFiles, rule.selected});
    }
}

// What stands in the table's place; empty while the table has rows.
std::string setupEmptyTableText(const SetupSheetView& view, const std::vector<WorkspaceSetupSecretRow>& shown,
                                StoreClipboardPlace place) {
    // Goes from the broadest cause to the narrowest: no files, no rows in the files, then no rows
    // left by the filter. Without files there are no rows either, so testing in another order
    // would hide the setup instructions. Outside a review the text is empty.
    const auto& wizard = view.wizard;
    if (view.reviewing && wizard->plan->envFiles.empty()) {
        return "No env files were found, so there are no secrets to migrate right now.\n\n"
               "Add secrets after setup\n"
               "Copy a secret, " +
               storeClipboardRoute(place) +
               ", and save it from the clipboard with Save to workspace on. Quorvel can bind it to this "
               "workspace during save.\n"
               "Or bind an existing CLI-enabled item from a terminal:\n"
               "quorvel workspace env add <NAME> <quorvel://...>\n"
               "After that, workspace run and agent commands can receive it as a normal env var.\n"
               "Workspace folder: " +
               wizard->plan->workspace.quorvelFolder;
    }
    if (view.reviewing && view.rows.empty()) {
        return "No new secret rows detected in selected env files.";
    }
    if (view.reviewing && shown.empty()) {
        return "No secrets match this filter.";
    }
    return {};
}

} // namespace

// Returns nothing when no wizard is open. Otherwise the whole sheet is computed from one view, so
// counts, rows, conflicts and buttons describe the same moment.
std::optional<WorkspaceSetupSheetModel::Content> WorkspaceSetupSheetModel::content() const {
    const auto& wizard = host_.wizard();
    if (!wizard) {
        return std::nullopt;
    }
    const SetupSheetView view = setupSheetViewOf(wizard, host_.index());
    Content content;
    content.reviewing = view.reviewing;
    content.hasPlan = wizard->plan.has_value();
    content.frame = setupFrameContent(view);
    content.folder = setupFolderContent(view);
    content.conflicts = setupConflictsContent(view);
    for (const auto filter : allWorkspaceSetupSecretFilters) {
        content.filters.push_back({filter, flow::secretFilterLabel(filter, view.rows),
                                   wizard->secretFilter == filter, view.reviewing});
    }
    content.search = wizard->secretSearch;
    addSetupEnvFilesAndRules(view, content);

    // The table and what stands in its place.
    const auto shown = flow::shownRows(*wizard, view.rows);
    for (const auto& row : shown) {
        content.rows.push_back(setupTableRow(row, wizard));
    }
    // The tray icon is the assumed place when the host does not supply one.
    content.emptyText = setupEmptyTableText(
        view, shown, host_.storeClipboardPlace ? host_.storeClipboardPlace() : StoreClipboardPlace::trayIcon);
    // The order matters: the plan is dereferenced only when reviewing is true. The table also
    // stays while files exist without rows, and gives way once a review finds no env files at all.
    content.showsTable = !view.reviewing || !view.rows.empty() || !wizard->plan->envFiles.empty();
    content.bulkEnabled = view.reviewing && !shown.empty();

    // The selection's editor, in the bulk bar's place.
    content.selection = selection(shown, view.conflicts);
    const bool anySecret =
        std::ranges::any_of(shown, [](const auto& row) { return row.secretIndex.has_value(); });
    // The bulk bar and the selection editor share one place, so they exclude each other. The bar
    // also needs at least one shown row with a secret, since rows without one cannot be included
    // or skipped.
    content.showsBulkBar = !content.selection.editing && anySecret;
    content.showsWhatWillHappen = !content.selection.editing && wizard->plan;
    if (wizard->plan) {
        content.whatWillHappen = joinedWorkspaceTexts(
            flow::setupSummaryLines(*wizard->plan, wizard->plan->referenceIssues(view.index)), "\n");
    }
    return content;
}

// Builds the menu for one cell, or nothing when the position is out of range or the row has no
// choice to offer.
std::optional<MenuContent> WorkspaceSetupSheetModel::cellMenu(std::size_t position, int column) {
    const auto shown = shownRows();
    if (position >= shown.size()) {
        return std::nullopt;
    }
    const auto row = shown[position];
    if (!row.secretIndex) {
        return std::nullopt;
    }
    // The menu entries capture these plan indices and not the position, so a filter change while
    // the menu is open cannot redirect the choice to another row. They also capture this, so the
    // model must outlive the menu.
    const auto envIndex = static_cast<std::ptrdiff_t>(row.envIndex);
    const auto secretIndex = static_cast<std::ptrdiff_t>(*row.secretIndex);
    MenuContent menu;
    if (column == type && row.category) {
        // "Save as": which kind of vault item the secret becomes.
        const auto current = review::secretCategory(host_.wizard(), envIndex, secretIndex);
        for (const auto choice : {VaultImportCategory::password, VaultImportCategory::apiKey}) {
            auto entry =
                MenuEntry::button(setupVaultTypeTitle(choice), "", [this, envIndex, secretIndex, choice] {
                    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                        review::setSecretCategory(wizard, index, envIndex, secretIndex, choice);
                    });
                });
            entry.checked = choice == current;
            menu.push_back(std::move(entry));
        }
        return menu;
    }
    // Update, Reuse or Skip, for a row whose item the vault already holds.
    if (!row.vaultMatch || !row.vaultMatch->isCLIEnabled) {
        return std::nullopt;
    }
    for (const auto choice : {WorkspaceSetupSecretAction::update, WorkspaceSetupSecretAction::reuse,
                              WorkspaceSetupSecretAction::skip}) {
        menu.push_back(
            MenuEntry::button(flow::actionTitle(choice), "", [this, envIndex, secretIndex, choice] {
                edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
                    review::setSecretAction(wizard, index, envIndex, secretIndex, choice);
                });
            }));
    }
    return menu;
}

// Common path for changes made through the review functions. The wizard is handed over as it is,
// possibly empty, so a change that dereferences it must check first, as setEveryEnvFileManaged
// does. Listeners are told once, after the change is complete.
void WorkspaceSetupSheetModel::edit(const Edit& change) {
    change(host_.wizard(), host_.index());
    changed();
}

void WorkspaceSetupSheetModel::changed() const {
    if (onChange) {
        onChange();
    }
}

void WorkspaceSetupSheetModel::refreshPreview() {
    if (host_.refreshPreview) {
        host_.refreshPreview();
    }
}

void WorkspaceSetupSheetModel::apply() {
    if (host_.apply) {
        host_.apply();
    }
}

void WorkspaceSetupSheetModel::toggleFolderEditor() {
    if (auto& wizard = host_.wizard(); wizard) {
        wizard->isFolderCustomizationExpanded = !wizard->isFolderCustomizationExpanded;
    }
    changed();
}

void WorkspaceSetupSheetModel::setFolderName(const std::string& typed) {
    if (auto& wizard = host_.wizard(); wizard) {
        review::setVaultFolderName(wizard, typed);
    }
    changed();
}

// The file filter and search are cleared too, because either could still hide the conflicting rows
// after the switch to needsAttention.
void WorkspaceSetupSheetModel::showConflicts() {
    if (auto& wizard = host_.wizard(); wizard) {
        wizard->secretFilter = WorkspaceSetupSecretFilter::needsAttention;
        wizard->secretFileFilter.reset();
        wizard->secretSearch.clear();
    }
    changed();
}

void WorkspaceSetupSheetModel::setIncludesAllValues(bool include) {
    // A new preview is requested only when the review function returns true. The request precedes
    // changed(), so any state the host updates during that call is already visible to listeners.
    if (review::setIncludesAllValues(host_.wizard(), include)) {
        refreshPreview();
    }
    changed();
}

void WorkspaceSetupSheetModel::setFilter(WorkspaceSetupSecretFilter filter) {
    if (auto& wizard = host_.wizard(); wizard) {
        wizard->secretFilter = filter;
    }
    changed();
}

void WorkspaceSetupSheetModel::setSearch(const std::string& typed) {
    if (auto& wizard = host_.wizard(); wizard) {
        wizard->secretSearch = typed;
    }
    changed();
}

// Positions out of range and rows without a secret are ignored without a notification. The shown
// list is a local copy, so the row stays valid while the wizard is being edited.
void WorkspaceSetupSheetModel::setRowIncluded(std::size_t position, bool included) {
    const auto shown = shownRows();
    if (position >= shown.size() || !shown[position].secretIndex) {
        return;
    }
    const auto& row = shown[position];
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setSecretIncluded(wizard, index, static_cast<std::ptrdiff_t>(row.envIndex),
                                  static_cast<std::ptrdiff_t>(*row.secretIndex), included);
    });
}

void WorkspaceSetupSheetModel::setShownRowsIncluded(bool included) {
    const auto rows = shownRows();
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setSecretsIncluded(wizard, index, rows, included);
    });
}

// Replaces the selection, including ids of rows that are currently filtered out. Positions are
// stored as row ids, so the selection follows the rows when filters change their order or number.
// Positions past the end are skipped, and onChange is not called.
void WorkspaceSetupSheetModel::setSelectedRows(const std::vector<std::size_t>& positions) {
    auto& wizard = host_.wizard();
    if (!wizard) {
        return;
    }
    const auto shown = shownRows();
    wizard->selectedSecretRowIDs.clear();
    for (const auto position : positions) {
        if (position < shown.size()) {
            wizard->selectedSecretRowIDs.insert(shown[position].id);
        }
    }
}

void WorkspaceSetupSheetModel::setSelectedRowsIncluded(bool included) {
    // Collected before the edit starts, so the set of affected rows is fixed even if including or
    // skipping one changes what the filters show.
    const auto rows = selectedRows();
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setSecretsIncluded(wizard, index, rows, included);
    });
}

void WorkspaceSetupSheetModel::useFileEnvironmentForSelectedRows() {
    const auto rows = selectedRows();
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::useFileEnvironment(wizard, index, rows);
    });
}

void WorkspaceSetupSheetModel::setSelectedRowsEnvironments(const std::string& typed) {
    const auto rows = selectedRows();
    const auto tags = setupTags(typed);
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setSelectedSecretEnvironments(wizard, index, rows, tags);
    });
}

void WorkspaceSetupSheetModel::setEveryEnvFileManaged(bool managed) {
    // When the files are dropped from management, a filter on one of them is cleared as well, so
    // the table does not stay narrowed to a file that is no longer managed.
    if (auto& wizard = host_.wizard(); wizard && !managed) {
        wizard->secretFileFilter.reset();
    }
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        // The wizard, plan and file count are tested again on each pass because the call in the
        // body may change the wizard. Running the loop inside a single edit() means one
        // notification for all files.
        for (std::size_t position = 0; wizard && wizard->plan && position < wizard->plan->envFiles.size();
             ++position) {
            review::setEnvFileManaged(wizard, index, static_cast<std::ptrdiff_t>(position), managed);
        }
    });
}

void WorkspaceSetupSheetModel::setEnvFileManaged(std::size_t file, bool managed) {
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setEnvFileManaged(wizard, index, static_cast<std::ptrdiff_t>(file), managed);
    });
}

void WorkspaceSetupSheetModel::showEveryEnvFile() {
    if (auto& wizard = host_.wizard(); wizard) {
        wizard->secretFileFilter.reset();
    }
    changed();
}

// Choosing the file that is already filtered removes the filter; choosing another replaces it. The
// path is stored instead of the index, and an index out of range leaves the filter alone but still
// notifies.
void WorkspaceSetupSheetModel::toggleEnvFileFilter(std::size_t file) {
    auto& wizard = host_.wizard();
    if (wizard && wizard->plan && file < wizard->plan->envFiles.size()) {
        const std::string path = wizard->plan->envFiles[file].relativePath;
        if (wizard->secretFileFilter == path) {
            wizard->secretFileFilter.reset();
        } else {
            wizard->secretFileFilter = path;
        }
    }
    changed();
}

void WorkspaceSetupSheetModel::useSuggestedEnvironment(std::size_t file) {
    const auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan || file >= wizard->plan->envFiles.size() ||
        !wizard->plan->envFiles[file].suggestedEnvironment) {
        return;
    }
    // Copied out of the plan first, so the name does not depend on plan data that the edit may
    // replace.
    const std::string suggested = *wizard->plan->envFiles[file].suggestedEnvironment;
    edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
        review::setEnvironments(state, index, static_cast<std::ptrdiff_t>(file), -1, true, {suggested});
    });
}

// Replaces the environments of one file with the given list. Unlike useSuggestedEnvironment, it
// passes the index on without checking it against the plan.
void WorkspaceSetupSheetModel::setFileEnvironments(std::size_t file,
                                                   const std::vector<std::string>& environments) {
    edit([&](review::Wizard& state, const WorkspaceVaultReferenceIndex* index) {
        review::setEnvironments(state, index, static_cast<std::ptrdiff_t>(file), -1, true, environments);
    });
}

void WorkspaceSetupSheetModel::setAgentRuleSelected(std::size_t rule, bool selected) {
    edit([&](review::Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
        review::setAgentRuleSelected(wizard, index, static_cast<std::ptrdiff_t>(rule), selected);
    });
}

} // namespace quorvel
