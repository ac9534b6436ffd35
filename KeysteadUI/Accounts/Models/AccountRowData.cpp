#include "KeysteadUI/Accounts/Models/AccountRowData.hpp"

#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Far below the 64-bit range, far above any period.
constexpr double maxShownSeconds = 1e12;

std::vector<CodeGlyph> codeGlyphs(std::string_view code, bool justCopied) {
    std::vector<CodeGlyph> glyphs;
    const bool grouped = platform::text::graphemeCount(code) == 6;
    std::string_view rest = code;
    while (!rest.empty()) {
        const auto length = std::max<std::size_t>(1, platform::text::graphemePrefixLength(rest, 1));
        CodeGlyph glyph;
        glyph.text = std::string(rest.substr(0, length));
        glyph.isDigit = glyph.text.size() == 1 && glyph.text[0] >= '0' && glyph.text[0] <= '9';
        glyph.gapBefore = grouped && glyphs.size() == 3;
        glyph.color = glyph.isDigit && justCopied ? ColorToken::success : ColorToken::brandStrong;
        glyphs.push_back(std::move(glyph));
        rest.remove_prefix(length);
    }
    return glyphs;
}

AccountRowDisplay baseDisplay(const Account& account, const std::string& code, double remaining,
                              const AccountRowState& state) {
    AccountRowDisplay display;
    display.issuer = account.issuer;
    display.label = account.label;
    display.showsFavoriteStar = account.isFavorite;
    display.showsSelectionIndicator = state.isSelectionMode;
    display.selectionSymbol = state.isSelected ? "checkmark.circle.fill" : "circle";
    display.selectionColor = state.isSelected ? ColorToken::brand : ColorToken::textSecondary;
    display.selectionAccessibilityLabel = state.isSelected ? "Selected" : "Not selected";
    display.glyphs = codeGlyphs(code, state.justCopied);
    display.codeButtonActive = state.justCopied;
    display.canCopy = code != AccountListViewModel::noCode;
    display.showsCountdown = account.type != OTPType::hotp;
    display.ring = countdownRing(remaining, account.period);
    const auto seconds = std::to_string(display.ring.wholeSeconds);
    display.secondsText = seconds + "s";
    display.countdownAccessibilityLabel = "Expires in " + seconds + " seconds";
    display.codeAccessibilityValue = DesignSystem::formatCode(code);
    display.accessibilityLabel = account.issuer + ", " + account.label;
    display.accessibilityValue =
        "Code: " + display.codeAccessibilityValue + ", expires in " + seconds + " seconds";
    return display;
}

} // namespace

std::int64_t wholeSeconds(double remaining) noexcept {
    if (!std::isfinite(remaining) || !(remaining > 0)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::min(remaining, maxShownSeconds));
}

CountdownRing countdownRing(double remaining, double period) {
    CountdownRing ring;
    double progress = remaining / period;
    if (std::isnan(progress)) {
        // 0 / 0, or a value that is no number: nothing left to show.
        progress = remaining > 0 ? 1 : 0;
    }
    ring.progress = std::clamp(progress, 0.0, 1.0);
    ring.wholeSeconds = wholeSeconds(remaining);
    ring.arcColor = ring.progress > 0.5   ? ColorToken::success
                    : ring.progress > 0.2 ? ColorToken::warning
                                          : ColorToken::destructive;
    return ring;
}

AccountRowDisplay macAccountRowDisplay(const Account& account, const std::string& code, double remaining,
                                       const AccountRowState& state, AppInterfaceTextSize::Size textSize) {
    auto display = baseDisplay(account, code, remaining, state);
    display.accessibilityHint =
        state.isSelectionMode ? "Activate to toggle selection" : "Activate to view details";
    display.background =
        securityRowBackground(state.isActive, state.isSelectionMode && state.isSelected, state.isHovering);
    display.scale = state.isHovering && !state.isActive ? 1.01 : 1.0;
    display.height = accountListRowHeight(textSize);
    return display;
}

double accountListRowHeight(AppInterfaceTextSize::Size textSize) noexcept {
    switch (textSize) {
    case AppInterfaceTextSize::Size::medium:
        return 76;
    case AppInterfaceTextSize::Size::large:
        return 84;
    case AppInterfaceTextSize::Size::small:
        break;
    }
    return 68;
}

AccountRowDisplay compactAccountRowDisplay(const Account& account, const std::string& code, double remaining,
                                           const AccountRowState& state) {
    auto display = baseDisplay(account, code, remaining, state);
    display.showsCLIChip = account.isCliEnabled;
    display.accessibilityHint =
        state.isSelectionMode ? "Activate to toggle selection" : "Activate to copy code";
    display.background = securityRowBackground(false, state.isSelectionMode && state.isSelected, false);
    display.scale = 1;
    display.height = 68;
    return display;
}

MacAccountRow::MenuTitles accountRowMenuTitles(bool isSelectionMode, bool isSelected,
                                               std::int64_t selectionCount) {
    if (isSelectionMode && isSelected && selectionCount > 1) {
        const auto count = std::to_string(selectionCount);
        return {"Copy Paths (" + count + ")", "Move to Folder (" + count + ")",
                "Delete Selected (" + count + ")"};
    }
    return {"Copy Path", "Move to Folder", "Delete"};
}

MacAccountRow::MenuTitles MacAccountRow::menuTitles() const {
    return accountRowMenuTitles(isSelectionMode, isSelected, selectionCount);
}

