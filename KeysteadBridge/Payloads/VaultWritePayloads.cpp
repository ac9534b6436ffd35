/*
 * Describes the bodies of vault write requests and turns them into JSON and back. Each of the five
 * item payloads has a table that pairs a JSON key with an optional member, and the same table
 * drives encoding, decoding and the test for whether an update asks for anything. A member without
 * a value means the sender did not mention that field, which differs from a value that is empty or
 * false. The small payloads at the end have required fields only and are written out by hand.
 */
#include "KeysteadBridge/Payloads/VaultWritePayloads.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// How a field counts towards "an update gives something": the clear flags
// ask for a change only when true, every other field whenever present.
enum class Counts { whenPresent, whenTrue };

// One row of a payload's table. The pointer to member names a field of the type, not of one
// object, so a single table serves every instance.
template <typename Owner, typename Value>
struct Field {
    std::string_view key;
    std::optional<Value> Owner::*member;
    Counts counts = Counts::whenPresent;
};

// Deduces the owner and value types from the member pointer, so a row states only its key and
// member. Fields count when present unless the row says otherwise.
template <typename Owner, typename Value>
constexpr Field<Owner, Value> field(std::string_view key, std::optional<Value> Owner::*member,
                                    Counts counts = Counts::whenPresent) {
    return {key, member, counts};
}

// One overload for each value type the tables use, chosen by encodeFields through the member's
// type. A new overload belongs above encodeFields: for types such as bool or std::string, the
// template finds only what is declared before it.
Json encodeValue(const std::string& value) {
    return value;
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
// Enumerations travel as their raw values, which the matching Decode specialisation looks up again
// when reading.
Json encodeValue(SSHKeyType value) {
    return rawValue(value);
}
Json encodeValue(SSHKeyApprovalPolicy value) {
    return rawValue(value);
}

// Reading is chosen by the wanted type alone, and functions cannot be overloaded on their return
// type, hence a template to specialise. The general form has no body, so a row whose type has no
// reader fails to compile.
template <typename Value>
struct Decode;

template <>
struct Decode<std::string> {
    static std::optional<std::string> read(const Json& object, std::string_view key) {
        return json::optionalString(object, key);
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
        // Text that names no known type is an error and not an absent value. Returning no value
        // here would make a misspelt type look like a field the sender left out.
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
        // As with the key type, an unknown policy must fail loudly, since an empty result already
        // means that the key was not given.
        if (!policy) {
            throw JsonError(std::string(key), "unknown SSH key approval policy");
        }
        return policy;
    }
};

// Walks the table in order and writes the members that hold a value. Absent members leave no key
// at all, not a null, so the reader can tell an unmentioned field from one that was set.
template <typename Payload, typename Fields>
Json encodeFields(const Payload& payload, const Fields& fields) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    // Tests whether the optional holds something, not what it holds: a false flag,
                    // an empty string and an empty list are all written.
                    if (const auto& value = payload.*(each.member)) {
                        out[std::string(each.key)] = encodeValue(*value);
                    }
                }(),
                ...);
        },
        fields);
    return out;
}

// The inverse of encodeFields. It starts from a payload built without arguments and assigns every
// member in the table, taking the reader from the member's own value type. A member missing from
// the table would stay unset here and would not be written by encodeFields either, so a new field
// needs its row.
template <typename Payload, typename Fields>
Payload decodeFields(const Json& value, const Fields& fields) {
    json::requireObject(value, "body");
    Payload payload;
    std::apply(
        [&](const auto&... each) {
            ((payload.*(each.member) =
                  Decode<typename std::remove_cvref_t<decltype(payload.*(each.member))>::value_type>::read(
                      value, each.key)),
             ...);
        },
        fields);
    return payload;
}

