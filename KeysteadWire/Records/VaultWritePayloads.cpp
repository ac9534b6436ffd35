#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// How a field counts towards "an update gives something": the clear flags
// ask for a change only when true, every other field whenever present.
enum class Counts { whenPresent, whenTrue };

template <typename Owner, typename Value>
struct Field {
    std::string_view key;
    std::optional<Value> Owner::*member;
    Counts counts = Counts::whenPresent;
};

template <typename Owner, typename Value>
constexpr Field<Owner, Value> field(std::string_view key, std::optional<Value> Owner::*member,
                                    Counts counts = Counts::whenPresent) {
    return {key, member, counts};
}

Json encodeValue(const std::string& value) {
    return value;
}
Json encodeValue(const platform::SecretBytes& value) {
    return value.view();
}
Json encodeValue(bool value) {
    return value;
}
Json encodeValue(platform::Date value) {
    return json::iso8601Value(value);
}
Json encodeValue(const std::vector<std::string>& value) {
    return value;
}
Json encodeValue(SSHKeyType value) {
    return rawValue(value);
}
Json encodeValue(SSHKeyApprovalPolicy value) {
    return rawValue(value);
}

template <typename Value>
struct Decode;

template <>
struct Decode<std::string> {
    static std::optional<std::string> read(const Json& object, std::string_view key) {
        return json::optionalString(object, key);
    }
};
template <>
struct Decode<platform::SecretBytes> {
    static std::optional<platform::SecretBytes> read(const Json& object, std::string_view key) {
        return json::optionalSecretString(object, key);
    }
};
template <>
struct Decode<bool> {
    static std::optional<bool> read(const Json& object, std::string_view key) {
        return json::optionalBool(object, key);
    }
};
template <>
struct Decode<platform::Date> {
    static std::optional<platform::Date> read(const Json& object, std::string_view key) {
        return json::optionalISO8601Date(object, key);
    }
};
template <>
struct Decode<std::vector<std::string>> {
    static std::optional<std::vector<std::string>> read(const Json& object, std::string_view key) {
        return json::optionalStringArray(object, key);
    }
};
template <>
struct Decode<SSHKeyType> {
    static std::optional<SSHKeyType> read(const Json& object, std::string_view key) {
        const auto text = json::optionalString(object, key);
        if (!text) {
            return std::nullopt;
        }
        const auto type = sshKeyTypeFromRawValue(*text);
        if (!type) {
            throw JsonError(std::string(key), "unknown SSH key type");
        }
        return type;
    }
};
template <>
struct Decode<SSHKeyApprovalPolicy> {
    static std::optional<SSHKeyApprovalPolicy> read(const Json& object, std::string_view key) {
        const auto text = json::optionalString(object, key);
        if (!text) {
            return std::nullopt;
        }
        const auto policy = sshKeyApprovalPolicyFromRawValue(*text);
        if (!policy) {
            throw JsonError(std::string(key), "unknown SSH key approval policy");
        }
        return policy;
    }
};

template <typename Owner, typename Fields>
void putFields(Json& out, const Owner& owner, const Fields& fields) {
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    if (const auto& value = owner.*(each.member)) {
                        out[each.key] = encodeValue(*value);
                    }
                }(),
                ...);
        },
        fields);
}

template <typename Owner, typename Fields>
void readFields(const Json& value, Owner& owner, const Fields& fields) {
    std::apply(
        [&](const auto&... each) {
            ((owner.*(each.member) =
                  Decode<typename std::remove_cvref_t<decltype(owner.*(each.member))>::value_type>::read(
                      value, each.key)),
             ...);
        },
        fields);
}

template <typename Owner, typename Fields>
bool anyFieldCounts(const Owner& owner, const Fields& fields) {
    return std::apply(
        [&](const auto&... each) {
            const auto counts = [&](const auto& one) {
                const auto& value = owner.*(one.member);
                if (!value) {
                    return false;
                }
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*value)>, bool>) {
                    return one.counts == Counts::whenPresent || *value;
                } else {
                    return true;
                }
            };
            return (counts(each) || ...);
        },
        fields);
}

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
    Json out = Json::object();
    putFields(out, payload, fields);
    putFields(out, payload.common, commonFields);
    return out;
}

template <typename Payload, typename Fields>
Payload decodePayload(const Json& value, const Fields& fields) {
    json::requireObject(value, "body");
    Payload payload;
    readFields(value, payload, fields);
    readFields(value, payload.common, commonFields);
    return payload;
}

template <typename Payload, typename Fields>
bool givesSomething(const Payload& payload, const Fields& fields) {
    return anyFieldCounts(payload, fields) || anyFieldCounts(payload.common, commonFields);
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
