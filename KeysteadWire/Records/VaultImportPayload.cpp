#include "KeysteadWire/Records/VaultImportPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;

namespace {

using ImportPayload = VaultImportPayload;
using ImportResult = VaultImportResult;

constexpr auto kKinds = rawValueTable<ImportPayload::Kind>({{ImportPayload::Kind::password, "password"},
                                                            {ImportPayload::Kind::apiKey, "apiKey"},
                                                            {ImportPayload::Kind::certificate, "certificate"},
                                                            {ImportPayload::Kind::note, "note"},
                                                            {ImportPayload::Kind::ssh, "ssh"}});
constexpr auto kOutcomes =
    rawValueTable<ImportResult::Outcome>({{ImportResult::Outcome::added, "added"},
                                          {ImportResult::Outcome::updated, "updated"},
                                          {ImportResult::Outcome::reused, "reused"},
                                          {ImportResult::Outcome::skipped, "skipped"}});

// Any uniqueness test over the present values of a list.
template <class Range, class Key>
bool allDistinct(const Range& range, Key key) {
    std::set<std::decay_t<decltype(*key(*range.begin()))>> seen;
    for (const auto& element : range) {
        if (const auto value = key(element); value && !seen.insert(*value).second) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view rawValue(ImportPayload::Kind kind) noexcept {
    return kKinds.text(kind);
}
std::optional<ImportPayload::Kind> vaultImportKindFromRawValue(std::string_view text) noexcept {
    return kKinds.value(text);
}
std::string_view rawValue(ImportResult::Outcome outcome) noexcept {
    return kOutcomes.text(outcome);
}
std::optional<ImportResult::Outcome> vaultImportOutcomeFromRawValue(std::string_view text) noexcept {
    return kOutcomes.value(text);
}

bool ImportPayload::Item::isValid() const {
    if (platform::text::isBlank(name)) {
        return false;
    }
    if (kind == Kind::ssh) {
        return privateKey && !privateKey->empty() && fingerprint && !fingerprint->empty();
    }
    return true;
}

Json ImportPayload::Item::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["kind"] = rawValue(kind);
    out["name"] = name;
    out["value"] = value.view();
    out["notes"] = notes;
    out["source"] = source;
    if (privateKey) {
        out["privateKey"] = privateKey->view();
    }
    json::putOptional(out, "fingerprint", fingerprint);
    if (keyType) {
        out["keyType"] = quorvel::rawValue(*keyType);
    }
    json::putOptional(out, "boundHosts", boundHosts);
    bridge_json::putOptionalUuid(out, "overwriteItemID", overwriteItemID);
    json::putOptional(out, "environments", environments);
    return out;
}

ImportPayload::Item ImportPayload::Item::fromJson(const Json& value) {
    json::requireObject(value, "item");
    Item item;
    item.id = json::requireUuid(value, "id");
    item.kind = json::requireRawValue(value, "kind", vaultImportKindFromRawValue);
    item.name = json::requireString(value, "name");
    item.value = json::requireSecretString(value, "value");
    item.notes = json::requireString(value, "notes");
    item.source = json::requireString(value, "source");
    item.privateKey = json::optionalSecretString(value, "privateKey");
    item.fingerprint = json::optionalString(value, "fingerprint");
    item.keyType = json::optionalRawValue(value, "keyType", sshKeyTypeFromRawValue);
    item.boundHosts = json::optionalStringArray(value, "boundHosts");
    item.overwriteItemID = json::optionalUuid(value, "overwriteItemID");
    item.environments = json::optionalStringArray(value, "environments");
    return item;
}

bool ImportPayload::isAcceptable() const {
    if (items.empty()) {
        return false;
    }
    const bool distinct = allDistinct(items, [](const Item& item) { return std::optional(item.id); }) &&
                          allDistinct(items, [](const Item& item) { return item.overwriteItemID; }) &&
                          WorkspaceMigrationPayload::hasAcceptableBackupPaths(backups);
    if (!distinct || (!backups.empty() && !replaceOriginals)) {
        return false;
    }
    // A value that is about to be replaced in its file by a vault reference
    // must have that file's present text kept first, or a failed save would
    // leave the file without its value anywhere.
    const auto backedUp = [&](const Item& item) {
        return (item.kind != Kind::password && item.kind != Kind::apiKey) ||
               std::ranges::any_of(backups, [&](const auto& backup) { return backup.path == item.source; });
    };
    if (replaceOriginals && !std::ranges::all_of(items, backedUp)) {
        return false;
    }
    return std::ranges::all_of(items, &Item::isValid);
}

Json ImportPayload::toJson() const {
    Json out = Json::object();
    json::putOptional(out, "folder", folder);
    out["machineName"] = machineName;
    out["machineID"] = machineID;
    out["hostname"] = hostname;
    out["items"] = bridge_json::recordArray(items);
    out["replaceOriginals"] = replaceOriginals;
    out["backups"] = bridge_json::recordArray(backups);
    return out;
}

ImportPayload ImportPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    ImportPayload payload;
    payload.folder = json::optionalString(value, "folder");
    payload.machineName = json::requireString(value, "machineName");
    payload.machineID = json::requireString(value, "machineID");
    payload.hostname = json::requireString(value, "hostname");
    payload.items = json::readArrayMember(value, "items", Item::fromJson);
    payload.replaceOriginals = json::requireBool(value, "replaceOriginals");
    payload.backups = json::readArrayMember(value, "backups", WorkspaceMigrationPayload::Backup::fromJson);
    return payload;
}

Json ImportResult::Item::toJson() const {
    Json out = Json::object();
    out["sourceID"] = json::uuidValue(sourceID);
    bridge_json::putOptionalUuid(out, "itemID", itemID);
    out["outcome"] = rawValue(outcome);
    return out;
}

ImportResult::Item ImportResult::Item::fromJson(const Json& value) {
    json::requireObject(value, "item");
    return {json::requireUuid(value, "sourceID"), json::optionalUuid(value, "itemID"),
            json::requireRawValue(value, "outcome", vaultImportOutcomeFromRawValue)};
}

Json ImportResult::toJson() const {
    Json out = Json::object();
    out["items"] = bridge_json::recordArray(items);
    return out;
}

ImportResult ImportResult::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "items", Item::fromJson)};
}

} // namespace quorvel
