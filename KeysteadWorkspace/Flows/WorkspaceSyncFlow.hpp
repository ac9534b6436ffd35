#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The vault sync wizard: the tool's sync plan reviewed row by row, the
// rows the app handles itself (a replacement typed for a password or key,
// an encrypted bundle) written to the vault first, and the rest handed to
// the tool. The runs and the vault are the caller's; these are the steps
// on the state their results make.
namespace quorvel {

struct WorkspaceSyncWizardState {
    platform::Uuid id = platform::Uuid::random();
    std::filesystem::path root;
    std::optional<std::string> quorvelFolder;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<WorkspaceSyncPlanPayload> plan;
    std::optional<std::string> errorMessage;
    std::optional<std::string> resultOutput;
    friend bool operator==(const WorkspaceSyncWizardState&, const WorkspaceSyncWizardState&) = default;
};

namespace WorkspaceSyncFlow {

using Wizard = std::optional<WorkspaceSyncWizardState>;

// What the user typed for the rows the app handles; secrets stay in
// wiping storage and go with the wizard.
struct Inputs {
    std::map<std::string, platform::SecretBytes> secretValues;
    std::optional<std::filesystem::path> encryptedBundle;
    platform::SecretBytes bundlePassword;
};

// The vault writes the app makes itself. Each throws on failure; the
// message of a WorkspaceSyncApplyError or of the vault is what is shown.
struct Vault {
    // One new password or API key item for the row, with the value.
    std::function<void(const WorkspaceSyncRowPayload& row, const platform::SecretBytes& value)> createItem;
    // The bundle's items of `folder` added to the vault, existing ones kept.
    std::function<void(const std::filesystem::path& bundle, const platform::SecretBytes& password,
                       const std::string& folder)>
        importBundle;
};

struct SyncApplyFailure : std::runtime_error {
    explicit SyncApplyFailure(const WorkspaceSyncApplyError& error)
        : std::runtime_error(error.description()), error(error) {}
    WorkspaceSyncApplyError error;
};

struct Effects {
    std::optional<std::string> statusMessage;
    bool closeAllWizards = false;
    bool refreshWithVaultInputs = false;
    bool clearInputs = false;
    std::optional<std::pair<std::string, WorkspaceCardStatus>> cardStatus;
    friend bool operator==(const Effects&, const Effects&) = default;
};

std::vector<std::string> planArguments(const WorkspaceSyncWizardState& state);
std::vector<std::string> applyArguments(const WorkspaceSyncWizardState& state,
                                        const std::filesystem::path& selection);

WorkspaceSyncWizardState opened(const std::filesystem::path& root, std::optional<std::string> quorvelFolder);
bool prepareRefresh(Wizard& wizard);
Effects planCompleted(Wizard& wizard, const WorkspaceSyncWizardState& request,
                      const WorkspaceCommandOutcome& outcome);

// The plan as Apply sync was pressed, or none after the validation text
// went into the wizard.
std::optional<WorkspaceSyncWizardState> startApply(Wizard& wizard);

struct ApplyRun {
    std::vector<std::string> arguments;
    std::shared_ptr<WorkspaceSelectionFile> selection;
    WorkspaceSyncWizardState request;
};
// Writes the app's rows to the vault and the selection file, and gives the
// tool's run; none after a start failure was stored. A row the vault took
// is kept in the wizard's plan as unselected and skipped, so a retry after
// a later failure does not write it twice.
std::optional<ApplyRun> prepareApply(Wizard& wizard, const WorkspaceSyncWizardState& request,
                                     const Inputs& inputs, const Vault& vault, Effects& effects);
Effects applyCompleted(Wizard& wizard, ApplyRun run, const WorkspaceCommandOutcome& outcome);

// The rows of a status in plan order, as the review groups them.
std::vector<const WorkspaceSyncRowPayload*> rowsWithStatus(const WorkspaceSyncPlanPayload& plan,
                                                           WorkspaceSyncStatus status);
// The line under a row for its action; none where the row shows nothing.
std::optional<std::string> actionEditorText(const WorkspaceSyncRowPayload& row);

} // namespace WorkspaceSyncFlow

} // namespace quorvel
