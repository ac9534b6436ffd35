/*
 * Converts the account export request, its reply and the audit check's reply to and from JSON. The
 * request is read leniently, falling back to its default value, while a reply's members are
 * required unless declared optional. An export reply starts in make, which turns the raw file
 * bytes into Base64 text and picks the name from the same encrypted flag it stores.
 */
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

ExportAccountsRequestPayload
ExportAccountsRequestPayload::fromBody(const std::optional<platform::SecretBytes>& body) {
    if (!body) {
        return {};
    }
    // The bound comes from the request type's own body limit, so the two cannot drift apart.
    return BridgeCoder::tryDecode<ExportAccountsRequestPayload>(
               body->view(), nullptr,
               BridgeCoder::boundedBy(maximumBodySize(BridgeRequestType::exportAccounts)))
        .value_or(ExportAccountsRequestPayload{});
}

Json ExportAccountsRequestPayload::toJson() const {
    Json out = Json::object();
    if (password) {
        out["password"] = password->view();
    }
    return out;
}

ExportAccountsRequestPayload ExportAccountsRequestPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    return {json::optionalSecretString(value, "password")};
}

ExportAccountsPayload ExportAccountsPayload::make(std::span<const std::uint8_t> fileBytes, bool encrypted,
                                                  platform::Date exportedAt) {
    std::string text = platform::base64::encode(fileBytes);
    ExportAccountsPayload payload{platform::SecretBytes(text), encrypted,
                                  suggestedFilenameFor(exportedAt, encrypted)};
    // The text is an ordinary string holding the whole export, so it is wiped here. The wipe has
    // to follow the construction of the payload, whose data is made from it.
    platform::secureWipe(text);
    return payload;
}

std::string ExportAccountsPayload::suggestedFilenameFor(platform::Date exportedAt, bool encrypted) {
    // The first ten characters of the ISO 8601 text are its YYYY-MM-DD part (4+1+2+1+2), so the
    // time of day stays out of the name.
    return "keystead-backup-" + platform::formatISO8601(exportedAt).substr(0, 10) +
           (encrypted ? ".quorvel" : ".json");
}

Json ExportAccountsPayload::toJson() const {
    return Json{{"data", data.view()}, {"encrypted", encrypted}, {"suggestedFilename", suggestedFilename}};
}

ExportAccountsPayload ExportAccountsPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    // The braces fill the members by position, so these reads must keep the order of the
    // declarations in the struct.
    return {json::requireSecretString(value, "data"), json::requireBool(value, "encrypted"),
            json::requireString(value, "suggestedFilename")};
}

Json AuditVerifyPayload::toJson() const {
    Json out{{"valid", valid}};
    json::putOptional(out, "setAside", setAside);
    return out;
}

AuditVerifyPayload AuditVerifyPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::requireBool(value, "valid"), json::optionalString(value, "setAside")};
}

} // namespace quorvel