// True as soon as one row asks for a change; the fold stops at the first that does. A body with
// only clearFolder false gives false, one with clearFolder true gives true, and one with only
// isScraped false also gives true, because that row counts by presence.
template <typename Payload, typename Fields>
bool anyFieldCounts(const Payload& payload, const Fields& fields) {
    return std::apply(
        [&](const auto&... each) {
            const auto counts = [&](const auto& one) {
                const auto& value = payload.*(one.member);
                if (!value) {
                    return false;
                }
                // Decided at compile time, because *value can serve as a condition only for flags;
                // the same expression would not compile for a string or a list.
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

// Keeps an absent list absent. Turning it into an empty list would make an update that never
// mentions environments count as changing them.
std::optional<std::vector<std::string>> normalizedTags(const std::optional<std::vector<std::string>>& tags) {
    if (!tags) {
        return std::nullopt;
    }
    return VaultEnvironmentTags::normalized(*tags);
}

using P = PasswordWritePayload;
// The order of the rows is the order in which fields are read, so with several bad values the
// first one listed is the one reported. The keys are the wire format: renaming one breaks peers
// that still use the old name.
const auto passwordFields = std::make_tuple(
    field("name", &P::name), field("username", &P::username), field("password", &P::password),
    field("website", &P::website), field("notes", &P::notes), field("isScraped", &P::isScraped),
    field("folderPath", &P::folderPath), field("clearFolder", &P::clearFolder, Counts::whenTrue),
    field("scrapeMachineName", &P::scrapeMachineName), field("scrapeMachineId", &P::scrapeMachineId),
    field("expiresAt", &P::expiresAt), field("clearExpiresAt", &P::clearExpiresAt, Counts::whenTrue),
    field("environments", &P::environments));

using A = APIKeyWritePayload;
// Differs from the password table in having a key and no username or password; both clear flags
// again count only when true.
const auto apiKeyFields = std::make_tuple(
    field("name", &A::name), field("key", &A::key), field("website", &A::website), field("notes", &A::notes),
    field("isScraped", &A::isScraped), field("folderPath", &A::folderPath),
    field("clearFolder", &A::clearFolder, Counts::whenTrue),
    field("scrapeMachineName", &A::scrapeMachineName), field("scrapeMachineId", &A::scrapeMachineId),
    field("expiresAt", &A::expiresAt), field("clearExpiresAt", &A::clearExpiresAt, Counts::whenTrue),
    field("environments", &A::environments));

using C = CertificateWritePayload;
// Has three fields that can be cleared or set, but only two clear flags, for the private key and
// the folder. There is no expiry here.
const auto certificateFields = std::make_tuple(
    field("name", &C::name), field("certificate", &C::certificate), field("privateKey", &C::privateKey),
    field("clearPrivateKey", &C::clearPrivateKey, Counts::whenTrue), field("notes", &C::notes),
    field("isScraped", &C::isScraped), field("folderPath", &C::folderPath),
    field("clearFolder", &C::clearFolder, Counts::whenTrue),
    field("scrapeMachineName", &C::scrapeMachineName), field("scrapeMachineId", &C::scrapeMachineId),
    field("environments", &C::environments));

using N = NoteWritePayload;
// Notes use title and content where the other items have a name and a value.
const auto noteFields = std::make_tuple(
    field("title", &N::title), field("content", &N::content), field("isScraped", &N::isScraped),
    field("folderPath", &N::folderPath), field("clearFolder", &N::clearFolder, Counts::whenTrue),
    field("scrapeMachineName", &N::scrapeMachineName), field("scrapeMachineId", &N::scrapeMachineId),
    field("environments", &N::environments));

using S = SSHKeyWritePayload;
// keyType and approvalPolicy are the rows whose readers can refuse a well-formed string.
// boundHosts and environments are lists, so an empty one still counts as given.
const auto sshKeyFields = std::make_tuple(
    field("name", &S::name), field("publicKey", &S::publicKey), field("privateKey", &S::privateKey),
    field("comment", &S::comment), field("fingerprint", &S::fingerprint), field("passphrase", &S::passphrase),
    field("isScraped", &S::isScraped), field("folderPath", &S::folderPath),
    field("clearFolder", &S::clearFolder, Counts::whenTrue),
    field("scrapeMachineName", &S::scrapeMachineName), field("scrapeMachineId", &S::scrapeMachineId),
    field("keyType", &S::keyType), field("approvalPolicy", &S::approvalPolicy),
    field("boundHosts", &S::boundHosts), field("environments", &S::environments));

} // namespace

// In the initialisers the name inside the parentheses is the parameter, which hides the member, so
// each move takes from the argument. environments comes by reference because normalizedTags builds
// a new list and has nothing to move from.
PasswordWritePayload::PasswordWritePayload(
    std::optional<std::string> name, std::optional<std::string> username, std::optional<std::string> password,
    std::optional<std::string> website, std::optional<std::string> notes, std::optional<bool> isScraped,
    std::optional<std::string> folderPath, std::optional<bool> clearFolder,
    std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
    std::optional<platform::Date> expiresAt, std::optional<bool> clearExpiresAt,
    const std::optional<std::vector<std::string>>& environments)
    : name(std::move(name)), username(std::move(username)), password(std::move(password)),
      website(std::move(website)), notes(std::move(notes)), isScraped(isScraped),
      folderPath(std::move(folderPath)), clearFolder(clearFolder),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      expiresAt(expiresAt), clearExpiresAt(clearExpiresAt), environments(normalizedTags(environments)) {}

// Tests presence only: an empty string satisfies it. The same holds for this method on the other
// payloads.
bool PasswordWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && username && password;
}
// Also true for a payload that lacks the fields needed for an add, since an update may touch a
// single field, such as notes.
bool PasswordWritePayload::hasFieldsToUpdate() const noexcept {
    return anyFieldCounts(*this, passwordFields);
}
Json PasswordWritePayload::toJson() const {
    return encodeFields(*this, passwordFields);
}
PasswordWritePayload PasswordWritePayload::fromJson(const Json& value) {
    return decodeFields<PasswordWritePayload>(value, passwordFields);
}

APIKeyWritePayload::APIKeyWritePayload(
    std::optional<std::string> name, std::optional<std::string> key, std::optional<std::string> website,
    std::optional<std::string> notes, std::optional<bool> isScraped, std::optional<std::string> folderPath,
    std::optional<bool> clearFolder, std::optional<std::string> scrapeMachineName,
    std::optional<std::string> scrapeMachineId, std::optional<platform::Date> expiresAt,
    std::optional<bool> clearExpiresAt, const std::optional<std::vector<std::string>>& environments)
    : name(std::move(name)), key(std::move(key)), website(std::move(website)), notes(std::move(notes)),
      isScraped(isScraped), folderPath(std::move(folderPath)), clearFolder(clearFolder),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      expiresAt(expiresAt), clearExpiresAt(clearExpiresAt), environments(normalizedTags(environments)) {}

bool APIKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && key;
}
bool APIKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return anyFieldCounts(*this, apiKeyFields);
}
Json APIKeyWritePayload::toJson() const {
    return encodeFields(*this, apiKeyFields);
}
APIKeyWritePayload APIKeyWritePayload::fromJson(const Json& value) {
    return decodeFields<APIKeyWritePayload>(value, apiKeyFields);
}

