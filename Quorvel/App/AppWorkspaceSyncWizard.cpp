/*
 * Runs one opening of the vault sync wizard: it plans with the workspace command, shows the plan
 * in a sheet, and applies what was chosen. An apply has two stages, first prepareApply() with
 * callbacks that add items to the vault, then a run of the tool whose outcome goes to
 * applyCompleted(). Both plan and apply results end in take(), which reports the effects and then
 * redraws or closes the sheet. The typed inputs live beside the state and are cleared whenever the
 * wizard ends.
 */
#include "Quorvel/App/AppWorkspaceSyncWizard.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <QFileDialog>

namespace quorvel {

namespace sync = WorkspaceSyncFlow;

AppWorkspaceSyncWizard::AppWorkspaceSyncWizard(Dependencies dependencies, WorkspaceSyncWizardState state)
    : dependencies_(std::move(dependencies)), wizard_(std::move(state)) {}

std::shared_ptr<AppWorkspaceSyncWizard> AppWorkspaceSyncWizard::open(const std::filesystem::path& root,
                                                                     std::optional<std::string> quorvelFolder,
                                                                     Dependencies dependencies) {
    auto wizard = std::make_shared<AppWorkspaceSyncWizard>(std::move(dependencies),
                                                           sync::opened(root, std::move(quorvelFolder)));
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = wizard;
    // The callback is copied out of the dependencies so that a missing one can be replaced by a
    // file dialog without changing them.
    auto chooseBundle = wizard->dependencies_.chooseBundle;
    if (!chooseBundle) {
        chooseBundle = [](QWidget* parent) -> std::optional<std::filesystem::path> {
            const QString chosen = QFileDialog::getOpenFileName(
                parent, "Choose encrypted Quorvel workspace bundle", QString(), QString());
            // An empty string is what the dialog returns when it is cancelled, and it becomes no
            // choice instead of an empty path.
            return chosen.isEmpty() ? std::nullopt
                                    : std::optional<std::filesystem::path>(chosen.toStdString());
        };
    }
    auto* sheet = new WorkspaceSyncSheet({[raw = wizard.get()]() -> sync::Wizard& { return raw->wizard_; },
                                          [raw = wizard.get()]() -> sync::Inputs& { return raw->inputs_; },
                                          [weak] {
                                              // The plan runs again only if prepareRefresh()
                                              // agrees; otherwise the request is dropped here.
                                              if (const auto self = weak.lock();
                                                  self && sync::prepareRefresh(self->wizard_)) {
                                                  self->runPlan();
                                              }
                                          },
                                          [weak] {
                                              if (const auto self = weak.lock()) {
                                                  self->apply();
                                              }
                                          },
                                          // Over the sheet, which is up while it asks.
                                          [weak, chooseBundle = std::move(chooseBundle)] {
                                              const auto self = weak.lock();
                                              return self ? chooseBundle(self->sheet_) : std::nullopt;
                                          },
                                          wizard->dependencies_.storeClipboardPlace},
                                         wizard->dependencies_.window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    wizard->sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, [weak](int) {
        // Handles a sheet the user dismissed. After take() has closed the wizard the state is
        // already empty and nothing is left to do, and during an apply the state stays because
        // applyCompleted() still needs it.
        if (const auto self = weak.lock(); self && self->wizard_ && !self->wizard_->isApplying) {
            self->wizard_.reset();
            // Typed secrets go with the wizard.
            self->inputs_ = {};
        }
    });
    sheet->open();
    // Runs after open(), which returns without waiting for the dialog to end, so the sheet is up
    // while the tool plans.
    wizard->runPlan();
    return wizard;
}

void AppWorkspaceSyncWizard::runPlan() {
    if (!wizard_) {
        return;
    }
    // A copy, because the live state may change or be emptied before the outcome arrives;
    // planCompleted() is given both.
    const auto request = *wizard_;
    if (sheet_) {
        sheet_->render();
    }
    std::vector<std::string> arguments{"workspace"};
    const auto words = sync::planArguments(request);
    arguments.insert(arguments.end(), words.begin(), words.end());
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = weak_from_this();
    WorkspaceCommandRunner::run(
        request.root, std::move(arguments),
        [weak, request](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(sync::planCompleted(self->wizard_, request, outcome));
            }
        },
        dependencies_.executor);
}

