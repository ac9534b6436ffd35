/*
 * Steps the setup wizard from first preview to applied workspace, changing only the wizard state
 * it is handed and returning what the surrounding center should do. A wizard opens in its loading
 * state, previewCompleted turns the tool's JSON into a plan, startApply writes the selection file
 * and snapshots wizard and plan into an ApplyRun, and applyCompleted consumes that run. Both
 * completion steps drop a result whose wizard id is no longer the open one, so a run may outlive
 * its sheet. The remaining functions derive titles, counts and summary lines from the plan without
 * changing it.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel::WorkspaceSetupFlow {

namespace {

// applyCompleted looks for this text in the tool's output to tell a finished apply from one that
// leaves work to the user. It has to match the tool's wording exactly, or the manual steps would
// be dropped and the wizard closed as if all were done.
constexpr std::string_view manualStepsMarker = "Manual steps:";

// Also starts the status and error texts, so a failed update reads "Apply update failed."
std::string applyTitle(WorkspaceSetupWizardMode mode) {
    return mode == WorkspaceSetupWizardMode::update ? "Apply update" : "Apply setup";
}

// The tool's name for the preferred agent, or none when no --agent option should be passed. No
// stored preference, or one that fromRawValue gives nothing for, counts as claudeCode.
std::optional<std::string> agentWord(const std::optional<std::string>& stored) {
    using Tool = WorkspaceAgenticToolPreference;
    const auto tool = stored ? WorkspaceAgenticTools::fromRawValue(*stored) : std::nullopt;
    switch (tool.value_or(Tool::claudeCode)) {
    case Tool::codex:
        return "codex";
    case Tool::cursor:
        return "cursor";
    case Tool::devin:
        return "devin";
    // Two preferences share one command-line word, so the choice between them does not reach the
    // tool.
    case Tool::antigravity:
    case Tool::agy:
        return "antigravity";
    // The only preference without a word; setupPlanArguments then leaves --agent out altogether.
    case Tool::vsCode:
        return std::nullopt;
    case Tool::claudeCode:
        break;
    }
    return "claude-code";
}

// Gives an absent folder, or one that normalization yields nothing for, the same value "", so that
// isSetupPreviewStale can compare two folders as plain strings.
std::string cleaned(const std::optional<std::string>& folder) {
    return normalizedWorkspaceFolderPath(folder).value_or("");
}

// The project root the plan names, else the wizard's own.
std::filesystem::path projectRoot(const WorkspaceSetupPlanPayload& plan,
                                  const WorkspaceSetupWizardState& request) {
    const std::filesystem::path root =
        plan.workspace.root.empty() ? request.root : std::filesystem::path(plan.workspace.root);
    // Purely textual: "/work/./app" becomes "/work/app" without touching the disk, and symbolic
    // links stay as they are. That is why previewCompleted canonicalizes both roots before it
    // compares them.
    return root.lexically_normal();
}

// The selection's file is the app's only own work before the tool runs.
constexpr std::string_view savedSelectionFailure = "Quorvel could not save the selection for the CLI.";

} // namespace

// Serves both to run the preview and to name the command in failure messages, so it depends on
// nothing but its inputs. A first setup with folder "team/app" and the codex preference gives init
// --plan-json --local-preview --folder team/app --agent codex.
std::vector<std::string> setupPlanArguments(const WorkspaceSetupWizardState& state,
                                            const std::optional<std::string>& preferredAgenticTool) {
    const bool update = state.mode == WorkspaceSetupWizardMode::update;
    std::vector<std::string> arguments{update ? "update" : "init", "--plan-json", "--local-preview"};
    if (state.includesAllValues) {
        arguments.emplace_back("--all-values");
    }
    // Folder and agent are passed for a first setup only; an update ends its argument list here,
    // even when the state holds a folder.
    if (update) {
        return arguments;
    }
    // Trimming only decides whether the folder is blank; the value goes to the tool as it was
    // entered.
    if (state.quorvelFolder && !platform::text::trimWhitespace(*state.quorvelFolder).empty()) {
        arguments.emplace_back("--folder");
        arguments.push_back(*state.quorvelFolder);
    }
    if (const auto word = agentWord(preferredAgenticTool)) {
        arguments.emplace_back("--agent");
        arguments.push_back(*word);
    }
    return arguments;
}

// Resets each choice to the plan's own defaults, overwriting whatever was selected before.
// previewCompleted therefore calls it on the freshly decoded plan, before the user can edit
// anything.
void applyDefaultSelections(WorkspaceSetupPlanPayload& plan) {
    for (auto& file : plan.envFiles) {
        file.selected = file.selectedByDefault;
        for (auto& secret : file.reviewItems) {
            secret.selected = secret.selectedByDefault;
            // A conflict wins over the default: a secret with hasConflict set and
            // selectedByDefault false still ends up selected with the update action. Without a
            // conflict, an unselected secret becomes skip, and a selected one keeps the action the
            // plan came with.
            if (secret.hasConflict) {
                secret.selected = true;
                secret.action = WorkspaceSetupSecretAction::update;
            } else if (!secret.selectedByDefault) {
                secret.action = WorkspaceSetupSecretAction::skip;
            }
        }
    }
    for (auto& rule : plan.agentRules) {
        rule.selected = rule.selectedByDefault;
    }
}

// The random id ties later results to this wizard: opening the same root again makes a new id, so
// results requested by the earlier wizard are ignored. isLoading starts true because the caller is
// expected to run the first preview at once, and it keeps canApply false until then.
WorkspaceSetupWizardState opened(const std::filesystem::path& root, WorkspaceSetupWizardMode mode) {
    WorkspaceSetupWizardState state;
    state.id = platform::Uuid::random();
    state.root = root.lexically_normal();
    state.mode = mode;
    state.isLoading = true;
    return state;
}

// The converted folder goes into the first preview as --folder. The conversion itself is kept on
// the state so that closed can offer to undo it if setup is never applied.
WorkspaceSetupWizardState openedAfterConversion(const std::filesystem::path& root,
                                                const WorkspaceConversionRevert& converted) {
    WorkspaceSetupWizardState state = opened(root, WorkspaceSetupWizardMode::initWorkspace);
    state.quorvelFolder = converted.folder;
    state.convertedWorkspace = converted;
    return state;
}

// Closing an already closed wizard gives empty effects. Otherwise the outcome depends on how far
// setup got: an applied or unconverted wizard leaves nothing to do, and a conversion that was not
// applied leads either to a status message or to an offer to revert.
CloseEffects closed(Wizard& wizard) {
    CloseEffects effects;
    if (!wizard) {
        return effects;
    }
    // The state is moved out before the reset, since the reset destroys the wizard's own copy and
    // the checks below still need it.
    const WorkspaceSetupWizardState state = std::move(*wizard);
    wizard.reset();
    if (state.didApply || !state.convertedWorkspace) {
        return effects;
    }
    std::error_code error;
    if (std::filesystem::exists(workspaceConfigPath(state.root), error)) {
        effects.statusMessage = "Setup was partly applied, so the secrets stay in " +
                                state.convertedWorkspace->folder + ". Open Setup to finish.";
        effects.refreshWithVaultInputs = true;
    } else {
        effects.conversionRevert = state.convertedWorkspace;
    }
    return effects;
}

// Puts the wizard back into loading but keeps its id, so that previewCompleted accepts the new
// result. The file filter and selected row ids are cleared because they refer to rows of the old
// plan, which the next one may not contain. The old plan stays until then, though canApply refuses
// it while loading.
bool prepareRefresh(Wizard& wizard) {
    if (!wizard) {
        return false;
    }
    wizard->isLoading = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    wizard->secretFileFilter.reset();
    wizard->selectedSecretRowIDs.clear();
    return true;
}

// The relative path comes from the tool's output, so it is checked before anything is read. The
// read is given a limit of 1 << 20, that is 1,048,576 bytes, and text that is not valid UTF-8
// counts as unreadable.
std::optional<std::string> readEnvFileInRoot(const std::filesystem::path& root,
                                             const std::string& relativePath) {
    if (!WorkspaceConfigFile::isUsableManagedEnvFile(relativePath)) {
        return std::nullopt;
    }
    std::error_code error;
    auto text = readProjectFile(root, root / relativePath, std::size_t{1} << 20, error);
    if (!text || !platform::text::isValidUTF8(*text)) {
        return std::nullopt;
    }
    return text;
}

// Handles one finished preview run. Arguments for the messages are rebuilt from the request, not
// from the open wizard, whose folder may have been edited since the run began. The new plan stays
// in a local variable until it has passed every check, so a refused one never reaches the wizard.
CenterEffects previewCompleted(Wizard& wizard, const WorkspaceSetupWizardState& request,
                               const WorkspaceCommandOutcome& outcome,
                               const WorkspaceVaultReferenceIndex* index,
                               const std::optional<std::string>& preferredAgenticTool,
                               const EnvFileReader& read) {
    CenterEffects effects;
    // The wizard was closed, or closed and reopened, while the tool ran; the result belongs to
    // nobody now.
    if (!wizard || wizard->id != request.id) {
        return effects;
    }
    const auto command = setupPlanArguments(request, preferredAgenticTool);
    if (!outcome.succeeded()) {
        wizard->isLoading = false;
        wizard->plan.reset();
        // Asked before the general failure text is built: with the workspace setup gone, a message
        // inside this wizard would be of no use, so every wizard closes and the center reloads.
        if (reportsMissingWorkspace(outcome)) {
            effects.closeAllWizards = true;
            effects.statusMessage = std::string(missingWorkspaceStatus);
            effects.refresh = CenterEffects::Refresh::withVaultInputs;
            return effects;
        }
        wizard->errorMessage = workspaceCommandFailureMessage("Workspace preview failed", outcome, command);
        effects.statusMessage = "Workspace preview failed.";
        return effects;
    }
    WorkspaceSetupPlanPayload plan;
    // Decoding throws on output it cannot read. The raw output is then kept in resultOutput, so
    // the user can see what the tool really printed.
    try {
        plan = WorkspaceSetupPlanPayload::decode(*outcome.output);
    } catch (...) {
        wizard->isLoading = false;
        wizard->errorMessage = workspacePayloadReadFailureMessage(
            "Could not read workspace preview",
            workspaceFailureText(std::current_exception(), "the CLI's output is not a workspace preview",
                                 "Reading the workspace preview"),
            command);
        wizard->resultOutput = *outcome.output;
        effects.statusMessage = "Workspace preview failed.";
        return effects;
    }
    applyDefaultSelections(plan);
    // Files are read from the wizard's own root: a plan naming another
    // root is refused, never followed.
    std::error_code error;
    // Canonical paths are compared so that two spellings of one folder, such as one through a
    // symbolic link, count as the same root.
    const auto own = std::filesystem::weakly_canonical(request.root, error);
    const auto named = std::filesystem::weakly_canonical(projectRoot(plan, request), error);
    if (own != named) {
        wizard->isLoading = false;
        wizard->errorMessage = workspacePayloadReadFailureMessage(
            "Could not read workspace preview", "the preview is of another folder", command);
        effects.statusMessage = "Workspace preview failed.";
        return effects;
    }
    std::map<std::string, std::string> contents;
    for (const auto& file : plan.envFiles) {
        // A file that cannot be read is left out of the map and does not fail the preview. The map
        // later goes to the conflict check in canApply.
        if (auto text = read(request.root, file.relativePath)) {
            contents.emplace(file.relativePath, std::move(*text));
        }
    }
    wizard->envFileContents = std::move(contents);
    plan.reconcileActions(index, nullptr);
    // Takes over the folder the tool settled on, so the wizard's folder and the plan's agree and a
    // new preview does not start out stale.
    wizard->quorvelFolder = plan.workspace.quorvelFolder;
    wizard->plan = std::move(plan);
    wizard->isLoading = false;
    wizard->errorMessage.reset();
    effects.statusMessage =
        std::string(request.mode == WorkspaceSetupWizardMode::update ? "Workspace update preview"
                                                                     : "Workspace setup preview") +
        " ready.";
    return effects;
}

// True when the folder was edited after the preview was made, so the plan describes another folder
// than the one shown. With "team/app" planned, typing "team/web" makes it stale and typing the old
// value back clears it. An update never counts as stale, and an unset wizard folder falls back to
// the planned one.
bool isSetupPreviewStale(const Wizard& wizard) {
    if (!wizard || !wizard->plan || wizard->plan->mode == WorkspaceSetupWizardMode::update) {
        return false;
    }
    const auto& planned = wizard->plan->workspace.quorvelFolder;
    return cleaned(wizard->quorvelFolder ? wizard->quorvelFolder : planned) != cleaned(planned);
}

// The order of the tests matters: wizard and plan are checked first, as the later ones dereference
// them. Environment conflicts are worked out afresh on each call, so resolving the last one is
// enough to allow applying.
bool canApply(const Wizard& wizard, const WorkspaceVaultReferenceIndex* index) {
    return wizard && wizard->plan && !wizard->isLoading && !wizard->isApplying &&
           !isSetupPreviewStale(wizard) &&
           wizard->plan->environmentConflicts(wizard->envFileContents, index).empty();
}

// Leaves the wizard in isApplying when it gives a run; the caller must then hand that run to
// applyCompleted, which clears the flag and removes the selection file. When canApply refuses,
// neither wizard nor effects is touched.
std::optional<ApplyRun> startApply(Wizard& wizard, const WorkspaceVaultReferenceIndex* index,
                                   const std::optional<std::string>& preferredAgenticTool,
                                   CenterEffects& effects) {
    if (!canApply(wizard, index)) {
        return std::nullopt;
    }
    wizard->isApplying = true;
    wizard->errorMessage.reset();
    wizard->resultOutput.reset();
    const std::string title = applyTitle(wizard->mode);
    try {
        auto file = std::make_shared<WorkspaceSelectionFile>(WorkspaceSelectionFile::write(
            WorkspaceSelectionFile::setupPrefix,
            WorkspaceSetupSelectionPayload(*wizard->plan, wizard->mode).toJson()));
        std::vector<std::string> arguments{wizard->mode == WorkspaceSetupWizardMode::update ? "update"
                                                                                            : "init",
                                           "--apply-json", file->path().string()};
        // Repeats the option the preview ran with, so that preview and apply cover the same
        // values.
        if (wizard->includesAllValues) {
            arguments.emplace_back("--all-values");
        }
        // Wizard and plan are copied into the run, so the completion works from what was really
        // applied, even if the wizard changes or closes meanwhile.
        return ApplyRun{std::move(arguments), std::move(file), *wizard, *wizard->plan};
    } catch (...) {
        // Without clearing the flag here the wizard would stay blocked, since no run exists whose
        // completion could do it. The message names the preview command, as the apply command
        // depends on a selection file that was not handed over.
        wizard->isApplying = false;
        wizard->errorMessage = workspaceCommandStartFailureMessage(
            title + " could not start",
            workspaceFailureText(std::current_exception(), savedSelectionFailure,
                                 "Saving the setup selection"),
            setupPlanArguments(*wizard, preferredAgenticTool));
        effects.statusMessage = title + " failed. See details for next steps.";
        return std::nullopt;
    }
}

CenterEffects applyCompleted(Wizard& wizard, ApplyRun run, const WorkspaceCommandOutcome& outcome,
                             const std::optional<std::string>& preferredAgenticTool) {
    CenterEffects effects;
    // Done before the id check, so the selection file is removed even when the wizard has been
    // closed during the run.
    if (run.selection) {
        run.selection->remove();
    }
    if (!wizard || wizard->id != run.request.id) {
        return effects;
    }
    wizard->isApplying = false;
    const std::string title = applyTitle(run.request.mode);
    if (!outcome.succeeded()) {
        if (reportsMissingWorkspace(outcome)) {
            effects.closeAllWizards = true;
            effects.statusMessage = std::string(missingWorkspaceStatus);
            effects.refresh = CenterEffects::Refresh::withVaultInputs;
            return effects;
        }
        // A failed apply keeps the wizard and its plan, so the user can read the error and try
        // again.
        effects.selectedRoot = run.request.root;
        effects.refresh = CenterEffects::Refresh::withoutVaultInputs;
        wizard->errorMessage = workspaceCommandFailureMessage(
            title + " failed", outcome, setupPlanArguments(run.request, preferredAgenticTool));
        effects.statusMessage = title + " failed.";
        return effects;
    }
    const std::filesystem::path root = projectRoot(run.plan, run.request);
    effects.selectedRoot = root;
    effects.refresh = CenterEffects::Refresh::withVaultInputs;
    const std::string& output = *outcome.output;
    const auto steps = output.find(manualStepsMarker);
    // No manual steps means setup is complete, so the sheet closes by resetting the wizard.
    // Everything after that reads from run, which holds its own copies. The card gets a command
    // ending in "-- " for the user to complete, with the root quoted so that spaces in the path
    // survive the shell.
    if (steps == std::string::npos) {
        wizard.reset();
        const std::string summary = setupApplySummary(run.plan, run.request.mode);
        effects.statusMessage = summary;
        effects.cardStatus = {root.string(), WorkspaceCardStatus{summary, false,
                                                                 "cd " + shellSingleQuoted(root.string()) +
                                                                     " && quorvel workspace run -- "}};
        return effects;
    }
    // The steps run from the marker to the closing line about agent rules, or to the end of the
    // output when that line is absent. From "Done. Manual steps: add X", a blank line and "Quorvel
    // agent rules are ready." the wizard keeps "Manual steps: add X".
    const auto end = output.find("\n\nQuorvel agent rules are ready.", steps);
    // The wizard stays open to show the steps. didApply stops closed from offering to revert a
    // conversion, and dropping the plan makes canApply false, so the same setup cannot be applied
    // twice.
    wizard->didApply = true;
    wizard->plan.reset();
    wizard->errorMessage = "Workspace changes were applied. Finish the agent integration steps below.";
    wizard->resultOutput = platform::text::trimWhitespace(
        std::string_view(output).substr(steps, end == std::string::npos ? std::string::npos : end - steps));
    const std::string status = title + " finished with manual agent integration steps.";
    effects.statusMessage = status;
    effects.cardStatus = {root.string(), WorkspaceCardStatus{status, false, std::nullopt}};
    return effects;
}

std::string setupApplySummary(const WorkspaceSetupPlanPayload& plan, WorkspaceSetupWizardMode mode) {
    const std::string title = applyTitle(mode);
    const std::size_t count = plan.includedSecretCount();
    std::string text;
    if (mode == WorkspaceSetupWizardMode::update || count >= 1) {
        if (count == 0) {
            text = title + " finished.";
        } else if (count == 1) {
            // "an" before a word said with a consonant first reads wrong:
            // one value "uses a quorvel:// reference".
            text = title + " finished. " + std::to_string(count) + " " + ".env value now uses a" +
                   " quorvel:// reference" + ".";
        } else {
            text = title + " finished. " + std::to_string(count) + " " + ".env values now use" +
                   " quorvel:// reference" + "s" + ".";
        }
    } else {
        text = title + " finished. " + plan.workspace.quorvelFolder +
               " will be created when you store the first secret with Store Clipboard in Quorvel.";
    }
    // No hooks are written for any tool, so there is none to reload or trust.
    return text;
}

std::size_t selectedEnvFileCount(const WorkspaceSetupPlanPayload& plan) {
    return static_cast<std::size_t>(
        std::ranges::count_if(plan.envFiles, [](const auto& file) { return file.selected; }));
}

std::size_t selectedAgentRuleCount(const WorkspaceSetupPlanPayload& plan) {
    return static_cast<std::size_t>(
        std::ranges::count_if(plan.agentRules, [](const auto& rule) { return rule.selected; }));
}

// "Create workspace" appears only for a first setup whose plan has no included secrets, no
// selected rules, no removed env files and no missing or unverified references. Before a plan
// arrives the title is "Apply setup".
std::string setupApplyTitle(const WorkspaceSetupWizardState& state) {
    if (state.mode == WorkspaceSetupWizardMode::update) {
        return "Apply update";
    }
    const auto& plan = state.plan;
    if (plan && plan->includedSecretCount() == 0 && selectedAgentRuleCount(*plan) == 0 &&
        plan->removedEnvFiles.empty() && plan->missingReferences.empty() &&
        plan->unverifiedReferences.empty()) {
        return "Create workspace";
    }
    return "Apply setup";
}

// One env file, two secrets, no integrations and one conflict give "1 env file, 2 secrets, 0 agent
// integrations · Resolve 1 conflict to apply". A conflict hides the stale hint, so only one
// obstacle is named at a time.
std::string setupChangeSummary(const WorkspaceSetupPlanPayload& plan, std::size_t conflictCount, bool stale) {
    const auto counted = [](std::size_t count, std::string_view one, std::string_view many) {
        return std::to_string(count) + " " + std::string(count == 1 ? one : many);
    };
    std::string summary = counted(selectedEnvFileCount(plan), "env file", "env files") + ", " +
                          counted(plan.includedSecretCount(), "secret", "secrets") + ", " +
                          counted(selectedAgentRuleCount(plan), "agent integration", "agent integrations");
    if (conflictCount > 0) {
        summary += " · Resolve " + counted(conflictCount, "conflict", "conflicts") + " to apply";
    } else if (stale) {
        summary += " · Update the preview to apply";
    }
    return summary;
}

// A row must pass all three filters, and the rows keep their order. A search of only spaces is
// trimmed to nothing and hides no row, while the file filter needs an exact path match.
std::vector<WorkspaceSetupSecretRow> shownRows(const WorkspaceSetupWizardState& state,
                                               const std::vector<WorkspaceSetupSecretRow>& rows) {
    const std::string search = platform::text::trimWhitespace(state.secretSearch);
    std::vector<WorkspaceSetupSecretRow> shown;
    for (const auto& row : rows) {
        if (!row.isAdmitted(state.secretFilter) ||
            (state.secretFileFilter && row.filePath != *state.secretFileFilter) ||
            (!search.empty() && !platform::text::localizedCaseInsensitiveContains(row.key, search))) {
            continue;
        }
        shown.push_back(row);
    }
    return shown;
}

// The name is picked by the filter's numeric value, so this table must follow the order of the
// enum's values and grow with it. The number counts matches among the rows passed in, whatever the
// file filter or search says.
std::string secretFilterLabel(WorkspaceSetupSecretFilter filter,
                              const std::vector<WorkspaceSetupSecretRow>& rows) {
    static constexpr std::string_view names[] = {"All", "Needs attention", "New", "In vault", "Skipped"};
    return std::string(names[static_cast<int>(filter)]) + " " + std::to_string(matchCount(filter, rows));
}

// Indexed by the enum's value as well: a status added or moved in the enum needs the same change
// here, or rows get the wrong word or the lookup runs past the table.
std::string statusWord(WorkspaceSetupSecretRow::Status status) {
    static constexpr std::string_view words[] = {"New",     "In vault",   "CLI off",  "Conflict",
                                                 "Skipped", "Referenced", "Not found"};
    return std::string(words[static_cast<int>(status)]);
}

// The same rule holds for these four titles and the action enum.
std::string actionTitle(WorkspaceSetupSecretAction action) {
    static constexpr std::string_view titles[] = {"Create", "Update", "Reuse", "Skip"};
    return std::string(titles[static_cast<int>(action)]);
}

} // namespace quorvel::WorkspaceSetupFlow

namespace quorvel::WorkspaceSetupFlow {

// The setup writes each tool's rule file and no hook file, so that file is
// all it names.
std::string integrationFilesText(const WorkspaceSetupAgentRule& rule) {
    return rule.targetPath;
}

// Builds the list from the plan's current selections, so it changes as the user ticks secrets and
// rules. A first setup with nothing selected and no reference issues gives four lines: the title,
// two on storing the first secret, and the one on workspace metadata.
std::vector<std::string> setupSummaryLines(const WorkspaceSetupPlanPayload& plan,
                                           const WorkspaceSetupPlanPayload::ReferenceIssues& issues) {
    std::vector<std::string> lines{"What will happen"};
    const std::string& folder = plan.workspace.quorvelFolder;
    const std::size_t secrets = plan.includedSecretCount();
    const bool anyRule = std::ranges::any_of(plan.agentRules, [](const auto& rule) { return rule.selected; });
    const bool initial = plan.mode == WorkspaceSetupWizardMode::initWorkspace;
    if (secrets > 0) {
        lines.push_back("Each selected secret will be stored or reused in Quorvel under " + folder + ".");
        lines.push_back(std::to_string(secrets) + (secrets == 1 ? " selected secret" : " selected secrets") +
                        " will use quorvel:// references instead of raw values in their env files.");
        lines.emplace_back("Raw secret values will not be displayed.");
        lines.emplace_back(anyRule
                               ? "Workspace run or selected agent integrations resolve secrets when needed."
                               : "Workspace run resolves secrets when needed.");
    } else if (initial) {
        lines.push_back(folder + " will be created when you store the first secret.");
        lines.emplace_back(
            "Use Store Clipboard in Quorvel and keep Save to workspace enabled, or choose Add on the "
            "workspace card for an existing item.");
    }
    // Said only when the plan has nothing else to report. Removed env files or problem references
    // suppress it, since applying would then not be limited to what these sentences promise.
    if (secrets == 0 && !anyRule && plan.missingReferences.empty() && plan.unverifiedReferences.empty() &&
        plan.removedEnvFiles.empty()) {
        lines.emplace_back(
            initial ? "No secrets or agent integrations selected. Applying will create commit-safe "
                      "workspace metadata only."
                    : "No secrets or agent integrations selected. Applying will remove any "
                      "Quorvel-managed agent integrations from this workspace.");
    }
    // These two counts come from the issues passed in, not from the plan's own reference lists
    // tested above; a count of zero adds no line.
    if (const std::size_t missing = issues.missing.size(); missing > 0) {
        lines.push_back(std::to_string(missing) +
                        (missing == 1 ? " existing Quorvel reference not found in Quorvel"
                                      : " existing Quorvel references not found in Quorvel"));
    }
    if (const std::size_t unverified = issues.unverified.size(); unverified > 0) {
        lines.push_back(std::to_string(unverified) +
                        (unverified == 1 ? " existing Quorvel reference could not be checked"
                                         : " existing Quorvel references could not be checked"));
    }
    return lines;
}

} // namespace quorvel::WorkspaceSetupFlow
