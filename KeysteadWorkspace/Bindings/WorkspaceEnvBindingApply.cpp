#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <memory>

namespace quorvel::WorkspaceEnvBindingApply {

namespace {

std::string errorText(const std::exception_ptr& error, const Dependencies& dependencies) {
    if (dependencies.failureText) {
        return dependencies.failureText(error);
    }
    try {
        std::rethrow_exception(error);
    } catch (const platform::LocalizedError& typed) {
        return typed.localizedDescription();
    } catch (...) {
        return "Try again.";
    }
}

std::string addedPart(std::size_t count) {
    return count == 1 ? std::string("Added 1 secret binding")
                      : "Added " + std::to_string(count) + " secret bindings";
}

std::string updatedPart(std::size_t count) {
    return count == 1 ? std::string("updated 1 secret binding")
                      : "updated " + std::to_string(count) + " secret bindings";
}

} // namespace

std::vector<std::string> addArguments(const Row& row) {
    return {"workspace", "env", "add", row.envName,
            WorkspaceEnvBindingPicker::referenceText(row.candidate.itemType, row.candidate.id)};
}

std::vector<std::string> removeArguments(const WorkspaceCenterSummary::EnvBinding& binding) {
    return {"workspace", "env", "remove", binding.name, binding.reference};
}

std::string summary(const std::vector<std::string>& added, const std::vector<std::string>& updated) {
    if (added.empty() && updated.empty()) {
        return "Updated secret bindings.";
    }
    if (updated.empty()) {
        return addedPart(added.size()) + ".";
    }
    if (added.empty()) {
        // The updated part with a capital letter.
        return "Updated " + updatedPart(updated.size()).substr(std::string_view("updated ").size()) + ".";
    }
    return addedPart(added.size()) + " and " + updatedPart(updated.size()) + ".";
}

Outcome stop(WorkspaceEnvBindingWizardState* sheet, const std::string& message,
             const std::vector<std::string>& added, const std::vector<std::string>& updated) {
    if (sheet && !sheet->copyOperations.empty()) {
        sheet->isApplying = false;
        sheet->errorMessage = message;
        return {false, true, "Workspace changes need attention. " + message};
    }
    if (!added.empty() || !updated.empty()) {
        std::string done = summary(added, updated);
        done.pop_back();
        return {true, true, done + ", then stopped. " + message};
    }
    if (sheet) {
        sheet->isApplying = false;
        sheet->errorMessage = message;
    }
    return {false, false, "Could not add secret binding."};
}

std::optional<Outcome> run(const std::function<WorkspaceEnvBindingWizardState*()>& openSheet,
                           platform::Uuid batchID, const std::vector<Row>& rows,
                           const Dependencies& dependencies) {
    std::vector<std::string> added;
    std::vector<std::string> updated;
    // The sheet is the main thread's: every look at it goes there.
    const auto onMain = [&](const std::function<void()>& work) {
        if (dependencies.onMain) {
            dependencies.onMain(work);
        } else {
            work();
        }
    };
    const auto sheetOfThisBatch = [&]() -> WorkspaceEnvBindingWizardState* {
        WorkspaceEnvBindingWizardState* sheet = openSheet();
        return sheet && sheet->id == batchID ? sheet : nullptr;
    };
    const auto isOpen = [&] {
        bool open = false;
        onMain([&] { open = sheetOfThisBatch() != nullptr; });
        return open;
    };
    // None when the sheet closed meanwhile.
    const auto stopped = [&](const std::string& message) -> std::optional<Outcome> {
        std::optional<Outcome> outcome;
        onMain([&] {
            if (auto* sheet = sheetOfThisBatch()) {
                outcome = stop(sheet, message, added, updated);
            }
        });
        return outcome;
    };
    for (const Row& row : rows) {
        bool open = false;
        std::shared_ptr<WorkspaceEnvBindingCopyOperation> running;
        onMain([&] {
            WorkspaceEnvBindingWizardState* sheet = sheetOfThisBatch();
            if (!sheet) {
                return;
            }
            open = true;
            if (WorkspaceEnvBindingWizardState::needsCopy(row)) {
                auto& operation = sheet->copyOperations[row.candidate.id];
                if (!operation) {
                    // Stored before it runs, so that a retry resumes this one.
                    operation = std::make_shared<WorkspaceEnvBindingCopyOperation>(
                        row, sheet->context.workspaceFolder,
                        WorkspaceEnvBindingPicker::existingBinding(row.candidate,
                                                                   sheet->context.existingBindings),
                        sheet->context.schemaVersion);
                }
                running = operation;
            }
        });
        if (!open) {
            return std::nullopt;
        }
        if (running) {
            try {
                running->run(dependencies.copyDependencies());
            } catch (...) {
                return stopped("Could not finish copying and binding " + row.envName + ". " +
                               errorText(std::current_exception(), dependencies));
            }
            (row.isAlreadyBound ? updated : added).push_back(row.envName);
            continue;
        }
        if (row.isAlreadyBound) {
            try {
                dependencies.updateEnvironmentTags(row);
            } catch (...) {
                return stopped("Could not update the environment tag for " + row.envName + ". " +
                               errorText(std::current_exception(), dependencies));
            }
            updated.push_back(row.envName);
            continue;
        }
        const auto arguments = addArguments(row);
        const WorkspaceCommandOutcome outcome = dependencies.runTool(arguments);
        if (!isOpen()) {
            return std::nullopt;
        }
        if (!outcome.succeeded()) {
            return stopped(workspaceCommandFailureMessage("Could not add " + row.envName, outcome,
                                                          {arguments.begin() + 1, arguments.end()}));
        }
        if (!WorkspaceEnvBindingPicker::outputConfirms(*outcome.output,
                                                       "Added workspace env binding " + row.envName + ".")) {
            return stopped("Could not add " + row.envName + ". The CLI did not confirm the binding.");
        }
        added.push_back(row.envName);
        try {
            dependencies.updateEnvironmentTags(row);
        } catch (...) {
            return stopped("Could not update the environment tag for " + row.envName + ". " +
                           errorText(std::current_exception(), dependencies) +
                           " The binding was added; fix its tag in Vault.");
        }
    }
    if (!isOpen()) {
        return std::nullopt;
    }
    return Outcome{true, true, summary(added, updated)};
}

void updateEnvironmentTags(const Row& row, const std::optional<std::string>& workspaceFolder,
                           const TagStore& store) {
    using Failure = WorkspaceEnvBindingCopyOperation::Failure;
    if (VaultEnvironmentTags::areEquivalent(row.environments, row.candidate.environments)) {
        return;
    }
    if (row.isOutsideWorkspaceFolder) {
        throw Failure(Failure::Kind::sourceChanged);
    }
    const auto folder = store.reloadedFolder(row);
    if (!workspaceFolder || !folder || !folderPathIsWithin(*folder, *workspaceFolder)) {
        throw Failure(Failure::Kind::sourceChanged);
    }
    store.replaceTags(row.candidate.id, row.environments);
}

std::optional<WorkspaceVaultReferenceIndex::Candidate>
referenceCandidate(std::string_view reference, const WorkspaceVaultReferenceIndex* index) {
    const auto parsed = WorkspaceQuorvelReference::parse(reference);
    if (!parsed || !index) {
        return std::nullopt;
    }
    auto candidates = index->candidates(*parsed);
    if (candidates.empty()) {
        return std::nullopt;
    }
    return std::move(candidates.front());
}

std::string removalMessage(const WorkspaceCenterSummary::EnvBinding& binding,
                           const WorkspaceVaultReferenceIndex* index) {
    const auto item = referenceCandidate(binding.reference, index);
    if (binding.missingQuorvelReferenceCount > 0 || !item) {
        return "Remove " + binding.name + ". The vault item for this binding is missing.";
    }
    return "Remove " + binding.name + " bound to " + item->name + " for " +
           environmentSelectionLabel(item->environments) +
           " from this workspace. The vault item stays in place.";
}

RemovalResult finishRemoval(const WorkspaceCommandOutcome& outcome,
                            const WorkspaceCenterSummary::EnvBinding& binding) {
    if (!outcome.succeeded()) {
        return {workspaceCommandFailureMessage("Could not remove " + binding.name, outcome,
                                               {"env", "remove", binding.name}),
                true, false};
    }
    // A binding already gone from the project file is what the person asked for.
    if (WorkspaceEnvBindingPicker::outputConfirms(*outcome.output,
                                                  "Removed workspace env binding " + binding.name + ".") ||
        outcome.output->find("No workspace env binding " + binding.name + " matches that reference.") !=
            std::string::npos) {
        return {"Removed " + binding.name + ".", false, true};
    }
    return {"Could not remove " + binding.name + ".", true, false};
}

} // namespace quorvel::WorkspaceEnvBindingApply
