#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

using RestorePayload = WorkspaceRestorePayload;
using RestoreResult = WorkspaceRestoreResult;

} // namespace

Json RestorePayload::Reference::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    out["item"] = item;
    json::putOptional(out, "folder", folder);
    return out;
}

RestorePayload::Reference RestorePayload::Reference::fromJson(const Json& value) {
    json::requireObject(value, "reference");
    return {json::requireRawValue(value, "kind", workspaceMigrationKindFromRawValue),
            json::requireString(value, "item"), json::optionalString(value, "folder")};
}

bool RestorePayload::isAcceptable() const {
    if (paths.empty() && (!references || references->empty())) {
        return false;
    }
    std::set<std::string_view> seen;
    for (const auto& path : paths) {
        if (!seen.insert(path).second || !WorkspaceMigrationPayload::isAcceptableFilePath(path)) {
            return false;
        }
    }
    if (text::isBlank(machineID)) {
        return false;
    }
    return !isScrapeRevert() || (paths.empty() && !preview && !workspaceFolder);
}

Json RestorePayload::toJson() const {
    Json out = Json::object();
    out["paths"] = paths;
    out["machineID"] = machineID;
    out["hostname"] = hostname;
    out["preview"] = preview;
    if (references) {
        out["references"] = bridge_json::recordArray(*references);
    }
    json::putOptional(out, "workspaceFolder", workspaceFolder);
    bridge_json::putOptionalBool(out, "scrapeRevert", scrapeRevert);
    return out;
}

RestorePayload RestorePayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    RestorePayload payload;
    payload.paths = json::requireStringArray(value, "paths");
    payload.machineID = json::requireString(value, "machineID");
    payload.hostname = json::requireString(value, "hostname");
    payload.preview = json::requireBool(value, "preview");
    payload.references = json::readOptionalArrayMember(value, "references", Reference::fromJson);
    payload.workspaceFolder = json::optionalString(value, "workspaceFolder");
    payload.scrapeRevert = json::optionalBool(value, "scrapeRevert");
    return payload;
}

Json RestoreResult::File::toJson() const {
    Json out = Json::object();
    out["path"] = path;
    out["hasBackup"] = hasBackup;
    if (content) {
        out["content"] = content->view();
    }
    if (changes) {
        out["changes"] = *changes;
    }
    return out;
}

RestoreResult::File RestoreResult::File::fromJson(const Json& value) {
    json::requireObject(value, "file");
    return {json::requireString(value, "path"), json::requireBool(value, "hasBackup"),
            json::optionalSecretString(value, "content"), json::optionalString(value, "changes")};
}

Json RestoreResult::Value::toJson() const {
    Json out = Json::object();
    out["found"] = found;
    if (value) {
        out["value"] = value->view();
    }
    return out;
}

RestoreResult::Value RestoreResult::Value::fromJson(const Json& value) {
    json::requireObject(value, "value");
    return {json::requireBool(value, "found"), json::optionalSecretString(value, "value")};
}

Json RestoreResult::toJson() const {
    Json out = Json::object();
    out["files"] = bridge_json::recordArray(files);
    if (values) {
        out["values"] = bridge_json::recordArray(*values);
    }
    return out;
}

RestoreResult RestoreResult::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "files", File::fromJson),
            json::readOptionalArrayMember(value, "values", Value::fromJson)};
}

} // namespace quorvel
