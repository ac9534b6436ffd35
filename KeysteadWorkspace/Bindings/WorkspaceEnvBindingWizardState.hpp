#pragma once

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingCopyOperation.hpp"
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The whole state of one "Add secret bindings" sheet as one value: what is
// filtered, selected, named and tagged, the copy operations of the current
// batch and whether a run is going on. The sheet's controls only edit this
// value; the apply run reads it and writes its progress back into it.
namespace quorvel {

struct WorkspaceCenterSummary;

struct WorkspaceEnvBindingApplyPresentation {
    bool isDisabled = true;
    std::size_t selectedCount = 0;
    std::size_t applyCount = 0;
    std::string title;
    friend bool operator==(const WorkspaceEnvBindingApplyPresentation&,
                           const WorkspaceEnvBindingApplyPresentation&) = default;
};

struct WorkspaceEnvBindingWizardState {
    using Row = WorkspaceEnvBindingPicker::Row;

    platform::Uuid id;
    std::filesystem::path root;
    std::string workspaceName;
    WorkspaceEnvBindingPicker::Context context;
    WorkspaceEnvBindingPicker::Scope scope = WorkspaceEnvBindingPicker::Scope::thisWorkspace;
    WorkspaceEnvBindingPicker::FolderFilter folderFilter;
    WorkspaceEnvBindingPicker::ItemKind itemKind = WorkspaceEnvBindingPicker::ItemKind::all;
    std::string search;
    std::int64_t visibleCount = 10;
    std::set<platform::Uuid> selectedIDs;
    std::map<platform::Uuid, std::string> envNames;
    std::map<platform::Uuid, std::vector<std::string>> environmentTags;
    // Shared, not copied: a retry must resume the very operation that failed.
    std::map<platform::Uuid, std::shared_ptr<WorkspaceEnvBindingCopyOperation>> copyOperations;
    std::optional<std::vector<Row>> pendingCopyBatch;
    bool isConfirmingCopy = false;
    std::optional<platform::Uuid> newEnvironmentItemID;
    std::string newEnvironmentName;
    bool isApplying = false;
    std::optional<std::string> errorMessage;

    // None for a workspace that is unlinked, not set up or invalid.
    static std::optional<WorkspaceEnvBindingWizardState> open(const WorkspaceCenterSummary& summary,
                                                              const WorkspaceVaultReferenceIndex* index);

    WorkspaceEnvBindingPicker::Selection selection() const;

    void setScope(WorkspaceEnvBindingPicker::Scope value);
    void setFolderFilter(const WorkspaceEnvBindingPicker::FolderFilter& value);
    void setItemKind(WorkspaceEnvBindingPicker::ItemKind value);
    void setSearch(const std::string& value);
    void clearFilters();
    void showMore(std::size_t listedCount);

    void setSelected(const platform::Uuid& item, bool on, const std::string& suggestedName,
                     const std::vector<std::string>& itemTags);
    std::string envName(const platform::Uuid& item, const std::string& suggestedName) const;
    void setEnvName(const platform::Uuid& item, const std::string& text);
    void mutateTags(const platform::Uuid& item, const VaultEnvironmentBulkMutation& mutation,
                    const std::vector<std::string>& itemTags);
    void toggleEnvironment(const std::string& tag, const platform::Uuid& item,
                           const std::vector<std::string>& itemTags);
    void beginNewEnvironment(const platform::Uuid& item);
    // False when the typed name is no environment name; nothing changes then.
    bool commitNewEnvironment(const platform::Uuid& item);
    void cancelNewEnvironment();
    // The tags with a typed but uncommitted new environment applied.
    std::map<platform::Uuid, std::vector<std::string>> effectiveEnvironmentTags() const;

    // Empty without an index.
    std::vector<Row> listedRows(const WorkspaceVaultReferenceIndex* index) const;
    std::vector<Row> visibleRows(const WorkspaceVaultReferenceIndex* index) const;
    // None while rows are listed; otherwise whether the filters are to blame
    // and the lines to show.
    bool filtersActive() const;
    std::vector<std::string> emptyStateLines() const;
    static bool canToggleSelection(const Row& row, bool isSelected);

    WorkspaceEnvBindingApplyPresentation applyPresentation(const WorkspaceVaultReferenceIndex* index) const;
    std::string copyConfirmationMessage(const WorkspaceVaultReferenceIndex* index) const;
    // The footer's note once a workspace copy exists.
    std::optional<std::string> retryNote() const;

    // The apply button: the rows a run is to do, once the state allows one;
    // none when the button only asked for a name or a confirmation, or did
    // nothing.
    std::optional<std::vector<Row>> beginApply(const WorkspaceVaultReferenceIndex* index, bool confirmed);

    static bool needsCopy(const Row& row);
};

// Texts of one row of the sheet.
namespace WorkspaceEnvBindingRowTexts {
std::string kindAndName(const WorkspaceVaultReferenceIndex::Candidate& candidate);
std::string folder(const WorkspaceVaultReferenceIndex::Candidate& candidate);
std::optional<std::string> outsideNote(const WorkspaceEnvBindingPicker::Row& row);
std::optional<std::string> tagChangeWarning(const WorkspaceEnvBindingPicker::Row& row,
                                            const std::string& workspaceFolder);
} // namespace WorkspaceEnvBindingRowTexts

} // namespace quorvel