namespace {

std::function<void()> orNothing(std::function<void()> action) {
    return [action = std::move(action)] {
        if (action) {
            action();
        }
    };
}

// The selection items both rows begin with, and the divider after them.
void appendSelectionSection(MenuContent& menu, bool isSelectionMode, bool isSelected,
                            std::int64_t selectionCount, const std::function<void()>& onToggleSelection,
                            const std::function<void()>& onClearSelection,
                            const std::function<void()>& onStartMultiSelect) {
    if (isSelectionMode) {
        menu.push_back(
            isSelected ? MenuEntry::button("Deselect", "checkmark.circle.fill", orNothing(onToggleSelection))
                       : MenuEntry::button("Select", "circle", orNothing(onToggleSelection)));
        if (selectionCount >= 1) {
            menu.push_back(MenuEntry::button("Clear Selection", "xmark.circle", orNothing(onClearSelection)));
        }
    } else {
        menu.push_back(MenuEntry::button("Select Items", "checklist", orNothing(onStartMultiSelect)));
    }
    menu.push_back(MenuEntry::separator());
}

MoveToFolderMenu rowMoveMenu(const std::vector<std::string>& options,
                             const std::optional<std::string>& current, const std::string& title,
                             std::function<void(std::optional<std::string>)> onMove) {
    MoveToFolderMenu menu;
    menu.folderPaths = options;
    menu.currentFolderPath = current;
    menu.removeFromFolderTitle = "Remove from Folder";
    menu.menuTitle = title;
    menu.menuSystemImage = "folder";
    menu.destinationActionTitle = "Move Here";
    menu.topLevelSystemImage = "folder.badge.minus";
    menu.disablesCurrentFolder = true;
    menu.showsTopLevelDestination = false;
    menu.onMove = std::move(onMove);
    return menu;
}

} // namespace

void MacAccountRow::click() const {
    const auto& action = isSelectionMode ? onToggleSelection : onSelect;
    if (action) {
        action();
    }
}

MenuContent MacAccountRow::contextMenu() const {
    MenuContent menu;
    appendSelectionSection(menu, isSelectionMode, isSelected, selectionCount, onToggleSelection,
                           onClearSelection, onStartMultiSelect);
    if (!isSelectionMode) {
        menu.push_back(MenuEntry::button("Copy Code", "doc.on.doc", orNothing(copyCode),
                                         code != AccountListViewModel::noCode));
        menu.push_back(account.isFavorite
                           ? MenuEntry::button("Unfavorite", "star.slash", orNothing(onToggleFavorite))
                           : MenuEntry::button("Favorite", "star.fill", orNothing(onToggleFavorite)));
        menu.push_back(MenuEntry::separator());
        menu.push_back(
            MenuEntry::button("Move to Top", "arrow.up.to.line", orNothing(onMoveToTop), canMoveUp));
        menu.push_back(MenuEntry::button("Move Up", "arrow.up", orNothing(onMoveUp), canMoveUp));
        menu.push_back(MenuEntry::button("Move Down", "arrow.down", orNothing(onMoveDown), canMoveDown));
        menu.push_back(MenuEntry::button("Move to Bottom", "arrow.down.to.line", orNothing(onMoveToBottom),
                                         canMoveDown));
        menu.push_back(MenuEntry::separator());
    }
    const auto titles = menuTitles();
    bool folderItems = false;
    if (onCopyPath) {
        menu.push_back(quorvelPathCopyMenu(titles.copyPath, onCopyPath));
        folderItems = true;
    }
    if (onMoveToFolder && (!moveFolderOptions.empty() || currentFolderPath)) {
        menu.push_back(
            rowMoveMenu(moveFolderOptions, currentFolderPath, titles.moveToFolder, onMoveToFolder).menu());
        folderItems = true;
    }
    if (folderItems) {
        menu.push_back(MenuEntry::separator());
    }
    if (!isSelectionMode && onGenerateCommand) {
        menu.push_back(MenuEntry::button("Generate Command...", "terminal", onGenerateCommand));
        menu.push_back(MenuEntry::separator());
    }
    menu.push_back(MenuEntry::button("Edit", "pencil", orNothing(onEdit)));
    menu.push_back(MenuEntry::button(titles.remove, "trash", orNothing(onDelete)).makeDestructive());
    return menu;
}

void AccountRow::tap() const {
    if (isSelectionMode) {
        HapticManager::shared().selection();
        if (onToggleSelection) {
            onToggleSelection();
        }
        return;
    }
    if (copyCode && code != AccountListViewModel::noCode) {
        copyCode();
    }
}

MenuContent AccountRow::contextMenu() const {
    MenuContent menu;
    appendSelectionSection(menu, isSelectionMode, isSelected, selectionCount, onToggleSelection,
                           onClearSelection, onStartMultiSelect);
    const auto titles = accountRowMenuTitles(isSelectionMode, isSelected, selectionCount);
    if (onMoveToFolder && (!moveFolderOptions.empty() || currentFolderPath)) {
        menu.push_back(
            rowMoveMenu(moveFolderOptions, currentFolderPath, titles.moveToFolder, onMoveToFolder).menu());
        menu.push_back(MenuEntry::separator());
    }
    if (!isSelectionMode && onGenerateCommand) {
        menu.push_back(MenuEntry::button("Generate Command...", "terminal", onGenerateCommand));
        menu.push_back(MenuEntry::separator());
    }
    menu.push_back(MenuEntry::button("Edit", "pencil", orNothing(onEdit)));
    menu.push_back(MenuEntry::button(titles.remove, "trash", orNothing(onDelete)).makeDestructive());
    return menu;
}

} // namespace quorvel