// privateKey and clearPrivateKey are stored as given. Nothing here settles which one wins if both
// are set.
CertificateWritePayload::CertificateWritePayload(
    std::optional<std::string> name, std::optional<std::string> certificate,
    std::optional<std::string> privateKey, std::optional<bool> clearPrivateKey,
    std::optional<std::string> notes, std::optional<bool> isScraped, std::optional<std::string> folderPath,
    std::optional<bool> clearFolder, std::optional<std::string> scrapeMachineName,
    std::optional<std::string> scrapeMachineId, const std::optional<std::vector<std::string>>& environments)
    : name(std::move(name)), certificate(std::move(certificate)), privateKey(std::move(privateKey)),
      clearPrivateKey(clearPrivateKey), notes(std::move(notes)), isScraped(isScraped),
      folderPath(std::move(folderPath)), clearFolder(clearFolder),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      environments(normalizedTags(environments)) {}

// The private key is not needed, so a certificate can be added on its own.
bool CertificateWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && certificate;
}
bool CertificateWritePayload::hasFieldsToUpdate() const noexcept {
    return anyFieldCounts(*this, certificateFields);
}
Json CertificateWritePayload::toJson() const {
    return encodeFields(*this, certificateFields);
}
CertificateWritePayload CertificateWritePayload::fromJson(const Json& value) {
    return decodeFields<CertificateWritePayload>(value, certificateFields);
}

