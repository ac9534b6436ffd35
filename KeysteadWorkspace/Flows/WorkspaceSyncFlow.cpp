/*
 * Takes the sync wizard from opening through the plan run to the apply run, without starting the
 * command itself: it hands out arguments and takes in outcomes. opened or prepareRefresh comes
 * before a plan run and planCompleted after it; startApply, prepareApply and applyCompleted follow
 * in that order around the apply run. What must happen outside the wizard, such as status texts,
 * refreshes and closing, is returned as Effects. Each run carries a copy of the wizard's state,
 * and its id tells whether the wizard now open is still the one that asked.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSyncFlow.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel::WorkspaceSyncFlow {

namespace {

constexpr std::string_view reviewFailedStatus = "Workspace vault sync review failed.";
constexpr std::string_view noActionableText =
    "Select at least one workspace row before applying sync. Choose a non-skip action for selected rows.";
constexpr std::string_view unavailableCreateText =
    "Choose an available action before applying sync. Create is only available for password or API key rows.";

// Leaves the wizard as it is and asks the caller, through the flags, to close the wizards and
// refresh.
Effects missingWorkspace() {
    Effects effects;
    effects.closeAllWizards = true;
    effects.statusMessage = std::string(missingWorkspaceStatus);
    effects.refreshWithVaultInputs = true;
    return effects;
}

// A folder of nothing but whitespace counts as none.
bool folderIsSet(const std::optional<std::string>& folder) {
    return folder && !platform::text::trimWhitespace(*folder).empty();
}

// The common start of both command lines, so that plan and apply name the same folder: "sync",
// then "--folder" and its value when one is set. Without the option, the folder is left to the
// command.
std::vector<std::string> withFolder(const WorkspaceSyncWizardState& state) {
    std::vector<std::string> arguments{"sync"};
    if (folderIsSet(state.quorvelFolder)) {
        arguments.insert(arguments.end(), {"--folder", *state.quorvelFolder});
    }
    return arguments;
}

bool isTrimmedEmpty(const platform::SecretBytes& value) {
    const std::string_view text = value.view();
    // Reads the secret through a view, so no further copy of it is made just for the test. An
    // empty value counts as blank too.
    return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

platform::SecretBytes trimmed(const platform::SecretBytes& value) {
    std::string_view text = value.view();
    // The same four characters as in isTrimmedEmpty. The two sets must stay alike, or a value
    // could pass that test and still be trimmed to nothing here.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    // Only the view was narrowed until now, so the secret is copied once, straight into its new
    // holder. A value of two spaces, "a b" and a line break becomes "a b", with the inner space
    // kept.
    return platform::SecretBytes(text);
}

// The whole folder the workspace keeps, as the plan names it.
std::string workspaceFolder(const WorkspaceSyncWizardState& request, const WorkspaceSyncPlanPayload& plan) {
    return folderIsSet(request.quorvelFolder) ? *request.quorvelFolder : plan.workspace.quorvelFolder;
}

// A failure of no shown type before the tool ran: the vault writes or the
// selection's file, the app's own work.
constexpr std::string_view savedSelectionFailure = "Quorvel could not prepare the selected changes.";

} // namespace

std::vector<std::string> planArguments(const WorkspaceSyncWizardState& state) {
    auto arguments = withFolder(state);
    arguments.emplace_back("--plan-json");
    return arguments;
}

std::vector<std::string> applyArguments(const WorkspaceSyncWizardState& state,
                                        const std::filesystem::path& selection) {
    auto arguments = withFolder(state);
    arguments.insert(arguments.end(), {"--apply-json", selection.string()});
    return arguments;
}

WorkspaceSyncWizardState opened(const std::filesystem::path& root, std::optional<std::string> quorvelFolder) {
    WorkspaceSyncWizardState state;
    state.id = platform::Uuid::random();
    // Resolves "." and ".." by text alone, without touching the disk: "/work/./app/../site"
    // becomes "/work/site". applyCompleted normalizes the same way for the card's key.
    state.root = root.lexically_normal();
    state.quorvelFolder = std::move(quorvelFolder);
    // The wizard opens waiting for its plan, and startApply refuses until planCompleted has
    // cleared this flag.
    state.isLoading = true;
    return state;
}

bool prepareRefresh(Wizard& wizard) {
    if (!wizard) {
        return false;
    }
    // The old plan stays in place during the new run, but it can't be applied while this flag is
    // set.
    wizard->isLoading = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    return true;
}

Effects planCompleted(Wizard& wizard, const WorkspaceSyncWizardState& request,
                      const WorkspaceCommandOutcome& outcome) {
    Effects effects;
    // A result for a wizard that was closed or replaced in the meantime is dropped without any
    // effect.
    if (!wizard || wizard->id != request.id) {
        return effects;
    }
    if (!outcome.succeeded()) {
        if (reportsMissingWorkspace(outcome)) {
            return missingWorkspace();
        }
        wizard->isLoading = false;
        // After a failed run no earlier plan is left to apply; the message takes its place.
        wizard->plan.reset();
        wizard->errorMessage = workspaceCommandFailureMessage("Workspace vault sync review failed", outcome,
                                                              planArguments(request));
        effects.statusMessage = std::string(reviewFailedStatus);
        return effects;
    }
    try {
        wizard->plan = WorkspaceSyncPlanPayload::decode(*outcome.output).applyingDefaultActions();
    } catch (...) {
        wizard->isLoading = false;
        wizard->errorMessage = workspacePayloadReadFailureMessage(
            "Could not read workspace sync review",
            workspaceFailureText(std::current_exception(), "the CLI's output is not a workspace sync review",
                                 "Reading the workspace sync review"),
            planArguments(request));
        // The output that could not be read is kept beside the message, so that it can still be
        // shown.
        wizard->resultOutput = *outcome.output;
        effects.statusMessage = std::string(reviewFailedStatus);
        return effects;
    }
    wizard->isLoading = false;
    wizard->errorMessage.reset();
    effects.statusMessage = "Workspace vault sync review ready.";
    return effects;
}

std::optional<WorkspaceSyncWizardState> startApply(Wizard& wizard) {
    // Refuses silently while a run is under way, which also makes a second click harmless. The two
    // checks further down leave a message instead, because the user can do something about those.
    if (!wizard || !wizard->plan || wizard->isLoading || wizard->isApplying) {
        return std::nullopt;
    }
    if (wizard->plan->hasNoActionableSelection()) {
        wizard->errorMessage = std::string(noActionableText);
        return std::nullopt;
    }
    if (wizard->plan->hasUnavailableCreateSelection()) {
        wizard->errorMessage = std::string(unavailableCreateText);
        return std::nullopt;
    }
    // Set before the copy is returned, so the snapshot also says that it is applying. prepareApply
    // reads the plan of that snapshot without a test and relies on the check above.
    wizard->isApplying = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    return *wizard;
}

std::optional<ApplyRun> prepareApply(Wizard& wizard, const WorkspaceSyncWizardState& request,
                                     const Inputs& inputs, const Vault& vault, Effects& effects) {
    using Kind = WorkspaceSyncApplyError::Kind;
    // Worked on as a copy: its rows are switched off as the vault takes them over, and what
    // remains becomes the selection for the command.
    WorkspaceSyncPlanPayload plan = *request.plan;
    const std::string folder = workspaceFolder(request, plan);
    // The common end of a failure before the command runs. Clearing isApplying lets the user
    // correct the input and try again. If another wizard is open by now, or none, neither it nor
    // the effects are touched.
    const auto notStarted = [&](std::string description) -> std::optional<ApplyRun> {
        if (!wizard || wizard->id != request.id) {
            return std::nullopt;
        }
        wizard->isApplying = false;
        wizard->errorMessage = workspaceCommandStartFailureMessage("Workspace vault sync could not start",
                                                                   description, planArguments(request));
        effects.statusMessage = "Workspace vault sync failed. See details for next steps.";
        return std::nullopt;
    };
    // Rows the vault took, marked off in the open wizard whatever follows.
    const auto markHandled = [&](const std::string& id) {
        // Looks the row up by id, because the loop below runs over a separate copy of the plan and
        // its rows are other objects.
        if (wizard && wizard->id == request.id && wizard->plan) {
            if (const auto row = std::ranges::find(wizard->plan->rows, id, &WorkspaceSyncRowPayload::id);
                row != wizard->plan->rows.end()) {
                row->selected = false;
                row->action = WorkspaceSyncAction::skip;
            }
        }
    };
    try {
        // The bundle is imported once, no matter how many rows ask for it, so this is settled
        // before the rows are gone through. A missing bundle or an empty password stops everything
        // before the vault is written to.
        const bool imports = std::ranges::any_of(plan.rows, [](const auto& row) {
            return row.selected && row.action == WorkspaceSyncAction::importEncrypted;
        });
        if (imports) {
            if (!inputs.encryptedBundle) {
                throw SyncApplyFailure({Kind::missingEncryptedBundle, {}});
            }
            if (inputs.bundlePassword.empty()) {
                throw SyncApplyFailure({Kind::missingEncryptedPassword, {}});
            }
            vault.importBundle(*inputs.encryptedBundle, inputs.bundlePassword, folder);
        }
        for (WorkspaceSyncRowPayload& row : plan.rows) {
            if (!row.selected) {
                continue;
            }
            if (row.action == WorkspaceSyncAction::importEncrypted) {
                // The app has done this step itself, so the row must not reach the command as
                // well. With an import, a create and a repair selected, only the repair is still
                // selected after the loop.
                row.selected = false;
                row.action = WorkspaceSyncAction::skip;
                markHandled(row.id);
            } else if (row.action == WorkspaceSyncAction::create) {
                const auto typed = inputs.secretValues.find(row.id);
                // A missing entry and a blank one are the same failure, reported with the
                // variable's name and not with what was typed.
                if (typed == inputs.secretValues.end() || isTrimmedEmpty(typed->second)) {
                    throw SyncApplyFailure({Kind::missingSecretValue, row.envName});
                }
                // The plan names the item's folder: a new item goes only
                // into the workspace's own folder tree.
                if (!row.allowsCreate() || !folderPathIsWithin(row.folderPath, folder)) {
                    throw SyncApplyFailure({Kind::unsupportedInlineCreate, row.itemType});
                }
                vault.createItem(row, trimmed(typed->second));
                // Switched off and marked right after the item is created. If a later row fails,
                // the items made so far stay in the vault, and a new attempt would create this one
                // again if the open wizard still had it selected.
                row.selected = false;
                row.action = WorkspaceSyncAction::skip;
                markHandled(row.id);
            }
        }
        // Written after the loop, so that it holds the rows as the vault work left them. Shared
        // ownership keeps the file with the run, as the command needs it by path until it is done.
        auto file = std::make_shared<WorkspaceSelectionFile>(WorkspaceSelectionFile::write(
            WorkspaceSelectionFile::syncPrefix, WorkspaceSyncSelectionPayload(plan).toJson()));
        // Has to be built before the next line moves the file pointer away.
        auto arguments = applyArguments(request, file->path());
        return ApplyRun{std::move(arguments), std::move(file), request};
    } catch (const SyncApplyFailure& failure) {
        return notStarted(failure.error.description());
    } catch (...) {
        // Failures without a text of their own for the user get the general sentence, for example
        // when the selection file can't be written.
        return notStarted(workspaceFailureText(std::current_exception(), savedSelectionFailure,
                                               "Preparing the workspace vault sync"));
    }
}

Effects applyCompleted(Wizard& wizard, ApplyRun run, const WorkspaceCommandOutcome& outcome) {
    Effects effects;
    // Comes before the check of the wizard, so the selection file is removed even when the wizard
    // was closed during the run, and after a failure just as after a success.
    if (run.selection) {
        run.selection->remove();
    }
    if (!wizard || wizard->id != run.request.id) {
        return effects;
    }
    wizard->isApplying = false;
    if (!outcome.succeeded()) {
        if (reportsMissingWorkspace(outcome)) {
            return missingWorkspace();
        }
        // The wizard stays open with its plan, so the user can read the message and apply again.
        wizard->errorMessage = workspaceCommandFailureMessage("Workspace vault sync failed", outcome,
                                                              planArguments(run.request));
        effects.statusMessage = "Workspace vault sync failed.";
        return effects;
    }
    // Success closes the wizard. What follows reads the root from the run's own copy of the
    // request, since the wizard's state is gone.
    wizard.reset();
    effects.clearInputs = true;
    effects.statusMessage = "Workspace vault sync applied.";
    effects.cardStatus = {run.request.root.lexically_normal().string(),
                          WorkspaceCardStatus{"Workspace vault sync applied.", false, std::nullopt}};
    effects.refreshWithVaultInputs = true;
    return effects;
}

// The pointers lead into the given plan, so it must outlive them and its rows must not be changed
// meanwhile. They keep the order of the plan.
std::vector<const WorkspaceSyncRowPayload*> rowsWithStatus(const WorkspaceSyncPlanPayload& plan,
                                                           WorkspaceSyncStatus status) {
    std::vector<const WorkspaceSyncRowPayload*> rows;
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.status == status) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// No text means that the action has nothing to explain or fill in.
std::optional<std::string> actionEditorText(const WorkspaceSyncRowPayload& row) {
    switch (row.action) {
    case WorkspaceSyncAction::repairConfig:
        return row.repairDescription();
    case WorkspaceSyncAction::importEncrypted:
        return "Import a replacement secret. Quorvel will keep the existing workspace reference.";
    case WorkspaceSyncAction::create: {
        if (!row.allowsCreate()) {
            return "Import encrypted bundle or choose an existing vault item for this item type.";
        }
        std::string text = "Create a replacement secret";
        // An absent list and an empty one are treated alike: the sentence then names no
        // environment. With "dev" and "prod" it begins "Create a replacement secret for dev,
        // prod."
        if (row.sourceEnvironments && !row.sourceEnvironments->empty()) {
            std::string joined;
            for (const auto& environment : *row.sourceEnvironments) {
                joined += (joined.empty() ? "" : ", ") + environment;
            }
            text += " for " + joined;
        }
        return text + ". " + "Quorvel will keep the existing workspace reference.";
    }
    default:
        break;
    }
    return std::nullopt;
}

} // namespace quorvel::WorkspaceSyncFlow
