#pragma once

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rows of the setup review's secret table, rebuilt from the plan on
// every redraw and never edited themselves: every edit goes to the plan.
namespace quorvel {

enum class WorkspaceSetupSecretFilter { all, needsAttention, new_, inVault, skipped };

inline constexpr WorkspaceSetupSecretFilter allWorkspaceSetupSecretFilters[] = {
    WorkspaceSetupSecretFilter::all, WorkspaceSetupSecretFilter::needsAttention,
    WorkspaceSetupSecretFilter::new_, WorkspaceSetupSecretFilter::inVault,
    WorkspaceSetupSecretFilter::skipped};

std::string_view rawValue(WorkspaceSetupSecretFilter filter) noexcept;

struct WorkspaceSetupSecretRow {
    enum class Status { new_, inVault, cliDisabled, envFileConflict, skipped, referenced, referenceNotFound };

    // The env file's id, U+0000, then the row's own id.
    std::string id;
    std::size_t envIndex = 0;
    // None for a line that already holds a reference: shown, not edited.
    std::optional<std::size_t> secretIndex;
    std::string key;
    std::string filePath;
    std::string type;
    std::optional<VaultImportCategory> category;
    std::string confidence;
    WorkspaceSetupSecretAction action = WorkspaceSetupSecretAction::create;
    std::vector<std::string> environments;
    bool usesFileEnvironment = true;
    std::optional<WorkspaceVaultReferenceIndex::Candidate> vaultMatch;
    Status status = Status::new_;
    std::optional<std::string> existingReference;

    static std::vector<WorkspaceSetupSecretRow>
    makeRows(const WorkspaceSetupPlanPayload& plan, const WorkspaceVaultReferenceIndex* index,
             const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
             const std::map<std::string, std::string>& envFileContents);

    bool isAdmitted(WorkspaceSetupSecretFilter filter) const;
    std::string fileEnvironmentLabel() const;
    std::string fileEnvironmentHelp() const;

    friend bool operator==(const WorkspaceSetupSecretRow&, const WorkspaceSetupSecretRow&) = default;
};

std::size_t matchCount(WorkspaceSetupSecretFilter filter, const std::vector<WorkspaceSetupSecretRow>& rows);

// The conflicts that no row of the table shows, and the words for them.
std::vector<WorkspaceSetupEnvironmentConflict>
outsideTable(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
             const std::vector<WorkspaceSetupSecretRow>& rows);
std::string outsideTableMessage(const std::vector<WorkspaceSetupEnvironmentConflict>& conflicts,
                                bool includesAllValues);

} // namespace quorvel
