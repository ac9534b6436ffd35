#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The state of the sheet in which a new folder is named: what was typed,
// the cleaned path it gives, and the one call of `onCreate` on confirming.
class CreateFolderSheetModel {
public:
    static constexpr int width = 420;
    static constexpr int height = 220;

    CreateFolderSheetModel(std::string title, std::string placeholder, std::string submitButtonTitle,
                           std::string initialFolderPath, std::optional<std::string> parentPath,
                           std::function<void(const std::string&)> onCreate);

    // The path the typed text gives: split at "/", trimmed, empty pieces
    // dropped, the parent in front; none when nothing is left or when the
    // typed text adds no level under the parent.
    static std::optional<std::string> resultingPath(const std::optional<std::string>& parentPath,
                                                    const std::string& folderPath);
    std::optional<std::string> resultingPath() const { return resultingPath(parentPath_, folderPath); }

    bool canSubmit() const { return resultingPath().has_value(); }
    // Calls `onCreate` with the resulting path and reports whether the sheet
    // closes; nothing happens without a path.
    bool submit();

    const std::string& title() const noexcept { return title_; }
    const std::string& placeholder() const noexcept { return placeholder_; }
    const std::string& submitButtonTitle() const noexcept { return submitButtonTitle_; }
    const std::optional<std::string>& parentPath() const noexcept { return parentPath_; }
    // "New Folder Name" inside a parent, "Folder Path" at the top level.
    std::string cardTitle() const;
    // The chip's reading: "Inside folder Team".
    std::string parentChipAccessibilityLabel() const;

    static constexpr const char* topLevelHint = "Use `/` to create nested folders. Example: Team/API";

    std::string folderPath;

private:
    std::string title_;
    std::string placeholder_;
    std::string submitButtonTitle_;
    std::optional<std::string> parentPath_;
    std::function<void(const std::string&)> onCreate_;
    bool created_ = false;
};

} // namespace quorvel
