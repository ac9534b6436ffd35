/*
 * Turns the text typed into a folder sheet into a full path and hands it, with the kind of item,
 * to the create callback at most once.
 */
#include "KeysteadUI/VaultBrowser/Models/CreateVaultFolderSheetModel.hpp"

#include "KeysteadUI/Kit/Models/CreateFolderSheetModel.hpp"

namespace quorvel {

CreateVaultFolderSheetModel::CreateVaultFolderSheetModel(
    std::string title, std::string placeholder, std::string submitButtonTitle,
    std::optional<std::string> parentPath, std::optional<VaultItemType> fixedType,
    std::function<void(const std::string&, VaultItemType)> onCreate, std::string initialFolderPath,
    VaultItemType initialType)
    : folderPath(std::move(initialFolderPath)), selectedType(initialType), title_(std::move(title)),
      placeholder_(std::move(placeholder)), submitButtonTitle_(std::move(submitButtonTitle)),
      parentPath_(std::move(parentPath)), fixedType_(fixedType), onCreate_(std::move(onCreate)) {}

std::optional<std::string> CreateVaultFolderSheetModel::resolvedFolderPath() const {
    // The browse kit's folder sheet resolves paths by the same rule.
    return CreateFolderSheetModel::resultingPath(parentPath_, folderPath);
}

// False means that no path could be resolved and leaves a later attempt open. A repeated call
// after success still returns true but creates nothing.
bool CreateVaultFolderSheetModel::submit() {
    const auto path = resolvedFolderPath();
    if (!path) {
        return false;
    }
    // A second press while the sheet closes must not create twice.
    if (!created_) {
        // Set before the callback runs, so a submit made from within it is ignored too.
        created_ = true;
        if (onCreate_) {
            // A fixed kind wins over the one selected in the sheet.
            onCreate_(*path, fixedType_.value_or(selectedType));
        }
    }
    return true;
}

std::string CreateVaultFolderSheetModel::pathCardTitle() const {
    return parentPath_ ? "New Folder Name" : "Folder Path";
}

} // namespace quorvel
