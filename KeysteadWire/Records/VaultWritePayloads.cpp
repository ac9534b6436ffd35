#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

using record_fields::Counts;
using record_fields::field;

using W = VaultWriteCommon;
const auto writeCommonFields =
    std::make_tuple(field("isScraped", &W::isScraped), field("folderPath", &W::folderPath),
                    field("clearFolder", &W::clearFolder, Counts::whenTrue),
                    field("scrapeMachineName", &W::scrapeMachineName),
                    field("scrapeMachineId", &W::scrapeMachineId), field("environments", &W::environments));

// Every item payload: the kind's own keys and the shared ones in one flat
// object.
template <typename Payload, typename Fields>
Json encodePayload(const Payload& payload, const Fields& fields) {
    return record_fields::encodeWithCommon(payload, fields, writeCommonFields);
}

template <typename Payload, typename Fields>
Payload decodePayload(const Json& value, const Fields& fields) {
    return record_fields::decodeWithCommon<Payload>(value, "body", fields, writeCommonFields);
}

template <typename Payload, typename Fields>
bool givesSomething(const Payload& payload, const Fields& fields) {
    return record_fields::anyCounts(payload, fields) ||
           record_fields::anyCounts(payload.common, writeCommonFields);
}

} // namespace

PasswordWritePayload::PasswordWritePayload(PasswordWriteFields fields)
    : PasswordWriteFields(std::move(fields)) {}

bool PasswordWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && username && password;
}
bool PasswordWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, vault_write_fields::password);
}
Json PasswordWritePayload::toJson() const {
    return encodePayload(*this, vault_write_fields::password);
}
PasswordWritePayload PasswordWritePayload::fromJson(const Json& value) {
    return decodePayload<PasswordWritePayload>(value, vault_write_fields::password);
}

APIKeyWritePayload::APIKeyWritePayload(APIKeyWriteFields fields) : APIKeyWriteFields(std::move(fields)) {}

bool APIKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && key;
}
bool APIKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, vault_write_fields::apiKey);
}
Json APIKeyWritePayload::toJson() const {
    return encodePayload(*this, vault_write_fields::apiKey);
}
APIKeyWritePayload APIKeyWritePayload::fromJson(const Json& value) {
    return decodePayload<APIKeyWritePayload>(value, vault_write_fields::apiKey);
}

CertificateWritePayload::CertificateWritePayload(CertificateWriteFields fields)
    : CertificateWriteFields(std::move(fields)) {}

bool CertificateWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && certificate;
}
bool CertificateWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, vault_write_fields::certificate);
}
Json CertificateWritePayload::toJson() const {
    return encodePayload(*this, vault_write_fields::certificate);
}
CertificateWritePayload CertificateWritePayload::fromJson(const Json& value) {
    return decodePayload<CertificateWritePayload>(value, vault_write_fields::certificate);
}

NoteWritePayload::NoteWritePayload(NoteWriteFields fields) : NoteWriteFields(std::move(fields)) {}

bool NoteWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return title && content;
}
bool NoteWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, vault_write_fields::note);
}
Json NoteWritePayload::toJson() const {
    return encodePayload(*this, vault_write_fields::note);
}
NoteWritePayload NoteWritePayload::fromJson(const Json& value) {
    return decodePayload<NoteWritePayload>(value, vault_write_fields::note);
}

SSHKeyWritePayload::SSHKeyWritePayload(SSHKeyWriteFields fields) : SSHKeyWriteFields(std::move(fields)) {}

bool SSHKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && publicKey && privateKey && comment && fingerprint;
}
bool SSHKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, vault_write_fields::sshKey);
}
Json SSHKeyWritePayload::toJson() const {
    return encodePayload(*this, vault_write_fields::sshKey);
}
SSHKeyWritePayload SSHKeyWritePayload::fromJson(const Json& value) {
    return decodePayload<SSHKeyWritePayload>(value, vault_write_fields::sshKey);
}

Json PasswordConversionPayload::toJson() const {
    return Json{{"targetType", targetType}};
}
PasswordConversionPayload PasswordConversionPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    return {json::requireString(value, "targetType")};
}

std::optional<std::string> VaultFolderWritePayload::trimmedPath() const {
    std::string trimmed = platform::text::trimWhitespace(path);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}
Json VaultFolderWritePayload::toJson() const {
    return Json{{"path", path}};
}
VaultFolderWritePayload VaultFolderWritePayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    return {json::requireString(value, "path")};
}

Json WriteResultPayload::toJson() const {
    return Json{{"id", id}, {"message", message}};
}
WriteResultPayload WriteResultPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::requireString(value, "id"), json::requireString(value, "message")};
}

} // namespace quorvel
