/*
 * Moves a vault folder into a project's workspace and offers to move it back if setup is not
 * applied. State passes through three optionals in turn: folderConversion holds the draft being
 * edited, convertedProject a finished move awaiting setup, and conversionRevert the pair of
 * folders needed to undo it. convertFolder must succeed before openSetupAfterConversion has
 * anything to do, and the setup's callback is what fills conversionRevert. Each step does nothing
 * when its optional is empty.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterRoots.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

// The Workspace Center's conversion of a vault folder into a project's
// workspace, and its revert.

namespace quorvel {

using workspace_center::standardisedRoot;

// MARK: conversion

void WorkspaceCenterModel::requestFolderConversion(const std::string& source) {
    // Replaces any draft in progress, along with its chosen project and error.
    folderConversion = WorkspaceFolderConversion::forSource(source);
    changed();
}

void WorkspaceCenterModel::chooseConversionProject() {
    if (!folderConversion || !services_.chooseFolder) {
        return;
    }
    // An empty result leaves the draft as it was, including an earlier choice and its error.
    if (const auto chosen = services_.chooseFolder(
            "Choose project folder", "Select the local project to link to this vault folder.")) {
        folderConversion->projectRoot = standardisedRoot(*chosen);
        // The error was about the previous project, so a new choice clears it.
        folderConversion->errorMessage.reset();
        changed();
    }
}

// True means the folder has moved. On failure the draft stays, so another project can be tried; a
// missing project or convert service returns false without an error text.
bool WorkspaceCenterModel::convertFolder() {
    if (!folderConversion || !folderConversion->projectRoot) {
        return false;
    }
    auto& conversion = *folderConversion;
    const auto project = *conversion.projectRoot;
    // Checked before the move, so a refused project leaves the vault folder where it is.
    if (services_.loadSummary && services_.loadSummary(project)) {
        conversion.errorMessage =
            "This project already has workspace configuration. Choose another project or "
            "manage its existing workspace in Workspace Center.";
        changed();
        return false;
    }
    if (!services_.convertFolder) {
        return false;
    }
    const auto [folder, error] = services_.convertFolder(conversion.source, conversion.workspaceName);
    if (!folder) {
        conversion.errorMessage = error.value_or("The folder could not be moved.");
        changed();
        return false;
    }
    // conversion refers into folderConversion, so its source must be copied out before the reset
    // below.
    convertedProject = {WorkspaceConversionRevert{conversion.source, *folder}, project};
    folderConversion.reset();
    changed();
    return true;
}

void WorkspaceCenterModel::openSetupAfterConversion() {
    if (!convertedProject) {
        return;
    }
    // Copied out before the reset, which makes a second call return early.
    const auto [converted, project] = *convertedProject;
    convertedProject.reset();
    selectedRoot_ = project;
    selectedSummary_.reset();
    if (services_.rememberRoot) {
        services_.rememberRoot(project);
    }
    refreshWorkspaces(true);
    // The fallback message covers both a missing setup service and one that returns false. The
    // callback captures this, so it must not run after the model is gone.
    if (!services_.openConvertedSetup || !services_.openConvertedSetup(
                                             project, converted, wizardReport(),
                                             [this](const WorkspaceConversionRevert& revert) {
                                                 conversionRevert = revert;
                                                 offerConversionRevert();
                                             },
                                             wizardApplied())) {
        setStatusMessage("Moved to " + converted.folder + ". Run quorvel workspace init in " + project +
                         " to set it up.");
    }
}

void WorkspaceCenterModel::offerConversionRevert() {
    if (conversionRevert) {
        showsConversionRevert = true;
        changed();
    }
}

std::optional<AlertContent> WorkspaceCenterModel::conversionRevertAlert() {
    if (!showsConversionRevert || !conversionRevert) {
        return std::nullopt;
    }
    const auto revert = *conversionRevert;
    AlertContent alert;
    alert.title = "Move the folder back?";
    alert.message = "Setup was not applied, so " + revert.folder +
                    " has no project configuration. Move its secrets back to " + revert.source +
                    ", or keep them and link a project later. Secret values are not changed.";
    alert.buttons.push_back(
        {"Move back to " + revert.source, AlertButton::Role::normal, [this] { revertFolderConversion(); }});
    alert.buttons.push_back({"Keep in " + revert.folder, AlertButton::Role::cancel, [this] {
                                 conversionRevert.reset();
                                 showsConversionRevert = false;
                             }});
    // Clears only the flag: conversionRevert stays, so offerConversionRevert can raise the alert
    // again. The keep button drops both.
    alert.onDismiss = [this] { showsConversionRevert = false; };
    return alert;
}

void WorkspaceCenterModel::revertFolderConversion() {
    if (!conversionRevert) {
        return;
    }
    // Taken and cleared first, so a repeated press cannot start a second move.
    const auto revert = *conversionRevert;
    conversionRevert.reset();
    showsConversionRevert = false;
    // An empty result means success, so a missing service has to be turned into a failure here.
    const auto failure = services_.revertFolder
                             ? services_.revertFolder(revert.folder, revert.source)
                             : std::optional<WorkspaceCenterServices::RevertFailure>({false, "Unavailable."});
    if (!failure) {
        setStatusMessage("Moved " + revert.folder + " back to " + revert.source + ".");
    } else if (failure->destinationExists) {
        setStatusMessage(revert.source + " has new items, so the secrets stay in " + revert.folder +
                         ". Nothing was merged.");
    } else {
        setStatusMessage("Could not move " + revert.folder + " back. " + failure->description);
    }
    refreshWorkspaces(true);
}

void WorkspaceCenterModel::cancelFolderConversion() {
    // Drops only the draft; a move already recorded in convertedProject is untouched.
    folderConversion.reset();
    changed();
}

} // namespace quorvel
