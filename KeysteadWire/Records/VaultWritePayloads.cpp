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
const auto commonFields =
    std::make_tuple(field("isScraped", &W::isScraped), field("folderPath", &W::folderPath),
                    field("clearFolder", &W::clearFolder, Counts::whenTrue),
                    field("scrapeMachineName", &W::scrapeMachineName),
                    field("scrapeMachineId", &W::scrapeMachineId), field("environments", &W::environments));

// Every item payload: the kind's own keys and the shared ones in one flat
// object.
template <typename Payload, typename Fields>
Json encodePayload(const Payload& payload, const Fields& fields) {
    return record_fields::encodeWithCommon(payload, fields, commonFields);
}

template <typename Payload, typename Fields>
Payload decodePayload(const Json& value, const Fields& fields) {
    return record_fields::decodeWithCommon<Payload>(value, "body", fields, commonFields);
}

template <typename Payload, typename Fields>
bool givesSomething(const Payload& payload, const Fields& fields) {
    return record_fields::anyCounts(payload, fields) ||
           record_fields::anyCounts(payload.common, commonFields);
}

using P = PasswordWritePayload;
const auto passwordFields = std::make_tuple(field("name", &P::name), field("username", &P::username),
                                            field("password", &P::password), field("website", &P::website),
                                            field("notes", &P::notes), field("expiresAt", &P::expiresAt),
                                            field("clearExpiresAt", &P::clearExpiresAt, Counts::whenTrue));

using A = APIKeyWritePayload;
const auto apiKeyFields = std::make_tuple(
    field("name", &A::name), field("key", &A::key), field("website", &A::website), field("notes", &A::notes),
    field("expiresAt", &A::expiresAt), field("clearExpiresAt", &A::clearExpiresAt, Counts::whenTrue));

using C = CertificateWritePayload;
const auto certificateFields = std::make_tuple(
    field("name", &C::name), field("certificate", &C::certificate), field("privateKey", &C::privateKey),
    field("clearPrivateKey", &C::clearPrivateKey, Counts::whenTrue), field("notes", &C::notes));

using N = NoteWritePayload;
const auto noteFields = std::make_tuple(field("title", &N::title), field("content", &N::content));

using S = SSHKeyWritePayload;
const auto sshKeyFields = std::make_tuple(
    field("name", &S::name), field("publicKey", &S::publicKey), field("privateKey", &S::privateKey),
    field("comment", &S::comment), field("fingerprint", &S::fingerprint), field("passphrase", &S::passphrase),
    field("keyType", &S::keyType), field("approvalPolicy", &S::approvalPolicy),
    field("boundHosts", &S::boundHosts));

} // namespace

PasswordWritePayload::PasswordWritePayload(PasswordWriteFields fields)
    : PasswordWriteFields(std::move(fields)) {}

bool PasswordWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && username && password;
}
bool PasswordWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, passwordFields);
}
Json PasswordWritePayload::toJson() const {
    return encodePayload(*this, passwordFields);
}
PasswordWritePayload PasswordWritePayload::fromJson(const Json& value) {
    return decodePayload<PasswordWritePayload>(value, passwordFields);
}

APIKeyWritePayload::APIKeyWritePayload(APIKeyWriteFields fields) : APIKeyWriteFields(std::move(fields)) {}

bool APIKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && key;
}
bool APIKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, apiKeyFields);
}
Json APIKeyWritePayload::toJson() const {
    return encodePayload(*this, apiKeyFields);
}
APIKeyWritePayload APIKeyWritePayload::fromJson(const Json& value) {
    return decodePayload<APIKeyWritePayload>(value, apiKeyFields);
}

CertificateWritePayload::CertificateWritePayload(CertificateWriteFields fields)
    : CertificateWriteFields(std::move(fields)) {}

bool CertificateWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && certificate;
}
bool CertificateWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, certificateFields);
}
Json CertificateWritePayload::toJson() const {
    return encodePayload(*this, certificateFields);
}
CertificateWritePayload CertificateWritePayload::fromJson(const Json& value) {
    return decodePayload<CertificateWritePayload>(value, certificateFields);
}

NoteWritePayload::NoteWritePayload(NoteWriteFields fields) : NoteWriteFields(std::move(fields)) {}

bool NoteWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return title && content;
}
bool NoteWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, noteFields);
}
Json NoteWritePayload::toJson() const {
    return encodePayload(*this, noteFields);
}
NoteWritePayload NoteWritePayload::fromJson(const Json& value) {
    return decodePayload<NoteWritePayload>(value, noteFields);
}

SSHKeyWritePayload::SSHKeyWritePayload(SSHKeyWriteFields fields) : SSHKeyWriteFields(std::move(fields)) {}

bool SSHKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && publicKey && privateKey && comment && fingerprint;
}
bool SSHKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return givesSomething(*this, sshKeyFields);
}
Json SSHKeyWritePayload::toJson() const {
    return encodePayload(*this, sshKeyFields);
}
SSHKeyWritePayload SSHKeyWritePayload::fromJson(const Json& value) {
    return decodePayload<SSHKeyWritePayload>(value, sshKeyFields);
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
