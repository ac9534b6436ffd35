#pragma once

#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Shown while the pointer rests on the "CLI" chip of a vault item's row.
inline constexpr const char* cliChipHelp = "CLI and agent access is on for this item.";

// One shown row of a folder list (the codes' and the vault's): a folder of
// the tree or an item.
struct FolderListRow {
    enum class Kind { folder, item };
    Kind kind = Kind::item;
    // The outline identifier ("folder:<path>", "item:<UUID>", …).
    std::string id;
    int depth = 0;
    // Folder rows.
    std::string folderName;
    std::optional<std::string> folderPath;
    std::int64_t itemCount = 0;
    bool isExpanded = false;
    // Search rows show no chevron and do not toggle.
    bool canToggle = false;
    // Item rows.
    std::optional<platform::Uuid> itemID;
    // An item listed after the tree at the root, without indentation.
    bool isUnfiledItem = false;

    friend bool operator==(const FolderListRow&, const FolderListRow&) = default;
};

// What a folder row paints and reads out.
struct FolderRowDisplay {
    std::string name;
    std::string countText;
    FolderIconKind iconKind = FolderIconKind::standard;
    double leadingIndent = 0;
    double chevronOpacity = 0;
    double chevronRotationDegrees = 0;
    bool isHovered = false;
    bool isDropTarget = false;
    bool showsAddMenu = false;
    std::string addMenuToolTip;
    std::string addMenuAccessibilityLabel;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string accessibilityHint;
};

// What an item row of a folder list knows of the list's selection, and
// how it changes it.
struct FolderListItemSelection {
    bool isSelectionMode = false;
    bool isSelected = false;
    std::int64_t selectionCount = 0;
    std::function<void()> onToggleSelection;
    std::function<void()> onStartMultiSelect;
    std::function<void()> onClearSelection;
};

// A drop as a folder list reads it: whether it came from a drag of this
// process (the only ones acted on) and its text, if any.
struct FolderListDropPayload {
    bool isOwnDrag = false;
    std::optional<std::string> text;
};

// The parts of a folder row's display every list shares: its name, count,
// indent by depth, chevron and the add menu's texts. The screen sets what
// is its own (hover, drop target, the add menu, what is read out).
FolderRowDisplay folderRowDisplayBase(const FolderListRow& row, double indentPerLevel);

// A row of a folder, as the outline gives it.
FolderListRow folderListFolderRow(std::string id, int depth, std::string name,
                                  std::optional<std::string> path, std::int64_t itemCount, bool isExpanded,
                                  bool canToggle);
FolderListRow folderListItemRow(std::string id, const platform::Uuid& item, int depth,
                                bool isUnfiled = false);

} // namespace quorvel
