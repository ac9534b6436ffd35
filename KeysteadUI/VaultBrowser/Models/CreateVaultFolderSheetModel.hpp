#pragma once

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The sheet in which a vault folder is named: the typed path, the kind
// whose folder list receives it (fixed by the caller or picked), and the
// one call of `onCreate` on confirming.
class CreateVaultFolderSheetModel {
public:
    static constexpr int width = 420;
    static constexpr int heightWithPicker = 300;
    static constexpr int heightFixedKind = 220;
    static constexpr const char* kindCardTitle = "Vault Type";
    static constexpr const char* kindPickerLabel = "Create folder in";

    // The picker's kinds in their order, each shown by its plural name and
    // symbol.
    static constexpr const auto& kindChoices = vaultItemKinds;

    CreateVaultFolderSheetModel(std::string title, std::string placeholder, std::string submitButtonTitle,
                                std::optional<std::string> parentPath, std::optional<VaultItemType> fixedType,
                                std::function<void(const std::string&, VaultItemType)> onCreate,
                                std::string folderPath, VaultItemType selectedType);

    // The path the sheet would create; none keeps the confirm button off.
    std::optional<std::string> resolvedFolderPath() const;
    bool canSubmit() const { return resolvedFolderPath().has_value(); }
    // Hands the path and kind over once and reports whether the sheet
    // closes; nothing happens without a path.
    bool submit();

    bool showsKindPicker() const noexcept { return !fixedType_; }
    int height() const noexcept { return fixedType_ ? heightFixedKind : heightWithPicker; }
    // "New Folder Name" inside a parent, "Folder Path" at the top level.
    std::string pathCardTitle() const;

    const std::string& title() const noexcept { return title_; }
    const std::string& placeholder() const noexcept { return placeholder_; }
    const std::string& submitButtonTitle() const noexcept { return submitButtonTitle_; }
    const std::optional<std::string>& parentPath() const noexcept { return parentPath_; }
    const std::optional<VaultItemType>& fixedType() const noexcept { return fixedType_; }

    std::string folderPath;
    VaultItemType selectedType;

private:
    std::string title_;
    std::string placeholder_;
    std::string submitButtonTitle_;
    std::optional<std::string> parentPath_;
    std::optional<VaultItemType> fixedType_;
    std::function<void(const std::string&, VaultItemType)> onCreate_;
    bool created_ = false;
};

} // namespace quorvel
