#pragma once

#include "KeysteadWorkspace/Flows/WorkspaceSetupReview.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceAgentToolLaunch.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The setup wizard's two runs of the tool and what their results do to the
// wizard and to the Workspace Center around it. The runs themselves are
// the caller's (the runner on its pool, the completion on the main
// thread); everything here is a step on the state it is handed.
namespace quorvel::WorkspaceSetupFlow {

using Wizard = WorkspaceSetupReview::Wizard;

// What a step asks of the Workspace Center besides the wizard.
struct CenterEffects {
    enum class Refresh { none, withoutVaultInputs, withVaultInputs };
    std::optional<std::string> statusMessage;
    // Every wizard closes: the project has no workspace setup any more.
    bool closeAllWizards = false;
    Refresh refresh = Refresh::none;
    std::optional<std::filesystem::path> selectedRoot;
    // Under the project root's path.
    std::optional<std::pair<std::string, WorkspaceCardStatus>> cardStatus;
    friend bool operator==(const CenterEffects&, const CenterEffects&) = default;
};

// The preview's words after "workspace".
std::vector<std::string> setupPlanArguments(const WorkspaceSetupWizardState& state,
                                            const std::optional<std::string>& preferredAgenticTool);
void applyDefaultSelections(WorkspaceSetupPlanPayload& plan);

// A new wizard for `root`, loading its first preview.
WorkspaceSetupWizardState opened(const std::filesystem::path& root, WorkspaceSetupWizardMode mode);
// A first setup on the folder a conversion just made.
WorkspaceSetupWizardState openedAfterConversion(const std::filesystem::path& root,
                                                const WorkspaceConversionRevert& converted);

// What closing the sheet leaves to the Workspace Center.
struct CloseEffects {
    std::optional<std::string> statusMessage;
    bool refreshWithVaultInputs = false;
    // A conversion whose setup was never applied, to offer moving back.
    std::optional<WorkspaceConversionRevert> conversionRevert;
    friend bool operator==(const CloseEffects&, const CloseEffects&) = default;
};
// Closes the open wizard. A converted folder is offered back only while
// the project has no project file: one that was written means the setup
// got partly through, and the secrets stay.
CloseEffects closed(Wizard& wizard);
// Before a refresh run; false when no wizard is open.
bool prepareRefresh(Wizard& wizard);

// Reads an env file the plan names, relative to the wizard's root; none
// when it is no regular file inside the root or not text.
using EnvFileReader = std::function<std::optional<std::string>(const std::filesystem::path& root,
                                                               const std::string& relativePath)>;
std::optional<std::string> readEnvFileInRoot(const std::filesystem::path& root,
                                             const std::string& relativePath);

CenterEffects previewCompleted(Wizard& wizard, const WorkspaceSetupWizardState& request,
                               const WorkspaceCommandOutcome& outcome,
                               const WorkspaceVaultReferenceIndex* index,
                               const std::optional<std::string>& preferredAgenticTool,
                               const EnvFileReader& read = readEnvFileInRoot);

bool isSetupPreviewStale(const Wizard& wizard);
bool canApply(const Wizard& wizard, const WorkspaceVaultReferenceIndex* index);

struct ApplyRun {
    std::vector<std::string> arguments;
    // Removed when the run is over, whatever its outcome.
    std::shared_ptr<WorkspaceSelectionFile> selection;
    WorkspaceSetupWizardState request;
    WorkspaceSetupPlanPayload plan;
};
// Writes the selection and gives the apply run, or none after storing why
// it could not start (or when applying is not allowed now).
std::optional<ApplyRun> startApply(Wizard& wizard, const WorkspaceVaultReferenceIndex* index,
                                   const std::optional<std::string>& preferredAgenticTool,
                                   CenterEffects& effects);
CenterEffects applyCompleted(Wizard& wizard, ApplyRun run, const WorkspaceCommandOutcome& outcome,
                             const std::optional<std::string>& preferredAgenticTool);

std::string setupApplySummary(const WorkspaceSetupPlanPayload& plan, WorkspaceSetupWizardMode mode);

// What the sheet shows, derived from the state on every draw.
std::string setupApplyTitle(const WorkspaceSetupWizardState& state);
std::string setupChangeSummary(const WorkspaceSetupPlanPayload& plan, std::size_t conflictCount, bool stale);

// The rule's own file and, for the tools that have one, its hook file.
std::string integrationFilesText(const WorkspaceSetupAgentRule& rule);
// "What will happen": the title, then one line a statement, the reference
// check's group titles last.
std::vector<std::string> setupSummaryLines(const WorkspaceSetupPlanPayload& plan,
                                           const WorkspaceSetupPlanPayload::ReferenceIssues& issues);
std::size_t selectedEnvFileCount(const WorkspaceSetupPlanPayload& plan);
std::size_t selectedAgentRuleCount(const WorkspaceSetupPlanPayload& plan);
// The rows that pass the filter, the file filter and the key search.
std::vector<WorkspaceSetupSecretRow> shownRows(const WorkspaceSetupWizardState& state,
                                               const std::vector<WorkspaceSetupSecretRow>& rows);
std::string secretFilterLabel(WorkspaceSetupSecretFilter filter,
                              const std::vector<WorkspaceSetupSecretRow>& rows);
std::string statusWord(WorkspaceSetupSecretRow::Status status);
std::string actionTitle(WorkspaceSetupSecretAction action);

} // namespace quorvel::WorkspaceSetupFlow
