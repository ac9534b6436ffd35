/*
 * Builds everything a vault row shows, speaks and offers in its menu from one list item and the
 * callbacks the screen sets. A table with one entry per item kind drives the tile colour,
 * secondary text, badge and copy entries, so the row's methods share one source instead of each
 * switching on the kind. The row does not read secrets itself: a chosen copy entry goes out
 * through onCopy. The copier at the end takes such an entry, copies plain fields at once and posts
 * the reading of secrets to the main executor.
 */
#include "KeysteadUI/Vault/Models/VaultRowData.hpp"

#include "KeysteadUI/Kit/Models/FolderMenus.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <array>

namespace quorvel {

namespace {

using Presentation = VaultRowKindPresentation;

// The position in this array is the kind's index from vaultKindIndex, so a reordered or inserted
// kind needs the same change here. Each entry has room for three copy fields; the empty braces
// fill unused places, and vaultCopyEntries skips them by their empty key.
constexpr std::array<Presentation, 5> presentations{{
    {ColorToken::info,
     "Password: ",
     Presentation::Secondary::usernameUnlessName,
     Presentation::Badge::none,
     {{{.key = "username", .systemImage = "doc.on.doc"}, {.key = "password", .systemImage = "key"}, {}}}},
    {ColorToken::apiKey,
     "API Key: ",
     Presentation::Secondary::website,
     Presentation::Badge::none,
     {{{.key = "key", .systemImage = "key"}, {}, {}}}},
    {ColorToken::success,
     "Certificate: ",
     Presentation::Secondary::issuer,
     Presentation::Badge::certificateExpiry,
     {{{}, {}, {}}}},
    {ColorToken::warning,
     "Secure note: ",
     Presentation::Secondary::none,
     Presentation::Badge::backupNote,
     {{{}, {}, {}}}},
    {ColorToken::sshKey,
     "SSH key: ",
     Presentation::Secondary::commentElseFingerprint,
     Presentation::Badge::none,
     {{{.key = "publicKey", .systemImage = "doc.on.doc"},
       {.key = "privateKey", .systemImage = "key", .replacesInvalidUTF8 = true},
       {.key = "fingerprint", .systemImage = "fingerprint"}}}},
}};

// In seconds: 30 * 86,400 = 2,592,000.
constexpr double thirtyDays = 2'592'000;

// Calling an empty std::function throws, so an unset callback becomes one that does nothing. The
// menu entry then stays visible and is harmless to choose.
std::function<void()> orNothing(const std::function<void()>& action) {
    return action ? action : [] {};
}

// The separator goes in only once some text exists, so empty parts at the start add nothing: ""
// and "a" give "a". An empty part further on still gets its separator, which is why
// vaultRowMetadataParts drops blank text beforehand.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

} // namespace

const VaultRowKindPresentation& vaultRowPresentation(VaultItemType type) noexcept {
    // A kind index beyond the table falls back to the first entry, which keeps this noexcept
    // lookup within bounds. The result refers to static data, so callers may hold on to it.
    return presentations[vaultKindIndex(type) < presentations.size() ? vaultKindIndex(type) : 0];
}

// The table only names the keys and icons; the label and the secret flag come from the kind's own
// field description. The entries keep the table's order, and a kind whose places are all empty
// yields an empty list, which makes contextMenu leave out the whole section.
std::vector<VaultCopyEntry> vaultCopyEntries(VaultItemType type) {
    std::vector<VaultCopyEntry> entries;
    const auto& kind = vaultItemKind(type);
    for (const auto& copied : vaultRowPresentation(type).copyFields) {
        if (copied.key.empty()) {
            continue;
        }
        // A key the kind does not describe has no label or secret flag to use, so its entry is
        // dropped.
        const auto field = kind.field(copied.key);
        if (!field) {
            continue;
        }
        // A label "Password" gives the title "Copy Password". The title and icon are owned
        // strings, but the key is a view, so its text has to outlive every entry that a menu
        // closure holds.
        entries.push_back({"Copy " + std::string(field->label), std::string(copied.systemImage), field->key,
                           field->isSecret, copied.replacesInvalidUTF8});
    }
    return entries;
}

std::string environmentSummaryText(const std::vector<std::string>& environments) {
    // Normalized as in vaultEnvironmentChips, so the spoken summary and the visible chips work
    // from the same tags, and both treat a list that normalizes to nothing as the default
    // environment.
    const auto tags = VaultEnvironmentTags::normalized(environments);
    if (tags.empty()) {
        return "Default environment";
    }
    return "environments: " + joined(tags, ", ");
}

// Four tags a, b, c and d give the chips "a" and "b", more as "+2" and the help "a, b, c, d". With
// one or two tags, more stays unset and the painter draws no counter.
VaultEnvironmentChips vaultEnvironmentChips(const std::vector<std::string>& environments) {
    const auto tags = VaultEnvironmentTags::normalized(environments);
    VaultEnvironmentChips chips;
    if (tags.empty()) {
        chips.chips.emplace_back("Default");
        chips.help = "Default";
        return chips;
    }
    for (std::size_t index = 0; index < tags.size() && index < 2; ++index) {
        chips.chips.push_back(tags[index]);
    }
    if (tags.size() > 2) {
        chips.more = "+" + std::to_string(tags.size() - 2);
    }
    chips.help = joined(tags, ", ");
    return chips;
}

std::optional<std::string> vaultRowSecondaryText(const VaultListItem& item) {
    switch (vaultRowPresentation(item.type).secondary) {
    case Presentation::Secondary::usernameUnlessName: {
        // A username that only repeats the title would waste the second line. The comparison
        // ignores case and surrounding whitespace, so the name "Alice " hides the username
        // "alice". The username is returned untrimmed, since vaultRowMetadataParts trims it later.
        const auto username = item.textOr("username");
        if (platform::text::equalsIgnoringCase(platform::text::trimWhitespace(username),
                                               platform::text::trimWhitespace(item.name()))) {
            return std::nullopt;
        }
        return username;
    }
    case Presentation::Secondary::website:
        return item.text("website") ? std::optional(*item.text("website")) : std::nullopt;
    case Presentation::Secondary::issuer:
        return item.text("issuer") ? std::optional(*item.text("issuer")) : std::nullopt;
    case Presentation::Secondary::none:
        return std::nullopt;
    case Presentation::Secondary::commentElseFingerprint: {
        const auto comment = item.textOr("comment");
        // An empty comment counts as missing here. If the fingerprint is empty too, the empty
        // string is filtered out by vaultRowMetadataParts.
        return comment.empty() ? item.textOr("fingerprint") : comment;
    }
    }
    return std::nullopt;
}

std::string vaultRowUpdatedText(platform::Date createdAt, platform::Date modifiedAt) {
    return vaultRowUpdatedText(createdAt, modifiedAt, platform::text::processDateLocaleName());
}

std::string vaultRowUpdatedText(platform::Date createdAt, platform::Date modifiedAt,
                                std::string_view localeName) {
    // The later of the two dates wins, so an item whose modification date lies before its creation
    // shows the creation date. accessibilityLabel makes the same choice and has to change together
    // with this.
    const auto shown = modifiedAt > createdAt ? modifiedAt : createdAt;
    return "Updated " + platform::text::formatDate(platform::secondsSince1970(shown), "yMMMdjmm", localeName);
}

std::vector<std::string> vaultRowMetadataParts(const std::optional<std::string>& secondaryText,
                                               platform::Date createdAt, platform::Date modifiedAt) {
    std::vector<std::string> parts;
    // Blank secondary text is left out so that the line does not begin with a separator. The
    // update text is always added, so the result has one or two parts: "alice" becomes "alice  /
    // Updated ..." once display has joined them.
    if (secondaryText) {
        if (auto trimmed = platform::text::trimWhitespace(*secondaryText); !trimmed.empty()) {
            parts.push_back(std::move(trimmed));
        }
    }
    parts.push_back(vaultRowUpdatedText(createdAt, modifiedAt));
    return parts;
}

CertificateExpiry certificateExpiry(const std::optional<platform::Date>& expirationDate, platform::Date now) {
    if (!expirationDate) {
        return CertificateExpiry::none;
    }
    // The expired test has to come first, because a past date also lies before the 30-day limit
    // below. Both comparisons are strict: a certificate that expires exactly now is expiring soon,
    // and one that expires in exactly 30 days gets no badge.
    if (*expirationDate < now) {
        return CertificateExpiry::expired;
    }
    if (*expirationDate < now + std::chrono::seconds(static_cast<std::int64_t>(thirtyDays))) {
        return CertificateExpiry::expiringSoon;
    }
    return CertificateExpiry::none;
}

bool isBackupNoteTitle(std::string_view title) noexcept {
    // Only the start of the title counts, and case matters: "quorvel_backup_1" matches, "My
    // quorvel_backup_1" does not.
    return title.starts_with(backupNotePrefix) || title.starts_with(backupManifestPrefix);
}

double vaultRowHeight(AppInterfaceTextSize::Size textSize) noexcept {
    switch (textSize) {
    case AppInterfaceTextSize::Size::small:
        return 64;
    case AppInterfaceTextSize::Size::medium:
        return 72;
    case AppInterfaceTextSize::Size::large:
        return 80;
    }
    // Reached only by a value outside the enum, which gets the small height.
    return 64;
}

// MARK: the row

void VaultRow::click() const {
    // Selection mode takes the click even when no toggle callback is set, so a click there never
    // opens the item.
    if (isSelectionMode) {
        if (onToggleSelection) {
            onToggleSelection();
        }
        return;
    }
    if (onTap) {
        onTap();
    }
}

VaultRow::MenuTitles VaultRow::menuTitles() const {
    // The plural titles need this row to be part of a selection of at least two. With three
    // selected they read "Copy Paths (3)" and "Delete Selected (3)"; a row outside the selection
    // keeps the singular titles. The titles only describe the scope, and the callbacks decide what
    // is acted on.
    if (isSelectionMode && isSelected && selectionCount > 1) {
        const auto count = std::to_string(selectionCount) + ")";
        return {"Copy Paths (" + count, "Move to Folder (" + count, "Copy to Folder (" + count,
                "Delete Selected (" + count};
    }
    return {"Copy Path", "Move to Folder", "Copy to Folder", "Delete"};
}

// Entries wrapped in orNothing are shown even without a callback, while the others appear only
// when theirs is set. From the favourite entry on, each optional group adds its own closing
// separator, so exactly one separator stands before Delete whichever groups are present.
MenuContent VaultRow::contextMenu() const {
    MenuContent menu;
    if (isSelectionMode) {
        menu.push_back(
            isSelected ? MenuEntry::button("Deselect", "checkmark.circle.fill", orNothing(onToggleSelection))
                       : MenuEntry::button("Select", "circle", orNothing(onToggleSelection)));
        if (selectionCount >= 1) {
            menu.push_back(MenuEntry::button("Clear Selection", "xmark.circle", orNothing(onClearSelection)));
            if (onEnableCLIAccessForSelection) {
                menu.push_back(MenuEntry::button("Enable CLI Access for Selected", "terminal",
                                                 onEnableCLIAccessForSelection));
            }
            if (onDisableCLIAccessForSelection) {
                menu.push_back(MenuEntry::button("Disable CLI Access for Selected", "terminal",
                                                 onDisableCLIAccessForSelection));
            }
            // The mutate and create callbacks are only tested here, as a condition for showing the
            // submenu; its entries come from environmentMenuItems. The selection is fetched while
            // the menu is being built, so the submenu describes the state at that moment.
            if (environmentBulkSelection && onMutateSelectedEnvironments && onCreateEnvironmentForSelection) {
                const auto selection = environmentBulkSelection();
                menu.push_back(MenuEntry::submenu(
                    "Environments for Selected (" + std::to_string(selectionCount) + ")", "shippingbox",
                    environmentMenuItems ? environmentMenuItems(selection) : MenuContent{}));
            }
        }
        menu.push_back(MenuEntry::separator());
    } else {
        menu.push_back(MenuEntry::button("Select Items", "checklist", orNothing(onStartMultiSelect)));
        menu.push_back(MenuEntry::separator());
    }
    menu.push_back(MenuEntry::button("Edit", "pencil", orNothing(onEdit)));
    const auto copies = vaultCopyEntries(item.type);
    if (!copies.empty()) {
        menu.push_back(MenuEntry::separator());
        for (const auto& entry : copies) {
            // The closure owns copies of the callback and the entry, so it does not depend on this
            // row or the local list still existing when the entry is chosen.
            const auto copy = onCopy;
            menu.push_back(MenuEntry::button(entry.title, entry.systemImage, [copy, entry] {
                if (copy) {
                    copy(entry);
                }
            }));
        }
    }
    const auto titles = menuTitles();
    if (onCopyPath) {
        menu.push_back(quorvelPathCopyMenu(titles.copyPath, onCopyPath));
    }
    menu.push_back(MenuEntry::separator());
    menu.push_back(item.isFavorite()
                       ? MenuEntry::button("Unfavorite", "star.slash", orNothing(onToggleFavorite))
                       : MenuEntry::button("Favorite", "star.fill", orNothing(onToggleFavorite)));
    menu.push_back(MenuEntry::separator());
    // The four moves appear together or not at all. At the end of a list they stay visible but are
    // disabled: with canMoveUp false, both "Move to Top" and "Move Up" are off.
    if (onMoveUp && onMoveDown && onMoveToTop && onMoveToBottom) {
        menu.push_back(MenuEntry::button("Move to Top", "arrow.up.to.line", onMoveToTop, canMoveUp));
        menu.push_back(MenuEntry::button("Move Up", "arrow.up", onMoveUp, canMoveUp));
        menu.push_back(MenuEntry::button("Move Down", "arrow.down", onMoveDown, canMoveDown));
        menu.push_back(
            MenuEntry::button("Move to Bottom", "arrow.down.to.line", onMoveToBottom, canMoveDown));
        menu.push_back(MenuEntry::separator());
    }
    bool folderEntries = false;
    // An item already in a folder gets the submenu even when there are no folder options, because
    // it can still be removed from its folder. An item outside any folder with no options would
    // have nowhere to go.
    if (onMoveToFolder && (!moveFolderOptions.empty() || currentFolderPath)) {
        MoveToFolderMenu move;
        move.folderPaths = moveFolderOptions;
        move.currentFolderPath = currentFolderPath;
        move.removeFromFolderTitle = "Remove from Folder";
        move.menuTitle = titles.moveToFolder;
        move.menuSystemImage = "folder";
        move.destinationActionTitle = "Move Here";
        move.topLevelSystemImage = "folder.badge.minus";
        move.disablesCurrentFolder = true;
        move.showsTopLevelDestination = false;
        move.onMove = onMoveToFolder;
        menu.push_back(move.menu());
        folderEntries = true;
    }
    if (onCopyToFolder) {
        CopyToFolderMenu copy;
        copy.folderPaths = moveFolderOptions;
        copy.currentFolderPath = currentFolderPath;
        copy.menuTitle = titles.copyToFolder;
        copy.onCopy = onCopyToFolder;
        menu.push_back(copy.menu());
        folderEntries = true;
    }
    // One separator serves both folder submenus, and none is added when neither was, which would
    // leave two in a row.
    if (folderEntries) {
        menu.push_back(MenuEntry::separator());
    }
    if (!isSelectionMode && onGenerateCommand) {
        menu.push_back(MenuEntry::button("Generate Command...", "terminal", onGenerateCommand));
        menu.push_back(MenuEntry::separator());
    }
    menu.push_back(MenuEntry::button(titles.remove, "trash", orNothing(onDelete)).makeDestructive());
    return menu;
}

// Reads as one sentence, for example "API Key: Deploy, Default environment, CLI access on, updated
// ...". The current time is a parameter, so display can pass the same moment it uses for the badge
// and the two cannot disagree about expiry.
std::string VaultRow::accessibilityLabel(platform::Date now) const {
    const auto& presentation = vaultRowPresentation(item.type);
    std::string label(presentation.accessibilityPrefix);
    label += item.name();
    // The username is spoken even where vaultRowSecondaryText hides it for matching the name. The
    // other kinds' secondary text is not part of the label.
    if (presentation.secondary == Presentation::Secondary::usernameUnlessName) {
        label += ", " + item.textOr("username");
    }
    if (presentation.badge == Presentation::Badge::certificateExpiry) {
        switch (certificateExpiry(item.expirationDate, now)) {
        case CertificateExpiry::expired:
            label += ", expired";
            break;
        case CertificateExpiry::expiringSoon:
            label += ", expiring soon";
            break;
        case CertificateExpiry::none:
            break;
        }
    }
    label += ", " + environmentSummaryText(item.environments());
    if (item.isCliEnabled()) {
        label += ", CLI access on";
    }
    const auto shown = item.modifiedAt() > item.createdAt() ? item.modifiedAt() : item.createdAt();
    label += ", updated " + platform::text::formatDate(platform::secondsSince1970(shown), "yMMMdjmm");
    return label;
}

// Resolves the row into plain values, so the painter needs neither the item nor the callbacks. The
// selection fields keep their defaults outside selection mode, and the badge fields do so when no
// badge applies.
VaultRowDisplay VaultRow::display(platform::Date now, AppInterfaceTextSize::Size textSize,
                                  bool isHovering) const {
    const auto& presentation = vaultRowPresentation(item.type);
    VaultRowDisplay shown;
    shown.showsSelectionIndicator = isSelectionMode;
    if (isSelectionMode) {
        shown.selectionSymbol = isSelected ? "checkmark.circle.fill" : "circle";
        shown.selectionColor = isSelected ? ColorToken::brand : ColorToken::textSecondary;
        shown.selectionAccessibilityLabel = isSelected ? "Selected" : "Not selected";
    }
    shown.tileSymbol = std::string(item.kind().iconName);
    shown.tileColor = presentation.tileColor;
    shown.title = item.name();
    shown.environments = vaultEnvironmentChips(item.environments());
    shown.metadataText =
        joined(vaultRowMetadataParts(vaultRowSecondaryText(item), item.createdAt(), item.modifiedAt()),
               vaultRowMetadataSeparator);
    // An expiry badge fills badgeSymbol and a backup badge fills badgeText, never both. The
    // painter relies on empty strings to tell which one to draw, if any.
    switch (presentation.badge) {
    case Presentation::Badge::certificateExpiry:
        switch (certificateExpiry(item.expirationDate, now)) {
        case CertificateExpiry::expired:
            shown.badgeSymbol = "exclamationmark.triangle.fill";
            shown.badgeColor = ColorToken::destructive;
            shown.badgeAccessibilityLabel = "Expired";
            break;
        case CertificateExpiry::expiringSoon:
            shown.badgeSymbol = "exclamationmark.triangle.fill";
            shown.badgeColor = ColorToken::warning;
            shown.badgeAccessibilityLabel = "Expiring soon";
            break;
        case CertificateExpiry::none:
            break;
        }
        break;
    case Presentation::Badge::backupNote:
        if (isBackupNoteTitle(item.name())) {
            shown.badgeText = "Backup";
            shown.badgeColor = ColorToken::warning;
            shown.badgeAccessibilityLabel = "Backup note";
        }
        break;
    case Presentation::Badge::none:
        break;
    }
    shown.showsCLIChip = item.isCliEnabled();
    shown.showsFavoriteStar = item.isFavorite();
    shown.accessibilityLabel = accessibilityLabel(now);
    shown.accessibilityHint = isSelectionMode ? "Activate to toggle selection" : "Activate to view details";
    // The selected look requires selection mode, so an isSelected flag left set afterwards does
    // not colour the row.
    shown.background = securityRowBackground(isActive, isSelectionMode && isSelected, isHovering);
    shown.height = vaultRowHeight(textSize);
    return shown;
}

// MARK: copies

VaultRowCopier::VaultRowCopier(VaultListRepository& repository, ClipboardWriting& clipboard,
                               platform::MainExecutor& executor)
    : repository_(repository), clipboard_(clipboard), executor_(executor),
      self_(std::make_shared<VaultRowCopier*>(this)) {}

VaultRowCopier::~VaultRowCopier() {
    // Posted copies hold only a weak reference to this pointer, so after the reset they return
    // without touching the copier. Locking it keeps the pointer alive but not the copier, so
    // destruction has to happen on the thread that runs the executor's tasks.
    self_.reset();
}

void VaultRowCopier::copy(const VaultListItem& item, const VaultCopyEntry& entry) {
    // Plain fields are already in the list item, so they are copied before this call returns and
    // are not marked sensitive.
    if (!entry.isSecret) {
        clipboard_.copy(item.textOr(entry.key), false);
        return;
    }
    const bool replacesBadBytes = entry.replacesInvalidUTF8;
    std::weak_ptr<VaultRowCopier*> weak = self_;
    // The item is captured by value because the caller's reference may be gone when the task runs.
    // Of the entry only the UTF-8 flag is needed, since the store is asked for the secret by item.
    executor_.post([weak, item, replacesBadBytes] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& copier = **self;
        std::string text;
        try {
            const auto secret = copier.repository_.secret(item);
            // A view into the secret, which therefore has to stay in scope until the text has been
            // made.
            const auto bytes = secret.view();
            if (platform::text::isValidUTF8(bytes)) {
                text.assign(bytes);
            } else if (replacesBadBytes) {
                text = platform::text::sanitizeUTF8(bytes);
            } else {
                // Leaving here, or through the handler below, keeps the clipboard as it was, so a
                // failed copy does not wipe what the person had there.
                return;
            }
        } catch (const std::exception&) {
            return;
        }
        copier.clipboard_.copy(text, true);
        std::fill(text.begin(), text.end(), '\0');
    });
}

} // namespace quorvel
