#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/FolderList.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One character of a shown code.
struct CodeGlyph {
    std::string text;
    bool isDigit = false;
    // The 4-point gap that splits a six-digit code into two groups.
    bool gapBefore = false;
    ColorToken color = ColorToken::brandStrong;
};

// The countdown ring: the fraction of the period left, coloured by how
// much is left.
struct CountdownRing {
    double progress = 0;
    std::int64_t wholeSeconds = 0;
    ColorToken arcColor = ColorToken::success;
    ColorToken trackColor = ColorToken::separator;
    static constexpr const char* accessibilityLabel = "Time remaining";
};
CountdownRing countdownRing(double remaining, double period);
// The seconds a row shows: `remaining` kept within 0 and far below the
// 64-bit range (0 when it is not finite), then truncated towards zero.
std::int64_t wholeSeconds(double remaining) noexcept;

// The per-row state the list keeps beside the account.
struct AccountRowState {
    bool isSelectionMode = false;
    bool isSelected = false;
    std::int64_t selectionCount = 0;
    bool isActive = false;
    bool isHovering = false;
    bool justCopied = false;
};

// Everything the list row paints and reads out, from the account, its code
// and the seconds left.
struct AccountRowDisplay {
    std::string issuer;
    std::string label;
    bool showsFavoriteStar = false;
    bool showsCLIChip = false;

    bool showsSelectionIndicator = false;
    std::string selectionSymbol;
    ColorToken selectionColor = ColorToken::textSecondary;
    std::string selectionAccessibilityLabel;

    std::vector<CodeGlyph> glyphs;
    // The code button's glass stays lit while the copy shows.
    bool codeButtonActive = false;
    // No code can be made: the row shows a dash and copies nothing.
    bool canCopy = true;
    // Counter-based accounts have no countdown.
    bool showsCountdown = true;
    CountdownRing ring;
    std::string secondsText;
    std::string countdownAccessibilityLabel;
    std::string codeAccessibilityValue;

    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string accessibilityHint;

    RowBackgroundStyle background;
    double scale = 1;
    double height = 68;
};

// 68 points, and 8 more for each step up of the text size.
double accountListRowHeight(AppInterfaceTextSize::Size textSize) noexcept;

// The list row: 68, 76 or 84 points high by text size, hover growth unless
// active, copy-on-click.
AccountRowDisplay macAccountRowDisplay(const Account& account, const std::string& code, double remaining,
                                       const AccountRowState& state, AppInterfaceTextSize::Size textSize);
// The compact row: 68 points, the CLI chip, no hover look.
AccountRowDisplay compactAccountRowDisplay(const Account& account, const std::string& code, double remaining,
                                           const AccountRowState& state);

inline constexpr const char* copyCodeHelp = "Copy code";
inline constexpr const char* cliChipTitle = "CLI";
inline constexpr double justCopiedSeconds = 1.5;

// The commands of one list row, with the callbacks the list gives it.
struct MacAccountRow : FolderListItemSelection {
    MacAccountRow(Account shown, std::string shownCode, double secondsLeft)
        : account(std::move(shown)), code(std::move(shownCode)), remaining(secondsLeft) {}

    Account account;
    std::string code;
    double remaining = 0;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onToggleFavorite;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    std::function<void()> onMoveToTop;
    std::function<void()> onMoveToBottom;
    bool canMoveUp = false;
    bool canMoveDown = false;
    bool isActive = false;
    std::function<void()> onSelect;
    std::vector<std::string> moveFolderOptions;
    std::optional<std::string> currentFolderPath;
    std::function<void(std::optional<std::string>)> onMoveToFolder;
    std::function<void()> onGenerateCommand;
    std::function<void(QuorvelPathCopyFormat)> onCopyPath;
    // Copies the code (the row's own copy operation).
    std::function<void()> copyCode;

    // A click outside the code button: toggles in selection mode, otherwise
    // shows the account.
    void click() const;
    MenuContent contextMenu() const;

    struct MenuTitles {
        std::string copyPath;
        std::string moveToFolder;
        std::string remove;
    };
    MenuTitles menuTitles() const;
};

// The compact row's commands.
struct AccountRow {
    AccountRow(Account shown, std::string shownCode, double secondsLeft)
        : account(std::move(shown)), code(std::move(shownCode)), remaining(secondsLeft) {}

    Account account;
    std::string code;
    double remaining = 0;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    bool isSelectionMode = false;
    bool isSelected = false;
    std::int64_t selectionCount = 0;
    std::function<void()> onToggleSelection;
    std::function<void()> onStartMultiSelect;
    std::function<void()> onClearSelection;
    std::vector<std::string> moveFolderOptions;
    std::optional<std::string> currentFolderPath;
    std::function<void(std::optional<std::string>)> onMoveToFolder;
    std::function<void()> onGenerateCommand;
    std::function<void()> copyCode;

    // A tap: toggles in selection mode, copies the code otherwise.
    void tap() const;
    MenuContent contextMenu() const;
};

// "Move to Folder (3)" and "Delete Selected (3)" while the row is one of
// several selected; "Move to Folder" and "Delete" otherwise.
MacAccountRow::MenuTitles accountRowMenuTitles(bool isSelectionMode, bool isSelected,
                                               std::int64_t selectionCount);

} // namespace quorvel
