#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;

namespace {

constexpr std::size_t syncParseBudget = 256 * 1024 * 1024;

constexpr std::string_view syncStatusNames[] = {"missingLocally", "localExtra", "configMismatch",
                                                "satisfied",      "unverified", "external"};
constexpr std::string_view syncActionNames[] = {"none",         "create",       "importEncrypted",
                                                "copyExisting", "moveExisting", "repairConfig",
                                                "addToConfig",  "skip"};

} // namespace

std::string_view rawValue(WorkspaceSyncStatus status) noexcept {
    return syncStatusNames[static_cast<int>(status)];
}
std::string_view rawValue(WorkspaceSyncAction action) noexcept {
    return syncActionNames[static_cast<int>(action)];
}
std::optional<WorkspaceSyncStatus> workspaceSyncStatusFromRawValue(std::string_view text) noexcept {
    return enumFromRawValue<WorkspaceSyncStatus>(text, syncStatusNames);
}
std::optional<WorkspaceSyncAction> workspaceSyncActionFromRawValue(std::string_view text) noexcept {
    return enumFromRawValue<WorkspaceSyncAction>(text, syncActionNames);
}
bool isSettled(WorkspaceSyncStatus status) noexcept {
    return status == WorkspaceSyncStatus::satisfied || status == WorkspaceSyncStatus::external;
}

std::vector<WorkspaceSyncAction> allowedActions(WorkspaceSyncStatus status) {
    using A = WorkspaceSyncAction;
    switch (status) {
    case WorkspaceSyncStatus::missingLocally:
        return {A::create, A::importEncrypted, A::skip};
    case WorkspaceSyncStatus::localExtra:
        return {A::addToConfig, A::skip};
    case WorkspaceSyncStatus::configMismatch:
        return {A::repairConfig, A::skip};
    case WorkspaceSyncStatus::unverified:
        return {A::skip};
    case WorkspaceSyncStatus::satisfied:
    case WorkspaceSyncStatus::external:
        break;
    }
    return {A::none};
}

std::string_view shortTitle(WorkspaceSyncAction action) noexcept {
    constexpr std::string_view titles[] = {
        "No change",     "Create replacement", "Import encrypted bundle", "Copy existing",
        "Move existing", "Repair config",      "Add to config",           "Skip"};
    return titles[static_cast<int>(action)];
}

std::string_view menuTitle(WorkspaceSyncAction action) noexcept {
    constexpr std::string_view titles[] = {"No change",
                                           "Create replacement secret",
                                           "Import encrypted bundle",
                                           "Copy from existing vault item",
                                           "Move from existing vault item",
                                           "Repair config",
                                           "Add to config",
                                           "Skip for now"};
    return titles[static_cast<int>(action)];
}

std::string_view groupTitle(WorkspaceSyncStatus status) noexcept {
    constexpr std::string_view titles[] = {"Missing locally", "Local extras", "Config mismatches",
                                           "Satisfied",       "Unverified",   "External references"};
    return titles[static_cast<int>(status)];
}

std::string_view groupSymbol(WorkspaceSyncStatus status) noexcept {
    constexpr std::string_view symbols[] = {
        "tray.and.arrow.down",   "plus.circle",         "exclamationmark.arrow.triangle.2.circlepath",
        "checkmark.circle.fill", "questionmark.circle", "arrow.up.right.square"};
    return symbols[static_cast<int>(status)];
}

std::optional<std::string_view> groupExplanation(WorkspaceSyncStatus status) noexcept {
    switch (status) {
    case WorkspaceSyncStatus::missingLocally:
        return "Defined by the workspace, but missing from this computer's vault. If a temporary secret "
               "expired, create or import a replacement.";
    case WorkspaceSyncStatus::localExtra:
        return "In your vault but not tracked by the workspace. Add to config to bind it, or skip to ignore.";
    case WorkspaceSyncStatus::configMismatch:
        return "The reference points at the wrong folder or item. Repair to point it back at this workspace.";
    case WorkspaceSyncStatus::unverified:
        return "Could not verify against the vault. Refresh the review.";
    case WorkspaceSyncStatus::external:
        return "Intentionally points outside this workspace folder tree. Sync leaves this reference "
               "unchanged.";
    case WorkspaceSyncStatus::satisfied:
        break;
    }
    return std::nullopt;
}

bool WorkspaceSyncRowPayload::allowsAction(WorkspaceSyncAction candidate) const noexcept {
    return candidate != WorkspaceSyncAction::create || allowsCreate();
}

WorkspaceSyncAction WorkspaceSyncRowPayload::defaultAction() const noexcept {
    switch (status) {
    case WorkspaceSyncStatus::missingLocally:
        return allowsCreate() ? WorkspaceSyncAction::create : WorkspaceSyncAction::importEncrypted;
    case WorkspaceSyncStatus::localExtra:
        return WorkspaceSyncAction::addToConfig;
    case WorkspaceSyncStatus::configMismatch:
        return WorkspaceSyncAction::repairConfig;
    case WorkspaceSyncStatus::unverified:
        return WorkspaceSyncAction::skip;
    case WorkspaceSyncStatus::satisfied:
    case WorkspaceSyncStatus::external:
        break;
    }
    return WorkspaceSyncAction::none;
}

