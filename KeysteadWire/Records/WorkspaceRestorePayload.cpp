#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

using Payload = WorkspaceRestorePayload;
using Result = WorkspaceRestoreResult;

} // namespace

Json Payload::Reference::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    out["item"] = item;
    json::putOptional(out, "folder", folder);
    return out;
}

Payload::Reference Payload::Reference::fromJson(const Json& value) {
    json::requireObject(value, "reference");
    return {json::requireRawValue(value, "kind", workspaceMigrationKindFromRawValue),
            json::requireString(value, "item"), json::optionalString(value, "folder")};
}

bool Payload::isAcceptable() const {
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

Json Payload::toJson() const {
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

Payload Payload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    Payload payload;
    payload.paths = json::requireStringArray(value, "paths");
    payload.machineID = json::requireString(value, "machineID");
    payload.hostname = json::requireString(value, "hostname");
    payload.preview = json::requireBool(value, "preview");
    payload.references = json::readOptionalArrayMember(value, "references", Reference::fromJson);
    payload.workspaceFolder = json::optionalString(value, "workspaceFolder");
    payload.scrapeRevert = json::optionalBool(value, "scrapeRevert");
    return payload;
}

Json Result::File::toJson() const {
    Json out = Json::object();
    out["path"] = path;
    out["hasBackup"] = hasBackup;
    if (content) {
        out["content"] = content->view();
    }
    return out;
}

Result::File Result::File::fromJson(const Json& value) {
    json::requireObject(value, "file");
    return {json::requireString(value, "path"), json::requireBool(value, "hasBackup"),
            json::optionalSecretString(value, "content")};
}

Json Result::Value::toJson() const {
    Json out = Json::object();
    out["found"] = found;
    if (value) {
        out["value"] = value->view();
    }
    return out;
}

Result::Value Result::Value::fromJson(const Json& value) {
    json::requireObject(value, "value");
    return {json::requireBool(value, "found"), json::optionalSecretString(value, "value")};
}

Json Result::toJson() const {
    Json out = Json::object();
    out["files"] = bridge_json::recordArray(files);
    if (values) {
        out["values"] = bridge_json::recordArray(*values);
    }
    return out;
}

Result Result::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "files", File::fromJson),
            json::readOptionalArrayMember(value, "values", Value::fromJson)};
}

} // namespace quorvel
