#pragma once

#include "Platform/Files/Uuid.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The two kinds of rows the browse lists drag. A list drags and accepts
// exactly its own kind; the other kind's payload fails its prefix.
enum class ItemDragKind { account, vault };

struct ItemDragType {
    // The exported type identifier.
    std::string_view identifier;
    std::string_view payloadPrefix;
    // The private MIME type a drag carries beside its text.
    std::string_view mimeType;
};

inline constexpr ItemDragType accountItemDragType{
    "com.quorvel.account-item", "quorvel-account-item:", "application/x-com.quorvel.account-item"};
inline constexpr ItemDragType vaultItemDragType{
    "com.quorvel.vault-item", "quorvel-vault-item:", "application/x-com.quorvel.vault-item"};

const ItemDragType& itemDragType(ItemDragKind kind) noexcept;

// The text types a drop of plain text offers, in the order tried.
inline constexpr std::array<std::string_view, 3> dragPayloadTextTypeIdentifiers{"text/plain;charset=utf-8",
                                                                                "text/plain", "text"};
// What every browse-list drop target accepts: both item kinds, then text.
inline constexpr std::array<std::string_view, 5> itemDropTypes{
    accountItemDragType.mimeType, vaultItemDragType.mimeType, dragPayloadTextTypeIdentifiers[0],
    dragPayloadTextTypeIdentifiers[1], dragPayloadTextTypeIdentifiers[2]};

// Limits on what a drop reads: nothing past them is parsed at all.
inline constexpr std::size_t maxDragPayloadBytes = 1024 * 1024;
inline constexpr std::size_t maxDragPayloadIdentifiers = 10000;

// The prefix followed by the identifiers' canonical upper-case forms joined
// with ","; the bare prefix for none.
std::string dragPayloadString(std::string_view prefix, const std::vector<platform::Uuid>& ids);

// The identifiers a payload names, in order, duplicates kept: empty when it
// lacks the prefix or passes a limit; empty pieces and pieces that are no
// canonical identifier are skipped.
std::vector<platform::Uuid> parseDragPayloadIDs(std::string_view prefix, std::string_view payload);

} // namespace quorvel
