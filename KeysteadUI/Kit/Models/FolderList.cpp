/*
 * Builds folder list rows, and the part of a folder row's display that depends on the row alone.
 */
#include "KeysteadUI/Kit/Models/FolderList.hpp"

#include <utility>

namespace quorvel {

// The accessibility label and value, hover, drop target and add menu visibility stay at their
// defaults for the caller to set.
FolderRowDisplay folderRowDisplayBase(const FolderListRow& row, double indentPerLevel) {
    FolderRowDisplay display;
    display.name = row.folderName;
    display.countText = std::to_string(row.itemCount);
    // Depth 0 sits flush; depth 2 at 14 per level gives 28.
    display.leadingIndent = row.depth * indentPerLevel;
    // A row that cannot toggle hides its chevron through opacity, while the rotation still follows
    // isExpanded.
    display.chevronOpacity = row.canToggle ? 1 : 0;
    display.chevronRotationDegrees = row.isExpanded ? 90 : 0;
    const auto path = row.folderPath.value_or("");
    display.addMenuToolTip = "Add to " + path;
    display.addMenuAccessibilityLabel = "Add to folder " + path;
    display.accessibilityHint = "Activate to expand or collapse";
    return display;
}

FolderListRow folderListFolderRow(std::string id, int depth, std::string name,
                                  std::optional<std::string> path, std::int64_t itemCount, bool isExpanded,
                                  bool canToggle) {
    FolderListRow row;
    row.kind = FolderListRow::Kind::folder;
    row.id = std::move(id);
    row.depth = depth;
    row.folderName = std::move(name);
    row.folderPath = std::move(path);
    row.itemCount = itemCount;
    row.isExpanded = isExpanded;
    row.canToggle = canToggle;
    return row;
}

// The folder fields keep their defaults, so name and path are empty and the count is 0.
FolderListRow folderListItemRow(std::string id, const platform::Uuid& item, int depth, bool isUnfiled) {
    FolderListRow row;
    row.kind = FolderListRow::Kind::item;
    row.id = std::move(id);
    row.depth = depth;
    row.itemID = item;
    row.isUnfiledItem = isUnfiled;
    return row;
}

} // namespace quorvel
