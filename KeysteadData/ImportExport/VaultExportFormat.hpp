#pragma once

#include "KeysteadData/Vault/VaultImportExportServing.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

// The vault export documents: the items of one kind, or of all five kinds,
// with their secrets, as UTF-8 JSON (pretty-printed, keys sorted, "/"
// escaped, dates in whole seconds with "Z", byte strings in Base64). Reading
// decodes a whole document before anything of it is used, so one bad record
// anywhere refuses it all. Every failure is a VaultImportExportError.
namespace quorvel {

// A document of one kind.
template <class Item>
struct VaultExportContainer {
    std::string format;
    std::int64_t version = 0;
    VaultItemType itemType = VaultItemType::password;
    platform::Date exportedAt{};
    std::vector<Item> items;
};

// The document of every kind.
struct VaultExportAllContainer {
    std::string format;
    std::int64_t version = 0;
    platform::Date exportedAt{};
    std::vector<PasswordItem> passwords;
    std::vector<APIKeyItem> apiKeys;
    std::vector<CertificateItem> certificates;
    std::vector<SecureNoteItem> secureNotes;
    std::vector<SSHKeyItem> sshKeys;

    std::size_t totalItems() const noexcept {
        return passwords.size() + apiKeys.size() + certificates.size() + secureNotes.size() + sshKeys.size();
    }

    // The list of the kind `Type`.
    template <VaultItemType Type>
    auto& list() noexcept {
        return std::get<vaultKindIndex(Type)>(
            std::tie(passwords, apiKeys, certificates, secureNotes, sshKeys));
    }
    template <VaultItemType Type>
    const auto& list() const noexcept {
        return std::get<vaultKindIndex(Type)>(
            std::tie(passwords, apiKeys, certificates, secureNotes, sshKeys));
    }
};

// What a document says it holds, read before it is decoded whole.
struct VaultExportKindHeader {
    std::string format;
    std::int64_t version = 0;
    std::optional<VaultItemType> itemType;
};

namespace VaultExportFormat {

inline constexpr std::string_view kItemFormat = "quorvel.vault.export";
inline constexpr std::string_view kAllFormat = "quorvel.vault.export.all";
inline constexpr std::int64_t kVersion = 1;
// Larger documents are refused unread.
inline constexpr std::size_t kMaxDocumentBytes = VaultImportExportServing::kMaxDocumentBytes;

// Whether the bytes hold one kind (which) or every kind; the version is
// judged before the format.
VaultImportPayloadKind detectPayloadKind(std::span<const std::uint8_t> bytes);
// A one-kind document of `type`, every record decoded (the format is
// judged before the version, then the kind).
VaultExportItems decodeContainer(VaultItemType type, std::span<const std::uint8_t> bytes);
VaultExportAllContainer decodeAllContainer(std::span<const std::uint8_t> bytes);
// A document of every kind in this version decoded, any other detected:
// the failures are detection's, and the document is read once.
std::variant<VaultImportPayloadKind, VaultExportAllContainer>
readPayload(std::span<const std::uint8_t> bytes);

// The documents, dated `exportedAt` (cut to whole seconds).
platform::SecretBytes encodeExport(const VaultExportItems& items, platform::Date exportedAt);
platform::SecretBytes encodeAllExport(const VaultExportAllContainer& container);

} // namespace VaultExportFormat

} // namespace quorvel