NoteWritePayload::NoteWritePayload(std::optional<std::string> title, std::optional<std::string> content,
                                   std::optional<bool> isScraped, std::optional<std::string> folderPath,
                                   std::optional<bool> clearFolder,
                                   std::optional<std::string> scrapeMachineName,
                                   std::optional<std::string> scrapeMachineId,
                                   const std::optional<std::vector<std::string>>& environments)
    : title(std::move(title)), content(std::move(content)), isScraped(isScraped),
      folderPath(std::move(folderPath)), clearFolder(clearFolder),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      environments(normalizedTags(environments)) {}

bool NoteWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return title && content;
}
bool NoteWritePayload::hasFieldsToUpdate() const noexcept {
    return anyFieldCounts(*this, noteFields);
}
Json NoteWritePayload::toJson() const {
    return encodeFields(*this, noteFields);
}
NoteWritePayload NoteWritePayload::fromJson(const Json& value) {
    return decodeFields<NoteWritePayload>(value, noteFields);
}

// boundHosts is taken by value and moved in unchanged, while environments goes through
// normalizedTags.
SSHKeyWritePayload::SSHKeyWritePayload(
    std::optional<std::string> name, std::optional<std::string> publicKey,
    std::optional<std::string> privateKey, std::optional<std::string> comment,
    std::optional<std::string> fingerprint, std::optional<std::string> passphrase,
    std::optional<bool> isScraped, std::optional<std::string> folderPath, std::optional<bool> clearFolder,
    std::optional<std::string> scrapeMachineName, std::optional<std::string> scrapeMachineId,
    std::optional<SSHKeyType> keyType, std::optional<SSHKeyApprovalPolicy> approvalPolicy,
    std::optional<std::vector<std::string>> boundHosts,
    const std::optional<std::vector<std::string>>& environments)
    : name(std::move(name)), publicKey(std::move(publicKey)), privateKey(std::move(privateKey)),
      comment(std::move(comment)), fingerprint(std::move(fingerprint)), passphrase(std::move(passphrase)),
      isScraped(isScraped), folderPath(std::move(folderPath)), clearFolder(clearFolder),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      keyType(keyType), approvalPolicy(approvalPolicy), boundHosts(std::move(boundHosts)),
      environments(normalizedTags(environments)) {}

// Asks for more than the other payloads: the comment and fingerprint must be given by the sender
// and are not worked out here. The passphrase, key type and approval policy may be absent.
bool SSHKeyWritePayload::hasRequiredFieldsForAdd() const noexcept {
    return name && publicKey && privateKey && comment && fingerprint;
}
bool SSHKeyWritePayload::hasFieldsToUpdate() const noexcept {
    return anyFieldCounts(*this, sshKeyFields);
}
Json SSHKeyWritePayload::toJson() const {
    return encodeFields(*this, sshKeyFields);
}
SSHKeyWritePayload SSHKeyWritePayload::fromJson(const Json& value) {
    return decodeFields<SSHKeyWritePayload>(value, sshKeyFields);
}

Json PasswordConversionPayload::toJson() const {
    return Json{{"targetType", targetType}};
}
PasswordConversionPayload PasswordConversionPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    // Any string is accepted as targetType at this point; only its presence and type are checked.
    return {json::requireString(value, "targetType")};
}

// No value means that nothing but whitespace was given, so callers need not test for an empty
// string themselves. " Work " gives "Work". The stored path stays as it was, and toJson sends it
// untrimmed.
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
    // Filled by position, so the id must come before the message; both are strings and a swap
    // would compile.
    return {json::requireString(value, "id"), json::requireString(value, "message")};
}

} // namespace quorvel
