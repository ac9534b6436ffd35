/*
 * Runs one opening of the secret binding sheet: open builds the wizard state and shows the sheet,
 * apply hands the chosen rows to a run on the executor's pool, and finishApply brings the outcome
 * to the sheet and the caller. The sheet's callbacks hold the object weakly, while a run under way
 * holds it strongly. Vault work done during the run hops to the main thread and blocks the pool
 * thread until it is finished. An empty state_ marks a closed or completed sheet.
 */
#include "Quorvel/App/AppWorkspaceBindingSheet.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QMessageBox>

namespace quorvel {

namespace picker = WorkspaceEnvBindingPicker;

namespace AppWorkspaceBindingSheetDetail {

// Lists passwords and API keys as candidates; certificates, notes and SSH keys are left out. It
// reads the records the vault holds at that moment, so both callers reload first to see what other
// processes wrote.
std::vector<WorkspaceVaultReferenceIndex::Candidate> vaultCandidates(VaultRepository& vault) {
    std::vector<WorkspaceVaultReferenceIndex::Candidate> out;
    using Type = WorkspaceQuorvelReference::ItemType;
    for (const auto& item : vault.passwords()) {
        out.push_back({Type::password, item.id(), item.name, item.common.folderPath, item.common.environments,
                       item.common.isCliEnabled});
    }
    for (const auto& item : vault.apiKeys()) {
        out.push_back({Type::apiKey, item.id(), item.name, item.common.folderPath, item.common.environments,
                       item.common.isCliEnabled});
    }
    return out;
}

// The project still is the one the sheet opened on: readable, of the same
// schema and vault folder.
void verifyWorkspace(const std::filesystem::path& root, const picker::Context& context) {
    using Failure = WorkspaceEnvBindingCopyOperation::Failure;
    const auto loaded =
        WorkspaceCenterSummary::load(root, std::nullopt, nullptr, platform::paths::homeDirectory());
    if (!loaded || loaded->first.isConfigInvalid || loaded->first.schemaVersion != context.schemaVersion) {
        throw Failure(Failure::Kind::sourceChanged);
    }
    // Both sides are normalised alike and an empty folder becomes none, so two spellings of the
    // same folder do not count as a change.
    const auto folder = normalizedWorkspaceFolderPath(
        loaded->first.folder.empty() ? std::nullopt : std::optional(loaded->first.folder));
    const auto expected = normalizedWorkspaceFolderPath(
        context.workspaceFolder.empty() ? std::nullopt : std::optional(context.workspaceFolder));
    if (folder != expected) {
        throw Failure(Failure::Kind::sourceChanged);
    }
}

// Puts `workspace` before the words and runs the tool in the project's root. It waits for the tool
// to end, and a failed run becomes an exception with the outcome's error text.
std::string toolOutput(const std::filesystem::path& root, const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto outcome = WorkspaceCommandRunner::runSynchronously(arguments, root);
    if (!outcome.succeeded()) {
        throw std::runtime_error(outcome.errorDescription());
    }
    return *outcome.output;
}

} // namespace AppWorkspaceBindingSheetDetail

namespace bsd = AppWorkspaceBindingSheetDetail;

namespace {

const platform::Log& bindingLog() {
    static const platform::Log log("WorkspaceBindings");
    return log;
}

} // namespace

AppWorkspaceEnvBindings::AppWorkspaceEnvBindings(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

std::shared_ptr<AppWorkspaceEnvBindings> AppWorkspaceEnvBindings::open(const WorkspaceCenterSummary& summary,
                                                                       Dependencies dependencies) {
    // The constructor is private, so std::make_shared cannot be used. The object must belong to a
    // shared_ptr before apply, which relies on shared_from_this and weak_from_this.
    std::shared_ptr<AppWorkspaceEnvBindings> self(new AppWorkspaceEnvBindings(std::move(dependencies)));
    // Taken once per opening, so the wizard state and the sheet work from the same index even if a
    // refresh reads a newer one meanwhile.
    self->index_ = self->dependencies_.index ? self->dependencies_.index() : nullptr;
    self->state_ = WorkspaceEnvBindingWizardState::open(summary, self->index_.get());
    if (!self->state_) {
        return nullptr;
    }
    // Weak, so the sheet does not keep this object alive. The caller must hold the returned
    // pointer while the sheet is open; otherwise the callbacks answer null or do nothing.
    const std::weak_ptr<AppWorkspaceEnvBindings> weak = self;
    self->sheet_ = new WorkspaceEnvBindingSheet({[weak]() -> WorkspaceEnvBindingWizardState* {
                                                     const auto alive = weak.lock();
                                                     return alive ? alive->state() : nullptr;
                                                 },
                                                 [weak]() -> const WorkspaceVaultReferenceIndex* {
                                                     const auto alive = weak.lock();
                                                     return alive ? alive->index_.get() : nullptr;
                                                 },
                                                 [weak](bool confirmed) {
                                                     if (const auto alive = weak.lock()) {
                                                         alive->apply(confirmed);
                                                     }
                                                 }},
                                                self->dependencies_.parent);
    self->sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close happens later, through the event loop. Clearing the state as soon as the
    // dialog finishes makes state() answer null from then on, even while sheet_ is still set.
    QObject::connect(self->sheet_, &QDialog::finished, self->sheet_, [weak] {
        if (const auto alive = weak.lock()) {
            alive->state_.reset();
        }
    });
    self->sheet_->open();
    return self;
}

// Call on the main thread with state_ set, since the context is copied out of it here. The vault
// and the executor are captured by reference and must outlive the run.
WorkspaceEnvBindingApply::Dependencies
AppWorkspaceEnvBindings::runDependencies(const std::filesystem::path& root) {
    VaultRepository& vault = dependencies_.vault;
    const auto context = state_->context;
    WorkspaceEnvBindingApply::TagStore store{
        [&vault](const WorkspaceEnvBindingPicker::Row& row) -> std::optional<std::optional<std::string>> {
            // The item must match in both identifier and type. The outer optional tells whether it
            // still exists, the inner one its folder: an item outside folders gives a value
            // holding none, a deleted item gives none.
            vault.reload();
            for (const auto& candidate : bsd::vaultCandidates(vault)) {
                if (candidate.id == row.candidate.id && candidate.itemType == row.candidate.itemType) {
                    return candidate.folderPath;
                }
            }
            return std::nullopt;
        },
        [&vault](const platform::Uuid& id, const std::vector<std::string>& tags) {
            vault.applyEnvironmentMutation({id}, VaultEnvironmentBulkMutation::replace(tags));
        }};
    const std::weak_ptr<AppWorkspaceEnvBindings> weak = weak_from_this();
    // The run is on the pool; the vault and the sheet's state are the main
    // thread's, and what they throw comes back to the run.
    const auto onMain = [&executor = dependencies_.executor](const std::function<void()>& work) {
        // Blocking on the future is what lets the work passed in capture the caller's locals by
        // reference.
        executor.runOnMain([&work] { work(); }).get();
    };
    return {
        [root](const std::vector<std::string>& arguments) {
            return WorkspaceCommandRunner::runSynchronously(arguments, root);
        },
        [weak, store, onMain](const WorkspaceEnvBindingPicker::Row& row) {
            onMain([&] {
                const auto alive = weak.lock();
                // The folder comes from the live state here, not from the copied context; once the
                // sheet has closed, none is passed.
                const auto* state = alive ? alive->state() : nullptr;
                WorkspaceEnvBindingApply::updateEnvironmentTags(
                    row, state ? std::optional(state->context.workspaceFolder) : std::nullopt, store);
            });
        },
        [&vault, root, context, onMain] {
            using Failure = WorkspaceEnvBindingCopyOperation::Failure;
            return WorkspaceEnvBindingCopyOperation::Dependencies{
                [&vault, root, context, onMain] {
                    // Checked before the vault is read, so a project changed since the sheet
                    // opened stops the copy before candidates are gathered.
                    bsd::verifyWorkspace(root, context);
                    std::vector<WorkspaceVaultReferenceIndex::Candidate> candidates;
                    onMain([&] {
                        vault.reload();
                        candidates = bsd::vaultCandidates(vault);
                    });
                    return candidates;
                },
                [&vault, onMain](const platform::Uuid& id, const std::string& folder) {
                    std::optional<platform::Uuid> copy;
                    onMain([&] { copy = vault.duplicateItem(id, folder); });
                    if (!copy) {
                        throw Failure(Failure::Kind::sourceChanged);
                    }
                    return *copy;
                },
                [&vault, onMain](const platform::Uuid& id, const std::vector<std::string>& tags) {
                    onMain([&] {
                        vault.applyEnvironmentMutation({id}, VaultEnvironmentBulkMutation::replace(tags));
                    });
                },
                [root, context](const std::vector<std::string>& words) {
                    bsd::verifyWorkspace(root, context);
                    // Below schema version 2 an add is checked for a clash by name first. If the
                    // sheet opened with API_KEY bound to A and now adds B, a project file holding
                    // A or B passes, while one holding C stops the run. A name that was unbound at
                    // opening may hold nothing but B.
                    if (context.schemaVersion < 2 && words.size() == 4 && words[1] == "add") {
                        const auto loaded = WorkspaceCenterSummary::load(root, std::nullopt, nullptr,
                                                                         platform::paths::homeDirectory());
                        std::optional<std::string> original;
                        for (const auto& binding : context.existingBindings) {
                            if (binding.name == words[2]) {
                                original = binding.reference;
                                break;
                            }
                        }
                        for (const auto& binding : loaded
                                                       ? loaded->first.envBindings
                                                       : std::vector<WorkspaceCenterSummary::EnvBinding>{}) {
                            if (binding.name == words[2] && binding.reference != words[3] &&
                                binding.reference != original) {
                                throw Failure(Failure::Kind::sourceChanged);
                            }
                        }
                    }
                    return bsd::toolOutput(root, words);
                },
            };
        },
        onMain,
        [](const std::exception_ptr& failure) {
            return failureTextForPerson(failure, "Check the project folder and the vault, then try again.",
                                        bindingLog(), "A secret binding's copy or tag change");
        },
    };
}

// Runs twice when copies are needed: first with the caller's flag, where beginApply can ask for a
// confirmation, then with true once the person has agreed.
void AppWorkspaceEnvBindings::apply(bool confirmed) {
    if (!state_) {
        return;
    }
    const auto rows = state_->beginApply(index_.get(), confirmed);
    if (state_->isConfirmingCopy) {
        // Cleared before the box opens, so a cancelled box leaves no confirmation pending in the
        // state.
        state_->isConfirmingCopy = false;
        const auto message = state_->copyConfirmationMessage(index_.get());
        if (sheet_) {
            sheet_->render();
        }
        QMessageBox box(QMessageBox::Question, "Create workspace copies?", QString::fromStdString(message),
                        QMessageBox::NoButton, sheet_);
        // The item names are the vault's: never markup.
        box.setTextFormat(Qt::PlainText);
        auto* copy = box.addButton("Copy and bind", QMessageBox::AcceptRole);
        box.addButton("Cancel", QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == copy) {
            // The box ran its own event loop, in which the state may have gone; the second call
            // tests state_ again.
            apply(true);
        }
        return;
    }
    if (sheet_) {
        sheet_->render();
    }
    // Without rows there is nothing to run. The sheet was drawn first, so what beginApply left in
    // the state still shows.
    if (!rows) {
        return;
    }
    // The sheet stays drawn while the tool runs; a sheet closed or
    // reopened meanwhile drops the answer.
    const auto self = shared_from_this();
    dependencies_.executor.runOnPool(
        [self, batch = state_->id, rows = *rows, dependencies = runDependencies(state_->root)] {
            return WorkspaceEnvBindingApply::run([self] { return self->state(); }, batch, rows, dependencies);
        },
        [self](std::future<std::optional<WorkspaceEnvBindingApply::Outcome>> done) {
            std::optional<WorkspaceEnvBindingApply::Outcome> outcome;
            try {
                outcome = done.get();
            } catch (...) {
                const auto text = failureTextForPerson(
                    std::current_exception(), "Check the project folder and the vault, then try again.",
                    bindingLog(), "Adding secret bindings");
                // A run that threw becomes a stopped outcome only while the state is still
                // applying. Otherwise the outcome stays empty and finishApply does nothing.
                if (self->state_ && self->state_->isApplying) {
                    outcome = WorkspaceEnvBindingApply::stop(self->state(),
                                                             "Could not add secret binding. " + text, {}, {});
                }
            }
            self->finishApply(std::move(outcome));
        });
}

void AppWorkspaceEnvBindings::finishApply(std::optional<WorkspaceEnvBindingApply::Outcome> outcome) {
    if (!outcome) {
        return;
    }
    if (outcome->closeSheet) {
        // Cleared before accept, so callbacks made while the dialog closes already see no state.
        state_.reset();
        if (sheet_) {
            sheet_->accept();
        }
    } else if (sheet_) {
        sheet_->render();
    }
    // Told even when the sheet has gone, as the status and the refresh concern the caller's screen
    // and not the sheet.
    if (dependencies_.report) {
        dependencies_.report(outcome->statusMessage, outcome->refreshWorkspaces);
    }
}

} // namespace quorvel
