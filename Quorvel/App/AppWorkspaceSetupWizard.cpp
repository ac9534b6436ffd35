/*
 * Runs one opening of the project setup wizard by joining a state, a sheet that draws it and runs
 * of the workspace command. A preview starts as soon as the sheet is open; each run's result goes
 * through a flow function that works on the state and returns effects, which take() carries out.
 * An empty wizard_ means the wizard is closed, and isApplying holds off both a new vault index and
 * the closing steps. The run callbacks hold only weak pointers, so the caller must keep the shared
 * pointer it is given.
 */
#include "Quorvel/App/AppWorkspaceSetupWizard.hpp"

#include <QTimer>
#include <QWidget>

namespace quorvel {

namespace flow = WorkspaceSetupFlow;

AppWorkspaceSetupWizard::AppWorkspaceSetupWizard(Dependencies dependencies, WorkspaceSetupWizardState state)
    : dependencies_(std::move(dependencies)), wizard_(std::move(state)) {}

std::shared_ptr<AppWorkspaceSetupWizard> AppWorkspaceSetupWizard::open(const std::filesystem::path& root,
                                                                       WorkspaceSetupWizardMode mode,
                                                                       Dependencies dependencies) {
    return present(flow::opened(root, mode), std::move(dependencies));
}

std::shared_ptr<AppWorkspaceSetupWizard>
AppWorkspaceSetupWizard::openAfterConversion(const std::filesystem::path& root,
                                             const WorkspaceConversionRevert& converted,
                                             Dependencies dependencies) {
    return present(flow::openedAfterConversion(root, converted), std::move(dependencies));
}

std::shared_ptr<AppWorkspaceSetupWizard> AppWorkspaceSetupWizard::present(WorkspaceSetupWizardState state,
                                                                          Dependencies dependencies) {
    // The parameters are moved from here, so the dependencies are read through the wizard below.
    // The start-up steps sit outside the constructor because runPreview() uses weak_from_this(),
    // which works only once a shared pointer owns the object.
    auto wizard = std::make_shared<AppWorkspaceSetupWizard>(std::move(dependencies), std::move(state));
    wizard->index_ = wizard->dependencies_.index ? wizard->dependencies_.index() : nullptr;
    const std::weak_ptr<AppWorkspaceSetupWizard> weak = wizard;
    auto* sheet = new WorkspaceSetupSheet(
        WorkspaceSetupSheet::Host{
            [raw = wizard.get()]() -> WorkspaceSetupReview::Wizard& { return raw->wizard_; },
            [raw = wizard.get()] { return raw->index_.get(); },
            [weak] {
                if (const auto self = weak.lock()) {
                    if (flow::prepareRefresh(self->wizard_)) {
                        self->runPreview();
                    }
                }
            },
            [weak] {
                if (const auto self = weak.lock()) {
                    self->apply();
                }
            },
            wizard->dependencies_.storeClipboardPlace},
        wizard->dependencies_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    wizard->sheet_ = sheet;
    // Every end of the sheet comes through here, accept() from take() included; in that case the
    // state is already empty and close() returns at once.
    QObject::connect(sheet, &QDialog::finished, sheet, [weak](int) {
        if (const auto self = weak.lock()) {
            self->close();
        }
    });
    sheet->open();
    wizard->runPreview();
    return wizard;
}

void AppWorkspaceSetupWizard::runPreview() {
    if (!wizard_) {
        return;
    }
    // The run carries a copy of the state it started from, so previewCompleted() gets both that
    // copy and the live state, which may have been edited or emptied while the tool ran.
    const WorkspaceSetupWizardState request = *wizard_;
    const auto tool =
        dependencies_.preferredAgenticTool ? dependencies_.preferredAgenticTool() : std::nullopt;
    std::vector<std::string> arguments{"workspace"};
    const auto words = flow::setupPlanArguments(request, tool);
    arguments.insert(arguments.end(), words.begin(), words.end());
    if (sheet_) {
        sheet_->render();
    }
    const std::weak_ptr<AppWorkspaceSetupWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request.root, std::move(arguments),
        [weak, request, tool](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                // The index is fetched again because the vault may have changed during the run;
                // with no index callback the present one stays.
                self->index_ = self->dependencies_.index ? self->dependencies_.index() : self->index_;
                self->take(flow::previewCompleted(self->wizard_, request, outcome, self->index_.get(), tool));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceSetupWizard::takeVaultIndex(std::shared_ptr<const WorkspaceVaultReferenceIndex> index) {
    // Equal content counts as the same index even in another object, and two null pointers match
    // too, so a refresh that found nothing new causes no redraw. During an apply the new index is
    // dropped, not kept for later.
    const bool same = index == index_ || (index && index_ && *index == *index_);
    if (same || !wizard_ || wizard_->isApplying) {
        return;
    }
    index_ = std::move(index);
    // Until a preview has produced a plan there is nothing to weigh again, so storing the index is
    // enough.
    if (!wizard_->plan) {
        return;
    }
    WorkspaceSetupReview::reevaluate(wizard_, index_.get());
    if (sheet_) {
        sheet_->render();
    }
}

void AppWorkspaceSetupWizard::apply() {
    const auto tool =
        dependencies_.preferredAgenticTool ? dependencies_.preferredAgenticTool() : std::nullopt;
    flow::CenterEffects refused;
    // Yields either a run or nothing; in the second case `refused` holds the effects to show.
    auto run = flow::startApply(wizard_, index_.get(), tool, refused);
    if (!run) {
        take(refused);
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), run->arguments.begin(), run->arguments.end());
    // The root and the arguments are copied out before the run is moved into `held`. The lambda's
    // captures are const, but through the shared pointer it can still move the run on to
    // applyCompleted().
    const std::filesystem::path root = run->request.root;
    const std::weak_ptr<AppWorkspaceSetupWizard> weak = weak_from_this();
    auto held = std::make_shared<flow::ApplyRun>(std::move(*run));
    WorkspaceCommandRunner::run(
        root, std::move(arguments),
        [weak, held, tool](const WorkspaceCommandOutcome& outcome) {
            const auto self = weak.lock();
            if (!self) {
                // Gone with its window: the selection is still removed.
                held->selection.reset();
                return;
            }
            self->take(flow::applyCompleted(self->wizard_, std::move(*held), outcome, tool));
        },
        dependencies_.executor);
}

void AppWorkspaceSetupWizard::take(const flow::CenterEffects& effects) {
    if (effects.selectedRoot && dependencies_.applied) {
        dependencies_.applied(*effects.selectedRoot,
                              effects.cardStatus ? std::optional(effects.cardStatus->second) : std::nullopt);
    }
    // A refresh is reported even without a status message, and a message even without a refresh.
    if (dependencies_.report &&
        (effects.statusMessage || effects.refresh != flow::CenterEffects::Refresh::none)) {
        dependencies_.report(effects.statusMessage, effects.refresh != flow::CenterEffects::Refresh::none);
    }
    // The state must be emptied before accept(), which emits finished and so reaches close(). With
    // the state still set, close() would handle a finished apply as a dismissal.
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

void AppWorkspaceSetupWizard::close() {
    // The sheet refuses to close while an apply runs, so the state goes
    // only when nothing is in flight that rewrites the project.
    if (!wizard_ || wizard_->isApplying) {
        return;
    }
    const auto effects = flow::closed(wizard_);
    if (dependencies_.report && (effects.statusMessage || effects.refreshWithVaultInputs)) {
        dependencies_.report(effects.statusMessage, effects.refreshWithVaultInputs);
    }
    // The callback and the revert are copied into the lambda, so the offer still works if this
    // object is gone when the timer fires.
    if (effects.conversionRevert && dependencies_.offerRevert) {
        // Asked once the closing sheet is off the screen.
        QTimer::singleShot(
            0, [offer = dependencies_.offerRevert, revert = *effects.conversionRevert] { offer(revert); });
    }
}

} // namespace quorvel
