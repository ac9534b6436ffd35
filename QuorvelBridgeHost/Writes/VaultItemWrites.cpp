#include "QuorvelBridgeHost/Writes/VaultItemWrites.hpp"

#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"
#include "KeysteadCore/Vault/VaultDescribedFields.hpp"
#include "KeysteadCore/Vault/VaultItemsCoding.hpp"
#include "KeysteadTerms/Vault/CertificatePEM.hpp"

#include "Platform/Text/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::VaultItemWrites {

namespace {

using platform::Date;
using platform::SecretBytes;

// Scrape machine fields describe where a scraped item came from; an item
// that is not scraped keeps none, whatever was sent.
VaultItemCommon newCommon(const VaultWriteCommon& sent, Date now) {
    VaultItemCommon common;
    common.folderPath = sent.folderPath;
    common.createdAt = now;
    common.modifiedAt = now;
    common.isScraped = sent.isScraped.value_or(false);
    if (common.isScraped) {
        common.scrapeMachineName = sent.scrapeMachineName;
        common.scrapeMachineId = sent.scrapeMachineId;
    }
    common.environments = sent.environments.value_or(std::vector<std::string>{});
    return common;
}

template <class T>
T either(const std::optional<T>& sent, const T& stored) {
    return sent ? *sent : stored;
}

template <class T>
std::optional<T> either(const std::optional<T>& sent, const std::optional<T>& stored) {
    return sent ? sent : stored;
}

VaultItemCommon mergedCommon(const VaultItemCommon& stored, const VaultWriteCommon& sent, Date now) {
    VaultItemCommon common = stored;
    common.modifiedAt = now;
    if (sent.clearFolder.value_or(false)) {
        common.folderPath.reset();
    } else if (sent.folderPath) {
        common.folderPath = sent.folderPath;
    }
    common.isScraped = either(sent.isScraped, stored.isScraped);
    if (common.isScraped) {
        common.scrapeMachineName = either(sent.scrapeMachineName, stored.scrapeMachineName);
        common.scrapeMachineId = either(sent.scrapeMachineId, stored.scrapeMachineId);
    } else {
        common.scrapeMachineName.reset();
        common.scrapeMachineId.reset();
    }
    common.environments = either(sent.environments, stored.environments);
    return common;
}

// Stored key bytes pass through text on their way back, so an invalid
// sequence comes back as U+FFFD.
std::string asText(std::span<const std::uint8_t> bytes) {
    return platform::text::sanitizeUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Whether the payload's flag `flag` ("clearPrivateKey") empties the field
// `key` ("privateKey").
constexpr bool isClearFlagOf(std::string_view flag, std::string_view key) {
    return !key.empty() && flag.size() == key.size() + 5 && flag.starts_with("clear") &&
           flag[5] == key[0] - 'a' + 'A' && flag.substr(6) == key.substr(1);
}

// Whether the payload sends the flag that empties the field `key`, and sends
// it true.
template <const auto& sentFields, class Payload>
bool clears(const Payload& payload, std::string_view key) {
    bool clear = false;
    record_fields::forEach(sentFields, [&](const auto& each) {
        if (isClearFlagOf(each.key, key)) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(payload.*(each.member))>,
                                         std::optional<bool>>) {
                clear = clear || (payload.*(each.member)).value_or(false);
            }
        }
    });
    return clear;
}

template <VaultItemType Type>
inline constexpr const auto& sentFieldsOf = std::get<vaultKindIndex(Type)>(vault_write_fields::lists);

template <VaultItemType Type>
inline constexpr const auto& storedFieldsOf = vaultRecordFields<Type, VaultRecordForm::storedItem>();

// Calls `each(kept, sent, key)` for each field of the payload that the item
// keeps, matched by the keys of the kind's description: the item's member,
// the payload's and their key.
template <VaultItemType Type, class Fields, class Payload, class Each>
void forEachSentField(Fields& fields, const Payload& payload, Each&& each) {
    constexpr const auto& sent = sentFieldsOf<Type>;
    constexpr const auto& stored = storedFieldsOf<Type>;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        (
            [&] {
                constexpr auto field = std::get<Index>(sent);
                constexpr std::size_t at = indexOfDescribedField(stored, field.key);
                if constexpr (at < std::tuple_size_v<std::remove_cvref_t<decltype(stored)>>) {
                    each(fields.*(std::get<at>(stored).member), payload.*(field.member), field.key);
                }
            }(),
            ...);
    }
    (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(sent)>>>{});
}

template <class Value>
constexpr bool isOptional = record_fields::MemberTraits<Value>::isOptional;

