#pragma once

#include "KeysteadUI/Vault/Models/VaultCrossScreenActions.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The folder a new item of the vault screen goes into; none is the top
// level. The path is stored already cleaned.
struct VaultCreateItemPlacementState {
    std::optional<std::string> selectedFolderPath;

    friend bool operator==(const VaultCreateItemPlacementState&,
                           const VaultCreateItemPlacementState&) = default;
};

// The case name a kind goes by in the screen's request identities and
// export file names ("password", "apiKey", ...), "all" for none.
std::string_view vaultKindWord(std::optional<VaultItemType> type) noexcept;

// The first part of a folder export's file name:
// "quorvel-vault-<kind>-folder-<slug>-backup". The slug is the path's
// pieces joined with "-", lower-cased, every character that is neither a
// letter, a mark, a digit nor "-" made "-"; "folder" when nothing is left.
// It is cut at a character boundary at 150 bytes, so the whole name stays
// under the file systems' 255 bytes.
std::string folderExportFileNamePrefix(std::string_view path, std::optional<VaultItemType> type);

inline constexpr std::size_t folderExportSlugLimit = 150;

} // namespace quorvel
