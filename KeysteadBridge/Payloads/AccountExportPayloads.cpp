/*
 * Turns account export requests, export results and audit verification results into JSON and back.
 * For an export, the file's bytes become Base64 text because a JSON string cannot hold arbitrary
 * bytes, and they travel with the encryption flag and a dated filename.
 */
#include "KeysteadBridge/Payloads/AccountExportPayloads.hpp"

#include "Platform/Files/Base64.hpp"

namespace quorvel {

namespace json = platform::json;

// A missing body and one that tryDecode cannot turn into a request give the same result, a request
// without a password, so the caller cannot tell them apart.
ExportAccountsRequestPayload
ExportAccountsRequestPayload::fromBody(const std::optional<std::vector<std::uint8_t>>& body) {
    if (!body) {
        return {};
    }
    return BridgeCoder::tryDecode<ExportAccountsRequestPayload>(std::span<const std::uint8_t>(*body))
        .value_or(ExportAccountsRequestPayload{});
}

Json ExportAccountsRequestPayload::toJson() const {
    Json out = Json::object();
    json::putOptional(out, "password", password);
    return out;
}

ExportAccountsRequestPayload ExportAccountsRequestPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    return {json::optionalString(value, "password")};
}

ExportAccountsPayload ExportAccountsPayload::make(std::span<const std::uint8_t> fileBytes, bool encrypted,
                                                  platform::Date exportedAt) {
    return {platform::base64::encode(fileBytes), encrypted, suggestedFilenameFor(exportedAt, encrypted)};
}

std::string ExportAccountsPayload::suggestedFilenameFor(platform::Date exportedAt, bool encrypted) {
    // The first ten characters of an ISO 8601 timestamp are its date: 2024-05-01T09:30:00Z with
    // encrypted set gives "keystead-backup-2024-05-01.quorvel".
    return "keystead-backup-" + platform::formatISO8601(exportedAt).substr(0, 10) +
           (encrypted ? ".quorvel" : ".json");
}

Json ExportAccountsPayload::toJson() const {
    return Json{{"data", data}, {"encrypted", encrypted}, {"suggestedFilename", suggestedFilename}};
}

ExportAccountsPayload ExportAccountsPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::requireString(value, "data"), json::requireBool(value, "encrypted"),
            json::requireString(value, "suggestedFilename")};
}

Json AuditVerifyPayload::toJson() const {
    return Json{{"valid", valid}};
}

AuditVerifyPayload AuditVerifyPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::requireBool(value, "valid")};
}

} // namespace quorvel
