#pragma once

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sync plan the command-line tool prints for a workspace, comparing its
// references with its vault folder, and the row choices handed back.
namespace quorvel {

enum class WorkspaceSyncStatus {
    missingLocally,
    localExtra,
    configMismatch,
    satisfied,
    unverified,
    external
};
enum class WorkspaceSyncAction {
    none,
    create,
    importEncrypted,
    copyExisting,
    moveExisting,
    repairConfig,
    addToConfig,
    skip
};

inline constexpr WorkspaceSyncStatus allWorkspaceSyncStatuses[] = {
    WorkspaceSyncStatus::missingLocally, WorkspaceSyncStatus::localExtra, WorkspaceSyncStatus::configMismatch,
    WorkspaceSyncStatus::satisfied,      WorkspaceSyncStatus::unverified, WorkspaceSyncStatus::external};
inline constexpr WorkspaceSyncAction allWorkspaceSyncActions[] = {WorkspaceSyncAction::none,
                                                                  WorkspaceSyncAction::create,
                                                                  WorkspaceSyncAction::importEncrypted,
                                                                  WorkspaceSyncAction::copyExisting,
                                                                  WorkspaceSyncAction::moveExisting,
                                                                  WorkspaceSyncAction::repairConfig,
                                                                  WorkspaceSyncAction::addToConfig,
                                                                  WorkspaceSyncAction::skip};

std::string_view rawValue(WorkspaceSyncStatus status) noexcept;
std::string_view rawValue(WorkspaceSyncAction action) noexcept;
std::optional<WorkspaceSyncStatus> workspaceSyncStatusFromRawValue(std::string_view text) noexcept;
std::optional<WorkspaceSyncAction> workspaceSyncActionFromRawValue(std::string_view text) noexcept;
// Rows that need no change and are read-only in the review.
bool isSettled(WorkspaceSyncStatus status) noexcept;

struct WorkspaceSyncRowPayload {
    std::string id;
    std::string envName;
    std::string itemName;
    std::string itemType;
    std::optional<std::string> expectedReference;
    std::optional<std::string> localReference;
    std::string folderPath;
    WorkspaceSyncStatus status = WorkspaceSyncStatus::unverified;
    std::optional<std::string> sourceEnvFile;
    std::optional<std::vector<std::string>> sourceEnvironments;
    bool selected = false;
    WorkspaceSyncAction action = WorkspaceSyncAction::none;

    // Create needs a value the app can hold itself: a password or a key.
    bool allowsCreate() const noexcept { return itemType == "password" || itemType == "api-key"; }
    bool allowsAction(WorkspaceSyncAction candidate) const noexcept;
    WorkspaceSyncAction defaultAction() const noexcept;
    // The status's allowed actions without a create the row cannot take.
    std::vector<WorkspaceSyncAction> availableActions() const;
    std::string repairDescription() const;
    friend bool operator==(const WorkspaceSyncRowPayload&, const WorkspaceSyncRowPayload&) = default;
};

// The picker's options of a status, in their order.
std::vector<WorkspaceSyncAction> allowedActions(WorkspaceSyncStatus status);
std::string_view shortTitle(WorkspaceSyncAction action) noexcept;
std::string_view menuTitle(WorkspaceSyncAction action) noexcept;
std::string_view groupTitle(WorkspaceSyncStatus status) noexcept;
// None for the satisfied rows.
std::optional<std::string_view> groupExplanation(WorkspaceSyncStatus status) noexcept;
// The symbol beside a group's title.
std::string_view groupSymbol(WorkspaceSyncStatus status) noexcept;

struct WorkspaceSyncPlanPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWorkspace workspace;
    std::vector<WorkspaceSyncRowPayload> rows;

    static WorkspaceSyncPlanPayload decode(std::string_view text);
    platform::json::Json toJson() const;

    // The review's edits; a settled row never changes.
    WorkspaceSyncPlanPayload applyingDefaultActions() const;
    void setRowSelected(std::string_view id, bool selected);
    void setRowAction(std::string_view id, WorkspaceSyncAction action);
    void selectRows(WorkspaceSyncStatus status);
    void clearSelection();
    void setSelectedAction(WorkspaceSyncAction action);
    // The actions every selected unsettled row can take, in the actions' order.
    std::vector<WorkspaceSyncAction> bulkActions() const;
    // The statuses the Select menu offers: those of unsettled rows.
    std::vector<WorkspaceSyncStatus> selectableStatuses() const;
    bool hasUnsettledSelection() const;
    bool hasNoActionableSelection() const;
    bool hasUnavailableCreateSelection() const;
    friend bool operator==(const WorkspaceSyncPlanPayload&, const WorkspaceSyncPlanPayload&) = default;
};

struct WorkspaceSyncRowSelection {
    std::string id;
    WorkspaceSyncAction action = WorkspaceSyncAction::none;
    friend bool operator==(const WorkspaceSyncRowSelection&, const WorkspaceSyncRowSelection&) = default;
};

struct WorkspaceSyncSelectionPayload {
    std::int64_t schemaVersion = 1;
    std::vector<WorkspaceSyncRowSelection> rows;

    WorkspaceSyncSelectionPayload() = default;
    // The selected rows, in plan order, whose action does something.
    explicit WorkspaceSyncSelectionPayload(const WorkspaceSyncPlanPayload& plan);

    platform::json::Json toJson() const;
    static WorkspaceSyncSelectionPayload decode(std::string_view text);
    friend bool operator==(const WorkspaceSyncSelectionPayload&,
                           const WorkspaceSyncSelectionPayload&) = default;
};

// What stops a sync apply in the app before the tool runs.
struct WorkspaceSyncApplyError {
    enum class Kind {
        missingSecretValue,
        unsupportedInlineCreate,
        missingEncryptedBundle,
        missingEncryptedPassword
    };
    Kind kind = Kind::missingSecretValue;
    // The row's env name or item type, for the first two.
    std::string detail;

    std::string description() const;
    friend bool operator==(const WorkspaceSyncApplyError&, const WorkspaceSyncApplyError&) = default;
};

} // namespace quorvel