// A new item of the payload's fields: what the payload lacks takes the
// defaults of a new item.
template <class Item, class Payload>
Item newItem(const Payload& payload, const platform::Uuid& id, Date now) {
    typename Item::Aggregate fields{};
    forEachSentField<Item::type>(fields, payload, [](auto& kept, const auto& sent, std::string_view) {
        using Kept = std::remove_cvref_t<decltype(kept)>;
        if constexpr (std::is_same_v<Kept, std::vector<std::uint8_t>>) {
            kept = bytesOf(sent.value_or(""));
        } else if constexpr (isOptional<Kept>) {
            kept = sent;
        } else {
            kept = sent.value_or(kept);
        }
    });
    // An expiry sent with the item destroys it when it comes.
    if constexpr (requires { fields.autoDestroyOnExpiry; }) {
        fields.autoDestroyOnExpiry = fields.expiresAt.has_value();
    }
    // A key type not sent is read off the public key text.
    if constexpr (requires { fields.keyType; }) {
        if (!payload.keyType) {
            fields.keyType = SSHKeyTypeDetector::detect(payload.publicKey.value_or(""));
        }
    }
    fields.common = newCommon(payload.common, now);
    return Item(id, std::move(fields));
}

} // namespace

std::optional<std::string> separatePrivateKey(CertificateWritePayload& payload) {
    if (!payload.certificate || !CertificatePEM::holdsPrivateKey(payload.certificate->view())) {
        return std::nullopt;
    }
    auto parts = CertificatePEM::split(payload.certificate->view());
    if (parts.certificates.empty()) {
        return std::string(certificateTextWithoutCertificateMessage);
    }
    if (payload.privateKey) {
        return std::string(twoPrivateKeysMessage);
    }
    payload.certificate = std::move(parts.certificates);
    payload.privateKey = std::move(parts.privateKeys);
    return std::nullopt;
}

template <class Item, class Payload>
Item merged(const Item& stored, const Payload& payload, Date now) {
    typename Item::Aggregate fields = stored;
    forEachSentField<Item::type>(fields, payload, [&](auto& kept, const auto& sent, std::string_view key) {
        using Kept = std::remove_cvref_t<decltype(kept)>;
        if constexpr (std::is_same_v<Kept, std::vector<std::uint8_t>>) {
            kept = bytesOf(sent ? *sent : asText(kept));
        } else if constexpr (isOptional<Kept>) {
            if (clears<sentFieldsOf<Item::type>>(payload, key)) {
                kept.reset();
            } else if (sent) {
                kept = sent;
            }
        } else if (sent) {
            kept = *sent;
        }
    });
    // Clearing an expiry turns destruction on expiry off; a new expiry
    // turns it on.
    if constexpr (requires { payload.clearExpiresAt; }) {
        if (payload.clearExpiresAt.value_or(false)) {
            fields.autoDestroyOnExpiry = false;
        } else if (payload.expiresAt) {
            fields.autoDestroyOnExpiry = true;
        }
    }
    // Key material kept as bytes travels as text: the private key kept
    // beside a public key of bytes comes back through text too.
    if constexpr (requires { fields.publicKey; }) {
        if (!payload.privateKey) {
            std::string text = asText(stored.privateKey.span());
            fields.privateKey = SecretBytes(text);
            platform::secureWipe(text);
        }
    }
    fields.common = mergedCommon(stored.common, payload.common, now);
    return Item(stored.id(), std::move(fields));
}

PasswordItem newPassword(const PasswordWritePayload& payload, const platform::Uuid& id, Date now) {
    return newItem<PasswordItem>(payload, id, now);
}
APIKeyItem newAPIKey(const APIKeyWritePayload& payload, const platform::Uuid& id, Date now) {
    return newItem<APIKeyItem>(payload, id, now);
}
CertificateItem newCertificate(const CertificateWritePayload& payload, const platform::Uuid& id, Date now) {
    return newItem<CertificateItem>(payload, id, now);
}
SecureNoteItem newNote(const NoteWritePayload& payload, const platform::Uuid& id, Date now) {
    return newItem<SecureNoteItem>(payload, id, now);
}
SSHKeyItem newSSHKey(const SSHKeyWritePayload& payload, const platform::Uuid& id, Date now) {
    return newItem<SSHKeyItem>(payload, id, now);
}

template PasswordItem merged(const PasswordItem&, const PasswordWritePayload&, Date);
template APIKeyItem merged(const APIKeyItem&, const APIKeyWritePayload&, Date);
template CertificateItem merged(const CertificateItem&, const CertificateWritePayload&, Date);
template SecureNoteItem merged(const SecureNoteItem&, const NoteWritePayload&, Date);
template SSHKeyItem merged(const SSHKeyItem&, const SSHKeyWritePayload&, Date);

} // namespace quorvel::VaultItemWrites
