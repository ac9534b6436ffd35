/*
 * Turns the text typed into the sheet into a clean folder path and hands that path to `onCreate`
 * at most once. The static `resultingPath` does the work, and both `canSubmit` and `submit` go
 * through it, so they agree on which text gives a path. `folderPath` is public and read afresh on
 * each call, so edits count at once.
 */
#include "KeysteadUI/Kit/Models/CreateFolderSheetModel.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <string>
#include <vector>

namespace quorvel {

CreateFolderSheetModel::CreateFolderSheetModel(std::string title, std::string placeholder,
                                               std::string submitButtonTitle, std::string initialFolderPath,
                                               std::optional<std::string> parentPath,
                                               std::function<void(const std::string&)> onCreate)
    : folderPath(std::move(initialFolderPath)), title_(std::move(title)),
      placeholder_(std::move(placeholder)), submitButtonTitle_(std::move(submitButtonTitle)),
      parentPath_(std::move(parentPath)), onCreate_(std::move(onCreate)) {}

std::optional<std::string> CreateFolderSheetModel::resultingPath(const std::optional<std::string>& parentPath,
                                                                 const std::string& folderPath) {
    // Joining first lets one pass clean parent and typed text alike: "Team" with " API //Keys"
    // gives "Team/API/Keys".
    const std::string joined = parentPath ? *parentPath + "/" + folderPath : folderPath;
    std::vector<std::string> pieces;
    for (const auto piece : platform::text::components(joined, '/')) {
        auto trimmed = platform::text::trimWhitespace(piece);
        if (!trimmed.empty()) {
            pieces.push_back(std::move(trimmed));
        }
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    // Blank typed text leaves just the parent's own pieces. "Team" with " / " gives one piece
    // against the parent's one, so there is no path, rather than the parent's own.
    if (parentPath) {
        std::size_t parentPieces = 0;
        for (const auto piece : platform::text::components(*parentPath, '/')) {
            parentPieces += piece.empty() ? 0 : 1;
        }
        if (parentPieces >= pieces.size()) {
            return std::nullopt;
        }
    }
    std::string result;
    for (const auto& piece : pieces) {
        if (!result.empty()) {
            result += '/';
        }
        result += piece;
    }
    return result;
}

bool CreateFolderSheetModel::submit() {
    const auto path = resultingPath();
    if (!path || created_) {
        return false;
    }
    // Set before the callback runs, so a `submit` made from inside `onCreate` returns false
    // instead of creating the folder twice.
    created_ = true;
    if (onCreate_) {
        onCreate_(*path);
    }
    return true;
}

std::string CreateFolderSheetModel::cardTitle() const {
    return parentPath_ ? "New Folder Name" : "Folder Path";
}

std::string CreateFolderSheetModel::parentChipAccessibilityLabel() const {
    return "Inside folder " + parentPath_.value_or("");
}

} // namespace quorvel
