/*
 * Turns a workspace sync plan, and the selection made from it, into JSON and back, and words the
 * errors of applying a sync. A plan's text is decoded into rows, the selection's constructor keeps
 * the rows to be acted on, and the selection is written and read by its own pair of methods.
 * Statuses and actions travel as names from two tables which both directions share. Each toJson
 * and its decode must agree on member names.
 */
#include "Quorvel/Workspace/WorkspaceSyncPlanPayload.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

constexpr std::size_t syncParseBudget = 256 * 1024 * 1024;

// The order carries meaning: rawValue uses the enumerator's number as the index, so entry 3,
// "satisfied", is the name of the status numbered 3. Adding or moving an enumerator needs the same
// change here, and changing a name changes both what is written and what is read.
constexpr std::string_view syncStatusNames[] = {"missingLocally", "localExtra", "configMismatch",
                                                "satisfied",      "unverified", "external"};
// Indexed by enumerator number like the statuses: "none" is 0 and "skip" is 7. Plans and
// selections both use these names.
constexpr std::string_view syncActionNames[] = {"none",         "create",       "importEncrypted",
                                                "copyExisting", "moveExisting", "repairConfig",
                                                "addToConfig",  "skip"};

} // namespace

// The status must be a declared enumerator, as its number is used unchecked. The view points at a
// string literal, so it stays valid however long the caller keeps it.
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
// Only these two statuses count as settled; "unverified" and "localExtra" do not.
bool isSettled(WorkspaceSyncStatus status) noexcept {
    return status == WorkspaceSyncStatus::satisfied || status == WorkspaceSyncStatus::external;
}

// Members read with a require call must be there, while the two references and the two source
// members may be absent. The schema version is passed on as read, without being compared here.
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
        // rawValue gives a view, so the name is copied into a string that the JSON value can own.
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

// Keeps the plan's row order. Of three rows, selected with create, selected with skip and
// unselected with create, only the first is taken. The schema version is not copied from the plan.
WorkspaceSyncSelectionPayload::WorkspaceSyncSelectionPayload(const WorkspaceSyncPlanPayload& plan) {
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected && row.action != WorkspaceSyncAction::none &&
            row.action != WorkspaceSyncAction::skip) {
            rows.push_back({row.id, row.action});
        }
    }
}

// Rows carry just id and action, so whoever receives them needs the plan's ids to find the rest.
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

// Does not repeat the constructor's filter: a row whose action is "skip" or "none" is decoded and
// kept.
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

// With detail "API_KEY" the first message starts "Enter API_KEY in the Secret value field". The
// last two kinds ignore detail. The texts quote the labels of controls, so they have to change
// along with those.
std::string WorkspaceSyncApplyError::description() const {
    switch (kind) {
    case Kind::missingSecretValue:
        return "Enter " + detail +
               " in the Secret value field, or change the Action menu before applying sync.";
    case Kind::unsupportedInlineCreate:
        // The inner parentheses build a std::string first; without them two string literals would
        // be added, which does not compile.
        return "Create replacement is only available for password or API key rows. Use the Action menu to "
               "choose " +
               ("Import encrypted bundle for " + detail + ".");
    case Kind::missingEncryptedBundle:
        return "Click Choose encrypted bundle, or change the Action menu to another available action before "
               "applying sync.";
    case Kind::missingEncryptedPassword:
        return "Fill the Bundle password field, then click Apply sync again.";
    }
    // Reached only when kind holds none of the values above.
    return {};
}

} // namespace quorvel
