#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

using Payload = WorkspaceMigrationPayload;
using Result = WorkspaceMigrationResult;

constexpr auto kMigrationKinds =
    rawValueTable<Payload::Kind>({{Payload::Kind::password, "password"}, {Payload::Kind::apiKey, "apiKey"}});
constexpr auto kActions = rawValueTable<Payload::Action>({{Payload::Action::create, "create"},
                                                          {Payload::Action::update, "update"},
                                                          {Payload::Action::reuse, "reuse"}});
constexpr auto kMigrationOutcomes = rawValueTable<Result::Outcome>({{Result::Outcome::added, "added"},
                                                                    {Result::Outcome::updated, "updated"},
                                                                    {Result::Outcome::reused, "reused"}});

} // namespace

std::string_view rawValue(Payload::Kind kind) noexcept {
    return kMigrationKinds.text(kind);
}
std::optional<Payload::Kind> workspaceMigrationKindFromRawValue(std::string_view text) noexcept {
    return kMigrationKinds.value(text);
}
std::string_view rawValue(Payload::Action action) noexcept {
    return kActions.text(action);
}
std::optional<Payload::Action> workspaceMigrationActionFromRawValue(std::string_view text) noexcept {
    return kActions.value(text);
}
std::string_view rawValue(Result::Outcome outcome) noexcept {
    return kMigrationOutcomes.text(outcome);
}
std::optional<Result::Outcome> workspaceMigrationOutcomeFromRawValue(std::string_view text) noexcept {
    return kMigrationOutcomes.value(text);
}

Json Payload::Item::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["kind"] = rawValue(kind);
    out["name"] = name;
    out["value"] = value.view();
    out["action"] = rawValue(action);
    out["environments"] = environments;
    out["notes"] = notes;
    return out;
}

Payload::Item Payload::Item::fromJson(const Json& value) {
    json::requireObject(value, "item");
    Item item;
    item.id = json::requireUuid(value, "id");
    item.kind = json::requireRawValue(value, "kind", workspaceMigrationKindFromRawValue);
    item.name = json::requireString(value, "name");
    item.value = json::requireSecretString(value, "value");
    item.action = json::requireRawValue(value, "action", workspaceMigrationActionFromRawValue);
    item.environments = json::requireStringArray(value, "environments");
    item.notes = json::requireString(value, "notes");
    return item;
}

Json Payload::Backup::toJson() const {
    Json out = Json::object();
    out["path"] = path;
    out["content"] = content.view();
    return out;
}

Payload::Backup Payload::Backup::fromJson(const Json& value) {
    json::requireObject(value, "backup");
    Backup backup;
    backup.path = json::requireString(value, "path");
    backup.content = json::requireSecretString(value, "content");
    return backup;
}

bool Payload::isAcceptableFilePath(std::string_view path) {
    if (!path.starts_with('/')) {
        return false;
    }
    for (std::size_t offset = 0; offset < path.size();) {
        const auto [scalar, length] = platform::text::decodeScalar(path, offset);
        if (platform::text::isControlCharacter(scalar) || scalar == U'\u2028' || scalar == U'\u2029') {
            return false;
        }
        offset += length;
    }
    return true;
}

bool Payload::hasAcceptableBackupPaths(const std::vector<Backup>& backups) {
    std::set<std::string_view> seen;
    for (const auto& backup : backups) {
        if (!isAcceptableFilePath(backup.path) || !seen.insert(backup.path).second) {
            return false;
        }
    }
    return true;
}

bool Payload::isAcceptable() const {
    if (items.empty() || platform::text::isBlank(folder) || !hasAcceptableBackupPaths(backups)) {
        return false;
    }
    std::set<platform::Uuid> ids;
    for (const auto& item : items) {
        if (!ids.insert(item.id).second || platform::text::isBlank(item.name)) {
            return false;
        }
    }
    return true;
}

Json Payload::toJson() const {
    Json out = Json::object();
    out["backups"] = bridge_json::recordArray(backups);
    out["hostname"] = hostname;
    out["folder"] = folder;
    out["machineName"] = machineName;
    out["machineID"] = machineID;
    out["items"] = bridge_json::recordArray(items);
    return out;
}

Payload Payload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    Payload payload;
    payload.backups = json::readArrayMember(value, "backups", Backup::fromJson);
    payload.hostname = json::requireString(value, "hostname");
    payload.folder = json::requireString(value, "folder");
    payload.machineName = json::requireString(value, "machineName");
    payload.machineID = json::requireString(value, "machineID");
    payload.items = json::readArrayMember(value, "items", Item::fromJson);
    return payload;
}

Json Result::Item::toJson() const {
    Json out = Json::object();
    out["sourceID"] = json::uuidValue(sourceID);
    out["itemID"] = json::uuidValue(itemID);
    out["outcome"] = rawValue(outcome);
    return out;
}

Result::Item Result::Item::fromJson(const Json& value) {
    json::requireObject(value, "item");
    return {json::requireUuid(value, "sourceID"), json::requireUuid(value, "itemID"),
            json::requireRawValue(value, "outcome", workspaceMigrationOutcomeFromRawValue)};
}

Json Result::toJson() const {
    Json out = Json::object();
    out["items"] = bridge_json::recordArray(items);
    return out;
}

Result Result::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "items", Item::fromJson)};
}

} // namespace quorvel
