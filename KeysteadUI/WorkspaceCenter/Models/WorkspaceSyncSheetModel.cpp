/*
 * Turns the sync wizard's state into one plain value for a sheet to draw, and the sheet's edits
 * into changes of the plan. content() reads the wizard and the typed inputs from the host on each
 * call and keeps no copy, so the host's state is the one source. Edits of the plan go through
 * editPlan, which stores a changed plan and then calls onChange, after which a view can ask for
 * the content again. Typed secrets go straight into the inputs without that call, while review
 * runs and applying are handed to the host.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSyncSheetModel.hpp"

#include <algorithm>

namespace quorvel {

namespace {

namespace sync = WorkspaceSyncFlow;

// Any status without a case of its own gets the warning colour, so a new status stands out until
// it is given a tint here.
ColorToken syncGroupTint(WorkspaceSyncStatus status) {
    switch (status) {
    case WorkspaceSyncStatus::localExtra:
        return ColorToken::brand;
    case WorkspaceSyncStatus::satisfied:
        return ColorToken::success;
    case WorkspaceSyncStatus::external:
        return ColorToken::textSecondary;
    default:
        return ColorToken::warning;
    }
}

// Fills one row from the plan's payload; the inputs are read for the chosen bundle's file name
// alone, and no typed secret is put into the row.
WorkspaceSyncSheetModel::Row syncReviewRow(const WorkspaceSyncRowPayload& row, const sync::Inputs& inputs) {
    WorkspaceSyncSheetModel::Row out;
    out.id = row.id;
    out.name = row.envName;
    out.selected = row.selected;
    out.editable = !isSettled(row.status);
    out.item = row.itemType + " \u00B7 " + row.itemName;
    out.place = row.folderPath;
    // A folder "Work/App" with the environments dev and prod reads "Work/App · dev, prod"; with no
    // environments the folder stands alone, without the dot.
    if (row.sourceEnvironments && !row.sourceEnvironments->empty()) {
        std::string joined;
        for (const auto& environment : *row.sourceEnvironments) {
            joined += (joined.empty() ? "" : ", ") + environment;
        }
        out.place += " \u00B7 " + joined;
    }
    std::string text = row.envName + "   " + out.item + "\n" + out.place;
    // The summary is taken before the references are added below, so text is the summary plus one
    // line for each reference.
    out.summary = text;
    if (row.expectedReference) {
        out.references.push_back("Expected: " + *row.expectedReference);
    }
    if (row.localReference) {
        out.references.push_back("Vault: " + *row.localReference);
    }
    for (const auto& reference : out.references) {
        text += "\n" + reference;
    }
    out.text = std::move(text);
    // The editor follows the chosen action, not the status, so changing the action swaps the
    // field. A create that the row does not allow opens no value field.
    if (row.action == WorkspaceSyncAction::create && row.allowsCreate()) {
        out.editor = WorkspaceSyncSheetModel::Row::Editor::secretValue;
    } else if (row.action == WorkspaceSyncAction::importEncrypted) {
        out.editor = WorkspaceSyncSheetModel::Row::Editor::bundle;
        if (inputs.encryptedBundle) {
            out.bundleName = inputs.encryptedBundle->filename().string();
        }
    }
    out.editorNote = sync::actionEditorText(row);
    // The row's current action may not be among those its status offers. It is then put first, so
    // {a, b} with a current c becomes {c, a, b} and chosenAction is 0.
    auto options = allowedActions(row.status);
    if (std::ranges::find(options, row.action) == options.end()) {
        options.insert(options.begin(), row.action);
    }
    // The status decides which actions are listed and the row which of them can be picked, so a
    // listed action may still be disabled.
    for (const WorkspaceSyncAction action : options) {
        out.actions.push_back({action, std::string(shortTitle(action)), row.allowsAction(action)});
    }
    // The search cannot run off the end here, because a missing action was inserted above;
    // chosenAction is an index into actions, which has the same order as options.
    out.chosenAction = static_cast<std::size_t>(std::ranges::find(options, row.action) - options.begin());
    return out;
}

} // namespace

WorkspaceSyncSheetModel::WorkspaceSyncSheetModel(Host host) : host_(std::move(host)) {}

// Builds the content in stages and stops early: the frame alone while loading or without a plan,
// the frame and noRows for a plan without rows, and otherwise the groups.
std::optional<WorkspaceSyncSheetModel::Content> WorkspaceSyncSheetModel::content() const {
    const auto& wizard = host_.wizard();
    if (!wizard) {
        return std::nullopt;
    }
    Content content;
    auto& frame = content.frame;
    frame.title = title;
    frame.rootPath = wizard->root.string();
    // Loading and applying both hold back Refresh review and Apply sync, but Cancel waits for an
    // apply only, so a review being loaded can still be left.
    const bool busy = wizard->isLoading || wizard->isApplying;
    frame.busy = busy;
    frame.error = wizard->errorMessage.value_or("");
    frame.output = wizard->resultOutput.value_or("");
    frame.cancel = {"Cancel", true, !wizard->isApplying};
    frame.secondary = WorkspaceWizardFrameContent::Button{"Refresh review", true, !busy};
    // The plan is tested before it is asked anything, so the later conditions never read a plan
    // that is not there.
    frame.primary = {"Apply sync", true,
                     wizard->plan && !busy && !wizard->plan->hasNoActionableSelection() &&
                         !wizard->plan->hasUnavailableCreateSelection()};
    content.loading = wizard->isLoading;
    content.reviewing = !wizard->isLoading && wizard->plan.has_value();
    if (!content.reviewing) {
        return content;
    }
    const WorkspaceSyncPlanPayload& plan = *wizard->plan;
    content.explanation =
        "Source of truth\nYour Keychain vault holds the real secrets. workspace.json stores only references, "
        "never "
        "secret values. Rows are missing when those secrets aren't in this computer's vault yet.\nVault "
        "folder: " +
        plan.workspace.quorvelFolder + "\nWorkspace review rows: " + std::to_string(plan.rows.size()) +
        "\nThis review resolves specific secret bindings. To import a whole .quorvel bundle into your vault, "
        "double-click it in the file manager instead.";
    // Enabled also when no status can be selected but something is, since the menu's Clear
    // selection still has work to do then.
    content.selectEnabled = !plan.selectableStatuses().empty() || plan.hasUnsettledSelection();
    const auto actions = plan.bulkActions();
    content.bulkTitle = actions.empty() ? "Select rows first" : "Set selected action";
    content.bulkEnabled = !actions.empty();
    // An empty plan gets no request to select a row, as noRows speaks for it. When both problems
    // hold, the missing selection is named first and the unavailable create waits.
    if (!plan.rows.empty() && plan.hasNoActionableSelection()) {
        content.validation =
            "Select at least one workspace row before applying sync. Choose a non-skip action "
            "for selected rows.";
    } else if (plan.hasUnavailableCreateSelection()) {
        content.validation = "Choose an available action before applying sync. Create is only available for "
                             "password or API key rows.";
        content.validationIsWarning = true;
    }
    if (plan.rows.empty()) {
        const auto place =
            host_.storeClipboardPlace ? host_.storeClipboardPlace() : StoreClipboardPlace::trayIcon;
        // The tray's words stay as they were where the tray shows.
        const std::string saving = place == StoreClipboardPlace::trayIcon
                                       ? "copy a secret and save it from the system tray"
                                       : "copy a secret, " + storeClipboardRoute(place) + " and save it";
        content.noRows =
            "No workspace bindings or vault items were found for this workspace folder.\nTo create "
            "the first binding, " +
            saving +
            " with Save to workspace on, or run quorvel workspace env add <NAME> "
            "<quorvel://...> for an existing CLI-enabled item.";
        return content;
    }
    const auto& inputs = host_.inputs();
    // Groups come in the order of allWorkspaceSyncStatuses, not in the plan's row order, and a
    // status without rows leaves no heading behind.
    for (const WorkspaceSyncStatus status : allWorkspaceSyncStatuses) {
        // These are pointers to the plan's rows, so the plan must not be replaced while the loop
        // runs.
        const auto rows = sync::rowsWithStatus(plan, status);
        if (rows.empty()) {
            continue;
        }
        Group group;
        group.status = status;
        const auto explanation = groupExplanation(status);
        group.heading =
            std::string(groupTitle(status)) + (explanation ? "\n" + std::string(*explanation) : "");
        group.title = std::string(groupTitle(status));
        if (explanation) {
            group.explanation = std::string(*explanation);
        }
        group.systemImage = groupSymbol(status);
        group.tint = syncGroupTint(status);
        for (const WorkspaceSyncRowPayload* row : rows) {
            group.rows.push_back(syncReviewRow(*row, inputs));
        }
        content.groups.push_back(std::move(group));
    }
    return content;
}

bool WorkspaceSyncSheetModel::canClose() const {
    // With no wizard open there is nothing to wait for, so the answer is true; otherwise it
    // matches the frame's Cancel button.
    const auto& wizard = host_.wizard();
    return !wizard || !wizard->isApplying;
}

// Each entry keeps this and a status, not the wizard, so a press works on the plan as it is at
// that moment. The menu must not outlive the model.
MenuContent WorkspaceSyncSheetModel::selectMenu() {
    MenuContent menu;
    const auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan) {
        return menu;
    }
    const auto statuses = wizard->plan->selectableStatuses();
    for (const WorkspaceSyncStatus status : statuses) {
        menu.push_back(MenuEntry::button(std::string(groupTitle(status)), "", [this, status] {
            editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.selectRows(status); });
        }));
    }
    if (!statuses.empty()) {
        menu.push_back(MenuEntry::separator());
    }
    // Listed whenever there is a plan, but disabled without an unsettled selection; the separator
    // above appears only when status entries precede it.
    menu.push_back(MenuEntry::button(
        "Clear selection", "",
        [this] { editPlan([](WorkspaceSyncPlanPayload& edited) { edited.clearSelection(); }); },
        wizard->plan->hasUnsettledSelection()));
    return menu;
}

MenuContent WorkspaceSyncSheetModel::bulkMenu() {
    MenuContent menu;
    const auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan) {
        return menu;
    }
    for (const WorkspaceSyncAction action : wizard->plan->bulkActions()) {
        menu.push_back(MenuEntry::button(std::string(menuTitle(action)), "", [this, action] {
            editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setSelectedAction(action); });
        }));
    }
    return menu;
}

const platform::SecretBytes* WorkspaceSyncSheetModel::typedSecret(const std::string& id) const {
    // Null means that nothing was stored for the row, while an empty stored value still gives a
    // pointer. It points at the host's own value, so use it at once and do not keep it.
    const auto& values = host_.inputs().secretValues;
    const auto found = values.find(id);
    return found == values.end() ? nullptr : &found->second;
}

const platform::SecretBytes& WorkspaceSyncSheetModel::bundlePassword() const {
    return host_.inputs().bundlePassword;
}

void WorkspaceSyncSheetModel::setRowSelected(const std::string& id, bool selected) {
    editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setRowSelected(id, selected); });
}

void WorkspaceSyncSheetModel::setRowAction(const std::string& id, WorkspaceSyncAction action) {
    editPlan([&](WorkspaceSyncPlanPayload& edited) { edited.setRowAction(id, action); });
}

// The first value for a row creates its entry and a later one replaces it, whether or not the plan
// has a row with that id.
void WorkspaceSyncSheetModel::setSecretValue(const std::string& id, platform::SecretBytes value) {
    // Kept without drawing again: the field being typed in stays as it is.
    host_.inputs().secretValues[id] = std::move(value);
}

void WorkspaceSyncSheetModel::setBundlePassword(platform::SecretBytes password) {
    host_.inputs().bundlePassword = std::move(password);
}

void WorkspaceSyncSheetModel::chooseBundle() {
    if (!host_.chooseBundle) {
        return;
    }
    // A cancelled choice keeps the bundle picked earlier. A new one is announced, because the row
    // shows its file name.
    if (auto chosen = host_.chooseBundle()) {
        host_.inputs().encryptedBundle = std::move(*chosen);
        changed();
    }
}

void WorkspaceSyncSheetModel::refreshReview() {
    // onChange is not called here: the host changes the wizard itself and has to see to the
    // drawing.
    if (host_.refreshReview) {
        host_.refreshReview();
    }
}

void WorkspaceSyncSheetModel::apply() {
    if (host_.apply) {
        host_.apply();
    }
}

// Works on a copy and puts it back whole, so a change that throws leaves the wizard's plan as it
// was. References into the old plan should not be used afterwards, and onChange follows even when
// the edit altered nothing.
void WorkspaceSyncSheetModel::editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& change) {
    auto& wizard = host_.wizard();
    if (!wizard || !wizard->plan) {
        return;
    }
    WorkspaceSyncPlanPayload plan = *wizard->plan;
    change(plan);
    wizard->plan = std::move(plan);
    changed();
}

void WorkspaceSyncSheetModel::changed() const {
    if (onChange) {
        onChange();
    }
}

} // namespace quorvel
