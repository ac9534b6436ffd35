/*
 * Describes the reset sheet from the host's wizard, which holds the run's progress and output, and
 * its view, which holds what the person has expanded, acknowledged or revealed. Setters write only
 * to the view and then report through changed, so that content can be read again. Refreshing and
 * confirming are passed straight to the host.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceResetSheetModel.hpp"

#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace reset = WorkspaceResetFlow;

WorkspaceResetSheetModel::WorkspaceResetSheetModel(Host host) : host_(std::move(host)) {}

std::optional<WorkspaceResetSheetModel::Content> WorkspaceResetSheetModel::content() const {
    const auto& wizard = host_.wizard();
    if (!wizard) {
        return std::nullopt;
    }
    const auto& view = host_.view();
    Content content;
    auto& frame = content.frame;
    frame.title = reset::title(*wizard);
    frame.subtitle = reset::hint(*wizard);
    frame.rootPath = wizard->root.string();
    frame.busy = wizard->isLoading || wizard->isApplying;
    frame.error = wizard->errorMessage.value_or("");
    frame.output = wizard->resultOutput.value_or("");
    // A set resultOutput marks the run as finished: this button then reads "Done", and the middle
    // flag of the other two turns false.
    frame.cancel = {wizard->resultOutput ? "Done" : "Cancel", true, !wizard->isApplying};
    frame.secondary = WorkspaceWizardFrameContent::Button{"Refresh preview", !wizard->resultOutput,
                                                          !wizard->isApplying && !wizard->isLoading};
    frame.primary = {reset::confirmTitle(*wizard), !wizard->resultOutput, reset::canConfirm(wizard, view)};

    // Trimmed first, so output made only of whitespace counts as no preview, both for the status
    // and for the raw preview toggle.
    const std::string preview = platform::text::trimWhitespace(wizard->previewOutput.value_or(""));
    if (wizard->isLoading) {
        content.status = "Building reset preview\nChecking workspace metadata, managed env files, and agent "
                         "rule artifacts.";
    } else if (preview.empty()) {
        // A preview that failed has no text: nothing to change is shown.
        content.status = "Preview\nNo reset changes detected.";
    } else {
        const auto summary = reset::summary(*wizard);
        content.status =
            summary.sections.empty() ? "Preview\nReview the raw reset preview before confirming." : "Preview";
        for (const auto& section : summary.sections) {
            std::string impact = "Reset will " + section.impact;
            std::string text = section.title + "\n" + impact;
            const bool expanded = view.expandedSections.contains(section.title);
            std::vector<std::string> rows;
            // A collapsed section stops at collapsedSectionRows, an expanded one lists all its
            // rows. The same rows go into text and rows, so the two stay in step: title "Env",
            // impact "remove files" and row "a" give the text "Env\nReset will remove files\na".
            for (std::size_t row = 0;
                 row < section.rows.size() && (expanded || row < reset::collapsedSectionRows); ++row) {
                text += "\n" + section.rows[row];
                rows.push_back(section.rows[row]);
            }
            content.sections.push_back({section.title, std::move(text), section.systemImage, section.tint,
                                        std::move(impact), std::move(rows),
                                        reset::sectionToggleTitle(view, section), expanded});
        }
    }
    // Searches the raw output for the marker. The warning is held back during loading, even if an
    // earlier output containing the marker is still there.
    const bool orphaned =
        wizard->previewOutput && wizard->previewOutput->find(reset::unusableMarker) != std::string::npos;
    content.showsUnusableWarning = orphaned && !wizard->isLoading;
    content.acknowledged = view.orphanAcknowledged;
    content.showsRawPreviewToggle = !wizard->isLoading && !preview.empty();
    // The person's choice stays in the view while the toggle is hidden, and takes effect again
    // once there is a preview to show.
    content.showsRawPreview = view.showsRawPreview && content.showsRawPreviewToggle;
    content.rawPreview = preview;
    return content;
}

bool WorkspaceResetSheetModel::canClose() const {
    const auto& wizard = host_.wizard();
    return !wizard || !wizard->isApplying;
}

void WorkspaceResetSheetModel::setAcknowledged(bool acknowledged) {
    // The view is also an input to canConfirm, so the confirm button has to be worked out again
    // after this.
    host_.view().orphanAcknowledged = acknowledged;
    changed();
}

void WorkspaceResetSheetModel::setShowsRawPreview(bool shows) {
    host_.view().showsRawPreview = shows;
    changed();
}

void WorkspaceResetSheetModel::toggleSection(std::size_t position) {
    const auto& wizard = host_.wizard();
    if (!wizard) {
        return;
    }
    // Positions match because content adds one section for each summary section, in the same
    // order. With three sections, position 3 is ignored and nothing is reported.
    const auto summary = reset::summary(*wizard);
    if (position >= summary.sections.size()) {
        return;
    }
    auto& view = host_.view();
    const auto& title = summary.sections[position].title;
    // Expansion is remembered by title rather than position, so it still finds its section if a
    // new preview orders them differently.
    reset::toggleSection(view, view.expandedSections.contains(title), title);
    changed();
}

void WorkspaceResetSheetModel::refreshPreview() {
    // Calling an empty std::function would throw, so an action the host left out does nothing.
    if (host_.refreshPreview) {
        host_.refreshPreview();
    }
}

void WorkspaceResetSheetModel::confirm() {
    if (host_.confirm) {
        host_.confirm();
    }
}

void WorkspaceResetSheetModel::changed() const {
    if (onChange) {
        onChange();
    }
}

} // namespace quorvel