void AppWorkspaceSyncWizard::apply() {
    // Nothing is returned when the apply may not start. The sheet is drawn again so that it shows
    // the state as startApply() left it.
    const auto request = sync::startApply(wizard_);
    if (!request) {
        if (sheet_) {
            sheet_->render();
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    VaultRepository& vault = dependencies_.vault;
    // The callbacks refer to the vault by reference, so it must outlive this wizard. They are
    // handed to prepareApply(), before the tool is started.
    const sync::Vault writes{
        [&vault](const WorkspaceSyncRowPayload& row, const platform::SecretBytes& value) {
            VaultItemCommon common;
            common.folderPath = row.folderPath;
            common.createdAt = common.modifiedAt = std::chrono::system_clock::now();
            common.isCliEnabled = true;
            // A row without source environments gives an item with an empty list.
            common.environments = row.sourceEnvironments.value_or(std::vector<std::string>{});
            // The exact type "password" makes a password item, and any other type an API key. A
            // password row with itemName "Billing" and envName "DB_PASS" becomes an item named
            // Billing with the username DB_PASS; an API key keeps only the name Billing, and its
            // envName is not stored.
            if (row.itemType == "password") {
                vault.addPassword(PasswordItem(
                    platform::Uuid::random(),
                    {.name = row.itemName, .username = row.envName, .password = value, .common = common}));
            } else {
                vault.addAPIKey(APIKeyItem(platform::Uuid::random(),
                                           {.name = row.itemName, .key = value, .common = common}));
            }
        },
        [](const std::filesystem::path&, const platform::SecretBytes&, const std::string&) {
            // A bundle holds items of any folder; until its import can be
            // held to the workspace's own folder it is not read at all.
            throw platform::LocalizedError(
                0, "Importing an encrypted bundle from the sync review is not available on "
                   "this computer yet. Open the bundle from the vault's import instead.");
        }};
    sync::Effects effects;
    // Without a run the tool is not started, and `effects` says what to show instead. take() also
    // clears the inputs if the effects ask for it.
    auto run = sync::prepareApply(wizard_, *request, inputs_, writes, effects);
    if (!run) {
        take(effects);
        return;
    }
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), run->arguments.begin(), run->arguments.end());
    const std::weak_ptr<AppWorkspaceSyncWizard> weak = weak_from_this();
    // Shared so that both outcomes can reach the run: the living wizard moves it into
    // applyCompleted(), and the branch for a wizard that has gone still finds its selection.
    auto shared = std::make_shared<sync::ApplyRun>(std::move(*run));
    WorkspaceCommandRunner::run(
        request->root, std::move(arguments),
        [weak, shared](const WorkspaceCommandOutcome& outcome) {
            if (const auto self = weak.lock()) {
                self->take(sync::applyCompleted(self->wizard_, std::move(*shared), outcome));
            } else if (shared->selection) {
                // No wizard is left to finish the run, so the selection made for the tool has to
                // be removed here or it would stay behind.
                shared->selection->remove();
            }
        },
        dependencies_.executor);
}

// Effects are reported first and in full, even if the wizard was closed while the tool ran; only
// then are the inputs, the state and the sheet dealt with.
void AppWorkspaceSyncWizard::take(const sync::Effects& effects) {
    if (dependencies_.report) {
        dependencies_.report(effects);
    }
    if (effects.clearInputs) {
        inputs_ = {};
    }
    if (effects.closeAllWizards) {
        wizard_.reset();
    }
    // Also reached when the state was emptied earlier, for example by dismissing the sheet during
    // a plan. The sheet pointer is a QPointer, so it reads as null once the dialog has been
    // deleted.
    if (!wizard_) {
        inputs_ = {};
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
