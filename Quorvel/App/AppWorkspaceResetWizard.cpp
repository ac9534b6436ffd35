/*
 * Drives one reset of a workspace: it opens the sheet, runs the tool for a preview and, once
 * confirmed, runs it again for the reset itself. The decisions are the reset flow's; this class
 * keeps wizard_ and view_, starts the commands, and hands the flow each outcome together with the
 * request it was started for. The effects that come back pass through take, which reports them and
 * then renders or closes the sheet.
 */
#include "Quorvel/App/AppWorkspaceResetWizard.hpp"

namespace quorvel {

namespace reset = WorkspaceResetFlow;

AppWorkspaceResetWizard::AppWorkspaceResetWizard(Dependencies dependencies, WorkspaceResetWizardState state)
    : dependencies_(std::move(dependencies)), wizard_(std::move(state)) {}

std::shared_ptr<AppWorkspaceResetWizard>
AppWorkspaceResetWizard::open(const std::filesystem::path& root, std::optional<std::string> deletingRootPath,
                              Dependencies dependencies) {
    auto wizard = std::make_shared<AppWorkspaceResetWizard>(std::move(dependencies),
                                                            reset::opened(root, std::move(deletingRootPath)));
    const std::weak_ptr<AppWorkspaceResetWizard> weak = wizard;
    auto* sheet = new WorkspaceResetSheet(
        {[raw = wizard.get()]() -> reset::Wizard& { return raw->wizard_; },
         [raw = wizard.get()]() -> reset::View& { return raw->view_; },
         [weak] {
             if (const auto self = weak.lock(); self && reset::prepareRefresh(self->wizard_, self->view_)) {
                 self->runPreview();
             }
         },
         [weak] {
             if (const auto self = weak.lock()) {
                 self->confirm();
             }
         }},
        wizard->dependencies_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    wizard->sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, [weak](int) {
        // While a reset is being applied the state outlives the sheet, so resetCompleted still
        // finds it when the command ends. Otherwise closing the sheet empties wizard_, and a later
        // outcome meets an empty wizard.
        if (const auto self = weak.lock(); self && self->wizard_ && !self->wizard_->isApplying) {
            self->wizard_.reset();
        }
    });
    sheet->open();
    wizard->runPreview();
    return wizard;
}

void AppWorkspaceResetWizard::runPreview() {
    if (!wizard_) {
        return;
    }
    // A copy, since wizard_ may change or be emptied before the command ends; previewCompleted
    // gets both the state as it is then and this one.
    const auto request = *wizard_;
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), reset::previewArguments.begin(), reset::previewArguments.end());
    const std::weak_ptr<AppWorkspaceResetWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request.root, std::move(arguments),
        [weak, request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(reset::previewCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceResetWizard::confirm() {
    const auto request = reset::confirm(wizard_, view_);
    if (!request) {
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), reset::resetArguments.begin(), reset::resetArguments.end());
    const std::weak_ptr<AppWorkspaceResetWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request->root, std::move(arguments),
        [weak, request = *request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(reset::resetCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceResetWizard::take(const reset::Effects& effects) {
    // Reported before the state is touched, and also when the sheet was closed in the meantime:
    // sheet_ is then null and wizard_ empty, and the report is all that is left to do.
    if (dependencies_.report) {
        dependencies_.report(effects);
    }
    if (effects.closeAllWizards) {
        wizard_.reset();
    }
    if (!wizard_) {
        if (sheet_) {
            sheet_->accept();
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
}

} // namespace quorvel
