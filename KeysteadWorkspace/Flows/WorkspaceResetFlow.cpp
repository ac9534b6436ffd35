/*
 * Holds the transitions of the wizard that resets or deletes a workspace setup, and runs no
 * command itself. Functions change the Wizard or View passed in, and the completions return
 * Effects for the caller to carry out. A wizard goes from opened through previewCompleted and
 * confirm to resetCompleted, with prepareRefresh leading back to a new preview. Completions are
 * matched to the open wizard by id, so a result for one closed or replaced meanwhile changes
 * nothing. A set deletingRootPath is what makes a reset a deletion.
 */
#include "KeysteadWorkspace/Flows/WorkspaceResetFlow.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"

#include "Platform/UTF8/UTF8.hpp"

namespace quorvel::WorkspaceResetFlow {

namespace {

// The project has no workspace setup any more: every wizard closes.
Effects missingWorkspace() {
    Effects effects;
    effects.closeAllWizards = true;
    effects.statusMessage = std::string(missingWorkspaceStatus);
    effects.refreshWithVaultInputs = true;
    return effects;
}

} // namespace

WorkspaceResetWizardState opened(const std::filesystem::path& root,
                                 std::optional<std::string> deletingRootPath) {
    WorkspaceResetWizardState state;
    // A fresh id for each opening tells two wizards for the same root apart when a late result
    // arrives.
    state.id = platform::Uuid::random();
    state.root = root.lexically_normal();
    state.deletingRootPath = std::move(deletingRootPath);
    // Starts as loading, so canConfirm refuses until previewCompleted has cleared the flag.
    state.isLoading = true;
    return state;
}

bool prepareRefresh(Wizard& wizard, View& view) {
    if (!wizard) {
        return false;
    }
    // Drops the orphan acknowledgement along with the expanded sections: it was given for the old
    // preview and must be given again for the new one.
    view = View{};
    wizard->isLoading = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    return true;
}

Effects previewCompleted(Wizard& wizard, const WorkspaceResetWizardState& request,
                         const WorkspaceCommandOutcome& outcome) {
    Effects effects;
    if (!wizard || wizard->id != request.id) {
        return effects;
    }
    wizard->isLoading = false;
    if (!outcome.succeeded()) {
        // The earlier preview must go as well, or canConfirm could accept a plan that the failed
        // refresh no longer supports.
        wizard->previewOutput.reset();
        // Tested before the general failure, because a project without a setup closes the wizards
        // instead of showing an error in this one.
        if (reportsMissingWorkspace(outcome)) {
            return missingWorkspace();
        }
        wizard->errorMessage =
            workspaceCommandFailureMessage("Workspace reset preview failed", outcome, previewArguments);
        effects.statusMessage = "Workspace reset preview failed.";
        return effects;
    }
    wizard->previewOutput = *outcome.output;
    wizard->errorMessage.reset();
    effects.statusMessage = "Workspace reset preview ready.";
    return effects;
}

// The flag is the section's present state, not the wanted one: true collapses it, false expands
// it.
void toggleSection(View& view, bool expanded, const std::string& title) {
    if (expanded) {
        view.expandedSections.erase(title);
    } else {
        view.expandedSections.insert(title);
    }
}

std::optional<std::string> sectionToggleTitle(const View& view,
                                              const WorkspaceResetPreviewSummary::Section& section) {
    // A section exactly at the limit hides nothing and gets no toggle; one with three rows beyond
    // it offers "Show 3 more".
    if (section.rows.size() <= collapsedSectionRows) {
        return std::nullopt;
    }
    if (view.expandedSections.contains(section.title)) {
        return std::string("Show less");
    }
    return "Show " + std::to_string(section.rows.size() - collapsedSectionRows) + " more";
}

// Needs a finished preview and no reset under way. A preview containing unusableMarker also needs
// the user's acknowledgement; without the marker that flag is ignored.
bool canConfirm(const Wizard& wizard, const View& view) {
    return wizard && wizard->previewOutput && !wizard->isLoading && !wizard->isApplying &&
           (wizard->previewOutput->find(unusableMarker) == std::string::npos || view.orphanAcknowledged);
}

std::optional<WorkspaceResetWizardState> confirm(Wizard& wizard, const View& view) {
    if (!canConfirm(wizard, view)) {
        return std::nullopt;
    }
    // Makes canConfirm false, so a second confirm before the completion returns nothing and starts
    // no second reset.
    wizard->isApplying = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    // The caller gets a copy to run from and to hand back to resetCompleted, with the id and
    // deletion choice as they were at confirmation.
    return *wizard;
}

Effects resetCompleted(Wizard& wizard, const WorkspaceResetWizardState& request,
                       const WorkspaceCommandOutcome& outcome) {
    Effects effects;
    if (!wizard || wizard->id != request.id) {
        return effects;
    }
    wizard->isApplying = false;
    if (!outcome.succeeded()) {
        if (reportsMissingWorkspace(outcome)) {
            return missingWorkspace();
        }
        wizard->errorMessage =
            workspaceCommandFailureMessage("Workspace reset failed", outcome, previewArguments);
        effects.statusMessage = "Workspace reset failed.";
        return effects;
    }
    // The command succeeded but left references behind, so the wizard stays open with the output
    // and a notice. Otherwise it closes.
    if (outcome.output->find(keptReferencesMarker) != std::string::npos) {
        wizard->resultOutput = *outcome.output;
        wizard->errorMessage = "Reset finished, but some .env files still hold quorvel:// references. "
                               "Restore those values manually.";
    } else {
        wizard.reset();
    }
    // Read from request because the wizard may have just been emptied; request must therefore be a
    // copy and not refer into it. Remaining references do not hold back a requested deletion.
    if (request.deletingRootPath) {
        effects.deleteWorkspace = request.deletingRootPath;
        effects.statusMessage = "Deleted workspace.";
    } else {
        effects.selectedRoot = request.root;
        effects.statusMessage = std::string("Workspace reset finished. Choose ") + "Setup" +
                                " from the … menu to manage this project again.";
    }
    effects.refreshWithVaultInputs = true;
    return effects;
}

WorkspaceResetPreviewSummary summary(const WorkspaceResetWizardState& state) {
    // With no preview yet, the summary is built from empty text.
    return WorkspaceResetPreviewSummary(platform::text::trimWhitespace(state.previewOutput.value_or("")));
}

std::string title(const WorkspaceResetWizardState& state) {
    return state.deletingRootPath ? "Delete workspace" : "Reset workspace setup";
}

std::string confirmTitle(const WorkspaceResetWizardState& state) {
    return state.deletingRootPath ? "Confirm delete" : "Confirm reset";
}

std::optional<std::string> hint(const WorkspaceResetWizardState& state) {
    if (!state.deletingRootPath) {
        return std::nullopt;
    }
    return std::string("Deleting resets the setup below, then removes the workspace from Workspace Center.");
}

} // namespace quorvel::WorkspaceResetFlow
