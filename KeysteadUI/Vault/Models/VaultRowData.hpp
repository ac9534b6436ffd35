#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/FolderList.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"
#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What tells one kind's rows from another's beyond the kind's description
// (which gives the symbol, the labels and the secret field): the tile
// colour, the start of the accessibility label, where the secondary text
// comes from, the badge and the fields the copy entries copy. One entry per
// kind, in the kinds' order.
struct VaultRowKindPresentation {
    enum class Secondary { usernameUnlessName, website, issuer, none, commentElseFingerprint };
    enum class Badge { none, certificateExpiry, backupNote };
    struct CopyField {
        std::string_view key;
        std::string_view systemImage;
        // A secret whose bad bytes become U+FFFD instead of stopping the
        // copy (a private key always yields text).
        bool replacesInvalidUTF8 = false;
    };

    ColorToken tileColor;
    std::string_view accessibilityPrefix;
    Secondary secondary;
    Badge badge;
    std::array<CopyField, 3> copyFields;
};

const VaultRowKindPresentation& vaultRowPresentation(VaultItemType type) noexcept;

// One copy entry of a row's menu: "Copy " and the field's label. A secret
// field is read from the store just before the copy and marked sensitive on
// the clipboard.
struct VaultCopyEntry {
    std::string title;
    std::string systemImage;
    std::string_view key;
    bool isSecret = false;
    bool replacesInvalidUTF8 = false;
};
std::vector<VaultCopyEntry> vaultCopyEntries(VaultItemType type);

// "Default environment", or "environments: " and the tags.
std::string environmentSummaryText(const std::vector<std::string>& environments);

// The chips of a row's environment tags: the first two ("Default" for none)
// and "+N" for the rest; the help text is the tags joined by ", ".
struct VaultEnvironmentChips {
    std::vector<std::string> chips;
    std::optional<std::string> more;
    std::string help;
};
VaultEnvironmentChips vaultEnvironmentChips(const std::vector<std::string>& environments);

// The row's second line: the kind's secondary text and when the item last
// changed.
std::optional<std::string> vaultRowSecondaryText(const VaultListItem& item);
std::string vaultRowUpdatedText(platform::Date createdAt, platform::Date modifiedAt);
std::string vaultRowUpdatedText(platform::Date createdAt, platform::Date modifiedAt,
                                std::string_view localeName);
std::vector<std::string> vaultRowMetadataParts(const std::optional<std::string>& secondaryText,
                                               platform::Date createdAt, platform::Date modifiedAt);
inline constexpr std::string_view vaultRowMetadataSeparator = "  /  ";

enum class CertificateExpiry { none, expiringSoon, expired };
CertificateExpiry certificateExpiry(const std::optional<platform::Date>& expirationDate, platform::Date now);

inline constexpr std::string_view backupNotePrefix = "quorvel_backup_";
inline constexpr std::string_view backupManifestPrefix = "quorvel_scrape_backups_manifest";
bool isBackupNoteTitle(std::string_view title) noexcept;

inline constexpr const char* cliChipText = "CLI";
// What the vault list says about the marker until the person dismisses it.
inline constexpr const char* cliChipHintText = "Items marked CLI can be requested by the quorvel CLI and "
                                               "agents. Turn it off with Allow CLI Access when you "
                                               "edit the item.";
inline constexpr const char* cliChipAccessibilityLabel = "CLI access on";

// Everything a row paints and reads out.
struct VaultRowDisplay {
    bool showsSelectionIndicator = false;
    std::string selectionSymbol;
    ColorToken selectionColor = ColorToken::textSecondary;
    std::string selectionAccessibilityLabel;

    std::string tileSymbol;
    ColorToken tileColor = ColorToken::password;
    std::string title;
    VaultEnvironmentChips environments;
    std::string metadataText;

    // The badge slot: a symbol (certificate expiry) or a capsule text
    // ("Backup").
    std::string badgeSymbol;
    std::string badgeText;
    ColorToken badgeColor = ColorToken::warning;
    std::string badgeAccessibilityLabel;

    bool showsCLIChip = false;
    bool showsFavoriteStar = false;

    std::string accessibilityLabel;
    std::string accessibilityHint;

    RowBackgroundStyle background;
    double height = 64;
};

// 64, 72 or 80 points by text size, whatever the content.
double vaultRowHeight(AppInterfaceTextSize::Size textSize) noexcept;

// The row of one item of any kind, with the inputs the screen gives it.
struct VaultRow : FolderListItemSelection {
    explicit VaultRow(VaultListItem shown) : item(std::move(shown)) {}

    VaultListItem item;
    std::function<void()> onTap;
    std::function<void()> onEdit;
    std::function<void()> onToggleFavorite;
    std::function<void()> onDelete;
    std::function<void()> onEnableCLIAccessForSelection;
    std::function<void()> onDisableCLIAccessForSelection;
    std::function<VaultEnvironmentBulkSelection()> environmentBulkSelection;
    std::function<void(const VaultEnvironmentBulkMutation&)> onMutateSelectedEnvironments;
    std::function<void(VaultEnvironmentBulkCreateIntent)> onCreateEnvironmentForSelection;
    bool isActive = false;
    std::vector<std::string> moveFolderOptions;
    std::optional<std::string> currentFolderPath;
    std::function<void(std::optional<std::string>)> onMoveToFolder;
    std::function<void(std::optional<std::string>)> onCopyToFolder;
    bool canMoveUp = false;
    bool canMoveDown = false;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    std::function<void()> onMoveToTop;
    std::function<void()> onMoveToBottom;
    std::function<void()> onGenerateCommand;
    std::function<void(QuorvelPathCopyFormat)> onCopyPath;
    // Performs one of the kind's copy entries (the screen's copier).
    std::function<void(const VaultCopyEntry&)> onCopy;
    // The environments submenu's entries for the selection; the screen
    // gives them.
    std::function<MenuContent(const VaultEnvironmentBulkSelection&)> environmentMenuItems;

    // A click: toggles in selection mode (when it can), shows the item
    // otherwise.
    void click() const;
    MenuContent contextMenu() const;
    VaultRowDisplay display(platform::Date now, AppInterfaceTextSize::Size textSize, bool isHovering) const;
    std::string accessibilityLabel(platform::Date now) const;

    struct MenuTitles {
        std::string copyPath;
        std::string moveToFolder;
        std::string copyToFolder;
        std::string remove;
    };
    MenuTitles menuTitles() const;
};

// Performs the copy entries: fields of the list's record at once, secrets
// read from the store in a later main-thread task. A secret that cannot be
// read, or a password or key that is not UTF-8, copies nothing; a private
// key's bad bytes become U+FFFD.
class VaultRowCopier {
public:
    VaultRowCopier(VaultListRepository& repository, ClipboardWriting& clipboard,
                   platform::MainExecutor& executor);
    ~VaultRowCopier();
    VaultRowCopier(const VaultRowCopier&) = delete;
    VaultRowCopier& operator=(const VaultRowCopier&) = delete;

    void copy(const VaultListItem& item, const VaultCopyEntry& entry);

private:
    VaultListRepository& repository_;
    ClipboardWriting& clipboard_;
    platform::MainExecutor& executor_;
    std::shared_ptr<VaultRowCopier*> self_;
};

} // namespace quorvel
