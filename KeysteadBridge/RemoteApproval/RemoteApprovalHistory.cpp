#include "KeysteadBridge/RemoteApproval/RemoteApprovalHistory.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <set>
#include <system_error>
#include <utility>

namespace quorvel {

namespace json = platform::json;

std::string_view rawValue(RemoteApprovalHistoryDecision decision) noexcept {
    switch (decision) {
    case RemoteApprovalHistoryDecision::approved:
        return "approved";
    case RemoteApprovalHistoryDecision::denied:
        return "denied";
    case RemoteApprovalHistoryDecision::expired:
        return "expired";
    }
    return {};
}

std::optional<RemoteApprovalHistoryDecision> remoteApprovalHistoryDecision(std::string_view text) noexcept {
    for (const auto decision :
         {RemoteApprovalHistoryDecision::approved, RemoteApprovalHistoryDecision::denied,
          RemoteApprovalHistoryDecision::expired}) {
        if (rawValue(decision) == text) {
            return decision;
        }
    }
    return std::nullopt;
}

namespace {

void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

Json sshJson(const RemoteApprovalSSHHistory& ssh) {
    Json object = Json::object();
    object["approvalID"] = ssh.approvalID.uppercaseString();
    object["keyName"] = ssh.keyName;
    object["host"] = ssh.host;
    object["username"] = ssh.username;
    putOptional(object, "operation", ssh.operation);
    if (ssh.mode) {
        object["mode"] = std::string(rawValue(*ssh.mode));
    }
    if (ssh.authorizedDurationSeconds) {
        object["authorizedDurationSeconds"] = *ssh.authorizedDurationSeconds;
    }
    return object;
}

RemoteApprovalSSHHistory sshFromJson(const Json& object) {
    RemoteApprovalSSHHistory ssh;
    ssh.approvalID = json::requireUuid(object, "approvalID");
    ssh.keyName = json::requireString(object, "keyName");
    ssh.host = json::requireString(object, "host");
    ssh.username = json::requireString(object, "username");
    ssh.operation = json::optionalString(object, "operation");
    ssh.mode = json::optionalRawValue(object, "mode", sshJITApprovalModeFromRawValue);
    ssh.authorizedDurationSeconds = json::optionalInt64(object, "authorizedDurationSeconds");
    return ssh;
}

std::string_view kindLabel(RemoteJITApprovalItemKind kind) noexcept {
    switch (kind) {
    case RemoteJITApprovalItemKind::password:
        return "Password";
    case RemoteJITApprovalItemKind::apiKey:
        return "API Key";
    case RemoteJITApprovalItemKind::certificate:
        return "Certificate";
    case RemoteJITApprovalItemKind::note:
        return "Secure Note";
    case RemoteJITApprovalItemKind::ssh:
        return "SSH Key";
    }
    return {};
}

std::vector<RemoteApprovalHistoryEntry> loadFrom(const std::filesystem::path& file) {
    std::error_code error;
    const auto text = platform::files::readTextFile(file, error);
    if (!text) {
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw std::system_error(error, "the remote approval history cannot be read");
    }
    const Json document = json::parse(*text);
    if (!document.is_array()) {
        throw json::JsonError::ofValue("history", "not an array");
    }
    return json::readElements(document, "history", RemoteApprovalHistoryEntry::fromJson);
}

} // namespace

Json RemoteApprovalHistoryEntry::toJson() const {
    Json object = Json::object();
    object["id"] = id.uppercaseString();
    if (bridgeRequestID) {
        object["bridgeRequestID"] = bridgeRequestID->uppercaseString();
    }
    object["decision"] = std::string(rawValue(decision));
    object["respondedAt"] = platform::secondsSinceReferenceDate(respondedAt);
    object["macName"] = macName;
    object["callerDisplayName"] = callerDisplayName;
    object["workingDirectory"] = workingDirectory;
    object["capabilities"] = capabilities;
    object["environmentScope"] = environmentScope;
    object["folderScopes"] = folderScopes;
    Json items = Json::array();
    for (const auto& item : requestedItems) {
        Json one = Json::object();
        one["kind"] = item.kind;
        one["name"] = item.name;
        putOptional(one, "folderPath", item.folderPath);
        items.push_back(std::move(one));
    }
    object["requestedItems"] = std::move(items);
    if (ssh) {
        object["ssh"] = sshJson(*ssh);
    }
    return object;
}

RemoteApprovalHistoryEntry RemoteApprovalHistoryEntry::fromJson(const Json& value) {
    const Json& object = json::requireObject(value, "entry");
    RemoteApprovalHistoryEntry entry;
    entry.id = json::requireUuid(object, "id");
    entry.bridgeRequestID = json::optionalUuid(object, "bridgeRequestID");
    entry.decision = json::requireRawValue(object, "decision", remoteApprovalHistoryDecision);
    entry.respondedAt = json::requireReferenceDate(object, "respondedAt");
    entry.macName = json::requireString(object, "macName");
    entry.callerDisplayName = json::requireString(object, "callerDisplayName");
    entry.workingDirectory = json::requireString(object, "workingDirectory");
    entry.capabilities = json::requireStringArray(object, "capabilities");
    entry.environmentScope = json::requireString(object, "environmentScope");
    entry.folderScopes = json::requireStringArray(object, "folderScopes");
    entry.requestedItems = json::readArrayMember(object, "requestedItems", [](const Json& element) {
        const Json& item = json::requireObject(element, "item");
        return RemoteApprovalHistoryItem{json::requireString(item, "kind"), json::requireString(item, "name"),
                                         json::optionalString(item, "folderPath")};
    });
    entry.ssh = json::readOptionalObjectMember(object, "ssh", sshFromJson);
    return entry;
}

std::vector<RemoteApprovalHistoryEntry> RemoteApprovalHistoryStore::load() const {
    return loadFrom(file_);
}

std::vector<RemoteApprovalHistoryEntry>
RemoteApprovalHistoryStore::record(const RemoteApprovalHistoryEntry& entry) {
    if (const auto error = platform::files::createDirectories(file_.parent_path(), 0700)) {
        throw std::system_error(error, "the remote approval history's folder cannot be made");
    }
    std::error_code error;
    platform::FileLock lock =
        platform::FileLock::acquire(file_.string() + ".lock", platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw std::system_error(error, "the remote approval history cannot be locked");
    }
    std::vector<RemoteApprovalHistoryEntry> entries = loadFrom(file_);
    entries.insert(entries.begin(), entry);
    if (entries.size() > maximumEntryCount_) {
        entries.resize(maximumEntryCount_);
    }
    Json array = Json::array();
    for (const auto& kept : entries) {
        array.push_back(kept.toJson());
    }
    if (const auto written = platform::files::replaceFile(file_, json::dump(array), 0600)) {
        throw std::system_error(written, "the remote approval history cannot be written");
    }
    return entries;
}

std::vector<RemoteApprovalHistoryItem>
RemoteApprovalHistoryMetadataResolver::historyItems(const std::vector<RemoteJITApprovalRequest>& requests) {
    std::set<std::pair<RemoteJITApprovalItemKind, platform::Uuid>> seen;
    std::vector<RemoteApprovalHistoryItem> items;
    for (const auto& request : requests) {
        for (const auto& item : request.descriptor.requestedItems) {
            if (seen.emplace(item.kind, item.id).second) {
                items.push_back({std::string(kindLabel(item.kind)), item.name, item.folderPath});
            }
        }
    }
    return items;
}

} // namespace quorvel