std::vector<WorkspaceSyncAction> WorkspaceSyncRowPayload::availableActions() const {
    auto actions = allowedActions(status);
    std::erase_if(actions, [&](WorkspaceSyncAction action) { return !allowsAction(action); });
    return actions;
}

std::string WorkspaceSyncRowPayload::repairDescription() const {
    if (sourceEnvFile) {
        return "Rewrites " + envName + " in " + *sourceEnvFile +
               " to the Vault reference above, keeping the " +
               "file's comments and formatting. No secret value is written.";
    }
    return "Repoints the " + envName + " workspace secret binding at the Vault reference above. " +
           "No secret value is written.";
}

namespace {

bool isActionable(WorkspaceSyncAction action) {
    return action != WorkspaceSyncAction::none && action != WorkspaceSyncAction::skip;
}

} // namespace

WorkspaceSyncPlanPayload WorkspaceSyncPlanPayload::applyingDefaultActions() const {
    WorkspaceSyncPlanPayload plan = *this;
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected && !isActionable(row.action) && row.allowsAction(row.defaultAction())) {
            row.action = row.defaultAction();
        }
    }
    return plan;
}

void WorkspaceSyncPlanPayload::setRowSelected(std::string_view id, bool selected) {
    const auto row = std::ranges::find(rows, id, &WorkspaceSyncRowPayload::id);
    if (row == rows.end() || isSettled(row->status)) {
        return;
    }
    row->selected = selected;
    // Checking a row again gives its default, not what it had before.
    row->action = selected ? row->defaultAction() : WorkspaceSyncAction::skip;
}

void WorkspaceSyncPlanPayload::setRowAction(std::string_view id, WorkspaceSyncAction action) {
    const auto row = std::ranges::find(rows, id, &WorkspaceSyncRowPayload::id);
    if (row == rows.end() || isSettled(row->status) || !row->allowsAction(action)) {
        return;
    }
    row->action = action;
    row->selected = isActionable(action);
}

void WorkspaceSyncPlanPayload::selectRows(WorkspaceSyncStatus status) {
    for (WorkspaceSyncRowPayload& row : rows) {
        if (row.status == status && !isSettled(status)) {
            row.selected = true;
            if (!isActionable(row.action) && row.allowsAction(row.defaultAction())) {
                row.action = row.defaultAction();
            }
        }
    }
}

void WorkspaceSyncPlanPayload::clearSelection() {
    for (WorkspaceSyncRowPayload& row : rows) {
        if (!isSettled(row.status) && row.selected) {
            row.selected = false;
            row.action = WorkspaceSyncAction::skip;
        }
    }
}

void WorkspaceSyncPlanPayload::setSelectedAction(WorkspaceSyncAction action) {
    const auto offered = bulkActions();
    if (std::ranges::find(offered, action) == offered.end()) {
        return;
    }
    for (WorkspaceSyncRowPayload& row : rows) {
        if (row.selected && !isSettled(row.status)) {
            row.action = action;
            row.selected = isActionable(action);
        }
    }
}

std::vector<WorkspaceSyncAction> WorkspaceSyncPlanPayload::bulkActions() const {
    std::optional<std::vector<WorkspaceSyncAction>> common;
    for (const WorkspaceSyncRowPayload& row : rows) {
        if (!row.selected || isSettled(row.status)) {
            continue;
        }
        const auto available = row.availableActions();
        if (!common) {
            common = available;
        } else {
            std::erase_if(*common, [&](WorkspaceSyncAction action) {
                return std::ranges::find(available, action) == available.end();
            });
        }
    }
    std::vector<WorkspaceSyncAction> ordered;
    for (const WorkspaceSyncAction action : allWorkspaceSyncActions) {
        if (common && std::ranges::find(*common, action) != common->end()) {
            ordered.push_back(action);
        }
    }
    return ordered;
}

std::vector<WorkspaceSyncStatus> WorkspaceSyncPlanPayload::selectableStatuses() const {
    std::vector<WorkspaceSyncStatus> statuses;
    for (const WorkspaceSyncStatus status :
         {WorkspaceSyncStatus::missingLocally, WorkspaceSyncStatus::localExtra,
          WorkspaceSyncStatus::configMismatch}) {
        if (std::ranges::find(rows, status, &WorkspaceSyncRowPayload::status) != rows.end()) {
            statuses.push_back(status);
        }
    }
    return statuses;
}

bool WorkspaceSyncPlanPayload::hasUnsettledSelection() const {
    return std::ranges::any_of(rows, [](const auto& row) { return row.selected && !isSettled(row.status); });
}

bool WorkspaceSyncPlanPayload::hasNoActionableSelection() const {
    return std::ranges::none_of(rows, [](const auto& row) {
        return row.selected && !isSettled(row.status) && isActionable(row.action);
    });
}

