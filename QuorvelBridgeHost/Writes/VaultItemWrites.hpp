#pragma once

#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

// The vault items that the command-line tool's writes make: a new item from
// an add payload, and a stored item with an update payload laid over it.
// Pure functions: the caller supplies the identifier and the time.
//
// An add takes every field of the payload as sent and fills what is absent
// with the defaults of a new item (not a favourite, command-line access on).
// An update replaces a stored field whenever the payload carries it, even as
// an empty text or list; the clear flags win over a value sent beside them;
// scrape machine fields live only while the item counts as scraped. The
// identifier, creation date, favourite flag and command-line flag are never
// taken from a payload.
namespace quorvel::VaultItemWrites {

// A certificate text sent with its private key inside (one PEM file of
// both): the certificate blocks stay its text and the key blocks become the
// payload's private key, so that the key is kept as the item's secret and
// never shown as certificate data. A text without a key block is left as it
// was sent. Gives the refusal of a text that holds a key but no certificate,
// or a key while the payload sends one of its own; the payload is then
// unchanged.
std::optional<std::string> separatePrivateKey(CertificateWritePayload& payload);
inline constexpr std::string_view certificateTextWithoutCertificateMessage =
    "The certificate text holds a private key but no certificate";
inline constexpr std::string_view twoPrivateKeysMessage =
    "The certificate text holds a private key and another one is sent beside it: send one of them";

// Each kind's add: one reading of the payload's fields against the kind's
// description makes them all; the request table names them one by one.
PasswordItem newPassword(const PasswordWritePayload& payload, const platform::Uuid& id, platform::Date now);
APIKeyItem newAPIKey(const APIKeyWritePayload& payload, const platform::Uuid& id, platform::Date now);
CertificateItem newCertificate(const CertificateWritePayload& payload, const platform::Uuid& id,
                               platform::Date now);
SecureNoteItem newNote(const NoteWritePayload& payload, const platform::Uuid& id, platform::Date now);
// The key type, when not sent, is read off the public key text.
SSHKeyItem newSSHKey(const SSHKeyWritePayload& payload, const platform::Uuid& id, platform::Date now);

// The stored item with the update payload of its kind laid over it: each
// field the payload sends replaces the item's field of the same key in the
// kind's description. What the payload cannot send stays as stored: a
// certificate's validity dates, issuer and subject (a new certificate text
// does not refresh them), an SSH key's fingerprint and key type unless sent
// (a new public key does not recompute them). An SSH key's passphrase is not
// part of the item.
template <class Item, class Payload>
Item merged(const Item& stored, const Payload& payload, platform::Date now);

} // namespace quorvel::VaultItemWrites
