#pragma once

#include "KeysteadWorkspace/Flows/WorkspaceSetupSecretRow.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "KeysteadCore/Workspace/WorkspaceConversionRevert.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The project setup wizard's state and the one way its review changes the
// plan: every edit is made on a copy, the copy is reconciled with the vault
// against the plan as it was, and stored whole, so that the statuses,
// conflicts and counts shown always belong to the plan as it now stands.
namespace quorvel {

struct WorkspaceSetupWizardState {
    platform::Uuid id = platform::Uuid::random();
    std::filesystem::path root;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    std::optional<std::string> quorvelFolder;
    bool isFolderCustomizationExpanded = false;
    bool includesAllValues = false;
    // Read after the preview run; the plaintext of the files, values and all.
    std::map<std::string, std::string> envFileContents;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<WorkspaceSetupPlanPayload> plan;
    std::optional<std::string> errorMessage;
    std::optional<std::string> resultOutput;
    bool didApply = false;
    // Opened right after the vault folder was converted: what closing the
    // sheet unapplied offers to move back.
    std::optional<WorkspaceConversionRevert> convertedWorkspace;
    WorkspaceSetupSecretFilter secretFilter = WorkspaceSetupSecretFilter::all;
    std::optional<std::string> secretFileFilter;
    std::string secretSearch;
    std::set<std::string> selectedSecretRowIDs;

    friend bool operator==(const WorkspaceSetupWizardState&, const WorkspaceSetupWizardState&) = default;
};

// The review's operations on the open wizard (none: no wizard is open,
// every getter answers its default and every setter does nothing).
namespace WorkspaceSetupReview {

using Wizard = std::optional<WorkspaceSetupWizardState>;
using Index = const WorkspaceVaultReferenceIndex*;

const WorkspaceSetupPlanSecret* planSecret(const Wizard& wizard, std::ptrdiff_t envIndex,
                                           std::ptrdiff_t secretIndex);
void setSecretIncluded(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                       bool included);
void setSecretsIncluded(Wizard& wizard, Index index, const std::vector<WorkspaceSetupSecretRow>& rows,
                        bool included);

VaultImportCategory secretCategory(const Wizard& wizard, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex);
void setSecretCategory(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                       VaultImportCategory category);
void setSecretAction(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                     WorkspaceSetupSecretAction action);

std::vector<std::string> selectedSecretEnvironments(const std::vector<WorkspaceSetupSecretRow>& rows);
void setSelectedSecretEnvironments(Wizard& wizard, Index index,
                                   const std::vector<WorkspaceSetupSecretRow>& rows,
                                   const std::vector<std::string>& environments);
void useFileEnvironment(Wizard& wizard, Index index, const std::vector<WorkspaceSetupSecretRow>& rows);

// Of the env file with `forFile`, else of the secret.
std::vector<std::string> environments(const Wizard& wizard, std::ptrdiff_t envIndex,
                                      std::ptrdiff_t secretIndex, bool forFile);
void setEnvironments(Wizard& wizard, Index index, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                     bool forFile, const std::vector<std::string>& environments);
// The file's environments, its suggestion, then each secret's, repeats kept.
std::vector<std::string> mentionedEnvironments(const WorkspaceSetupEnvFile& file);

void setEnvFileManaged(Wizard& wizard, Index index, std::ptrdiff_t envIndex, bool managed);
void setAgentRuleSelected(Wizard& wizard, Index index, std::ptrdiff_t ruleIndex, bool selected);

bool includesAllValues(const Wizard& wizard);
// True when the value changed, and the preview has to run again.
bool setIncludesAllValues(Wizard& wizard, bool include);

// The name of the vault folder below "Workspaces/".
std::string vaultFolderName(const Wizard& wizard);
void setVaultFolderName(Wizard& wizard, const std::string& typed);
std::string folderName(const std::optional<std::string>& folder, const std::string& fallback);

// A new vault reference index: the plan is reconciled with it, unless an
// apply runs.
void reevaluate(Wizard& wizard, Index index);

} // namespace WorkspaceSetupReview

} // namespace quorvel