bool WorkspaceSyncPlanPayload::hasUnavailableCreateSelection() const {
    return std::ranges::any_of(rows, [](const auto& row) {
        return row.selected && row.action == WorkspaceSyncAction::create && !row.allowsCreate();
    });
}

WorkspaceSyncPlanPayload WorkspaceSyncPlanPayload::decode(std::string_view text) {
    const json::Json document = json::parse(text, syncParseBudget);
    const json::Json& object = json::requireObject(document, "plan");
    WorkspaceSyncPlanPayload plan;
    plan.schemaVersion = json::requireInt64(object, "schemaVersion");
    plan.workspace = json::readObjectMember(object, "workspace", WorkspaceSetupWorkspace::fromJson);
    plan.rows = json::readArrayMember(object, "rows", [](const json::Json& value) {
        const json::Json& row = json::requireObject(value, "row");
        WorkspaceSyncRowPayload out;
        out.id = json::requireString(row, "id");
        out.envName = json::requireString(row, "envName");
        out.itemName = json::requireString(row, "itemName");
        out.itemType = json::requireString(row, "itemType");
        out.expectedReference = json::optionalString(row, "expectedReference");
        out.localReference = json::optionalString(row, "localReference");
        out.folderPath = json::requireString(row, "folderPath");
        out.status = json::requireRawValue(row, "status", workspaceSyncStatusFromRawValue);
        out.sourceEnvFile = json::optionalString(row, "sourceEnvFile");
        out.sourceEnvironments = json::optionalStringArray(row, "sourceEnvironments");
        out.selected = json::requireBool(row, "selected");
        out.action = json::requireRawValue(row, "action", workspaceSyncActionFromRawValue);
        return out;
    });
    return plan;
}

json::Json WorkspaceSyncPlanPayload::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    object["workspace"] = workspace.toJson();
    json::Json array = json::Json::array();
    for (const WorkspaceSyncRowPayload& row : rows) {
        json::Json rowObject = json::Json::object();
        rowObject["id"] = row.id;
        rowObject["envName"] = row.envName;
        rowObject["itemName"] = row.itemName;
        rowObject["itemType"] = row.itemType;
        json::putOptional(rowObject, "expectedReference", row.expectedReference);
        json::putOptional(rowObject, "localReference", row.localReference);
        rowObject["folderPath"] = row.folderPath;
        rowObject["status"] = std::string(rawValue(row.status));
        json::putOptional(rowObject, "sourceEnvFile", row.sourceEnvFile);
        json::putOptional(rowObject, "sourceEnvironments", row.sourceEnvironments);
        rowObject["selected"] = row.selected;
        rowObject["action"] = std::string(rawValue(row.action));
        array.push_back(std::move(rowObject));
    }
    object["rows"] = std::move(array);
    return object;
}

WorkspaceSyncSelectionPayload::WorkspaceSyncSelectionPayload(const WorkspaceSyncPlanPayload& plan) {
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected && row.action != WorkspaceSyncAction::none &&
            row.action != WorkspaceSyncAction::skip) {
            rows.push_back({row.id, row.action});
        }
    }
}

json::Json WorkspaceSyncSelectionPayload::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    json::Json array = json::Json::array();
    for (const WorkspaceSyncRowSelection& row : rows) {
        json::Json rowObject = json::Json::object();
        rowObject["id"] = row.id;
        rowObject["action"] = std::string(rawValue(row.action));
        array.push_back(std::move(rowObject));
    }
    object["rows"] = std::move(array);
    return object;
}

WorkspaceSyncSelectionPayload WorkspaceSyncSelectionPayload::decode(std::string_view text) {
    const json::Json document = json::parse(text, syncParseBudget);
    const json::Json& object = json::requireObject(document, "selection");
    WorkspaceSyncSelectionPayload selection;
    selection.schemaVersion = json::requireInt64(object, "schemaVersion");
    selection.rows = json::readArrayMember(object, "rows", [](const json::Json& value) {
        const json::Json& row = json::requireObject(value, "row");
        return WorkspaceSyncRowSelection{
            json::requireString(row, "id"),
            json::requireRawValue(row, "action", workspaceSyncActionFromRawValue)};
    });
    return selection;
}

std::string WorkspaceSyncApplyError::description() const {
    switch (kind) {
    case Kind::missingSecretValue:
        return "Enter " + detail +
               " in the Secret value field, or change the Action menu before applying sync.";
    case Kind::unsupportedInlineCreate:
        return "Create replacement is only available for password or API key rows. Use the Action menu to "
               "choose " +
               ("Import encrypted bundle for " + detail + ".");
    case Kind::missingEncryptedBundle:
        return "Click Choose encrypted bundle, or change the Action menu to another available action before "
               "applying sync.";
    case Kind::missingEncryptedPassword:
        return "Fill the Bundle password field, then click Apply sync again.";
    }
    return {};
}

} // namespace quorvel
