/*
 * Shows the items of a VaultBrowserScreen as rows of the shared FolderListView and turns pointer
 * input back into calls on that screen. An item row carries its item's ID, and the item is looked
 * up again when a handler runs, since it may have gone from the vault meanwhile. rowDisplay joins
 * the item with the selection state; painting and the chip's hit test both go through it, which
 * keeps them in step. hoverItem stores the hovered ID that paintItem reads. The screen is held by
 * reference and must outlive the list.
 */
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserList.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Vault/Widgets/VaultItemRowPainter.hpp"

#include <QMenu>

namespace quorvel {

namespace {

// Needs a row whose itemID is set. An unknown item gives an invalid QVariant, which Qt views take
// as no data for that role. The accessible text is built on each query because it depends on the
// current time.
QVariant itemData(const VaultBrowserScreen& screen, const FolderListRow& row, int role) {
    const auto* item = screen.item(*row.itemID);
    if (item == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return plainText(item->name());
    case Qt::AccessibleTextRole: {
        VaultRow described(*item);
        return plainText(described.accessibilityLabel(platform::systemClock().now()));
    }
    default:
        return {};
    }
}

} // namespace

// The callbacks capture the constructor's own reference instead of screen_: the base class is
// built first, and screen_ is not bound until after it.
VaultBrowserList::VaultBrowserList(VaultBrowserScreen& screen, QWidget* parent)
    : FolderListView(
          new FolderListItemModel(
              [&screen](const FolderListRow& row) { return screen.folderRowDisplay(row); },
              [&screen](const FolderListRow& row, int role) { return itemData(screen, row, role); }, true),
          {screen.folderList(), [&screen](const FolderListRow& row) { return screen.folderRowDisplay(row); },
           [&screen](const FolderListRow& row) -> std::optional<MenuContent> {
               // folderAddMenu needs one definite kind, so without a kind filter a folder row has
               // no add menu.
               if (!screen.state().selectedFilter) {
                   return std::nullopt;
               }
               return screen.folderAddMenu(*row.folderPath, *screen.state().selectedFilter);
           },
           [&screen](const FolderListRow& row) { screen.tapFolderRow(row); },
           [&screen](BrowseSelectionMove move, bool extending) {
               return screen.handleKeyboardMove(move, extending);
           },
           [&screen] { screen.handleEscape(); }},
          {"VaultBrowserList", "Vault items", true}, parent),
      screen_(screen) {}

double VaultBrowserList::itemRowHeight() const {
    return vaultRowHeight(KitTheme::current().textSize());
}

std::optional<VaultRowDisplay> VaultBrowserList::rowDisplay(const FolderListRow& row, bool hovered) const {
    const auto* item = screen_.item(*row.itemID);
    if (item == nullptr) {
        return std::nullopt;
    }
    // Only what the painting reads: the menus' inputs are made when a menu
    // opens.
    VaultRow shownRow(*item);
    // The batch selection and the item open in the detail pane are separate states. With three IDs
    // selected, this one among them, the row gets isSelected true and selectionCount 3, whether or
    // not it is also the active one.
    const auto& selection = screen_.state().selectionState;
    shownRow.isSelectionMode = selection.isActive;
    shownRow.isSelected = selection.selectedIDs.contains(item->id);
    shownRow.selectionCount = static_cast<std::int64_t>(selection.selectedIDs.size());
    shownRow.isActive = screen_.isShownInDetail(item->id);
    return shownRow.display(platform::systemClock().now(), KitTheme::current().textSize(), hovered);
}

std::optional<QRect> VaultBrowserList::cliChipRect(const platform::Uuid& id) const {
    const auto at = rowModel().rowOfItem(id);
    if (!at) {
        return std::nullopt;
    }
    const auto* row = rowModel().row(*at);
    const auto shown = row != nullptr ? rowDisplay(*row, false) : std::nullopt;
    if (!shown || !shown->showsCLIChip) {
        return std::nullopt;
    }
    // row can't be null here, as a null row leaves shown empty and has returned above.
    // toAlignedRect rounds outwards, so a chip from x 10.4 to 40.2 becomes 10 to 41 and no painted
    // edge falls outside the hit area.
    return vaultItemRowCLIChip(rowRect(visualRect(rowModel().index(*at)), *row), *shown).toAlignedRect();
}

void VaultBrowserList::paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                                 bool asDragImage) const {
    // A drag image is drawn unhovered, although the pointer is usually on the row when a drag
    // begins.
    if (const auto shown = rowDisplay(row, !asDragImage && hovered_ == row.itemID)) {
        paintVaultItemRow(painter, rect, *shown, plainText(shown->metadataText));
    }
}

MenuContent VaultBrowserList::itemMenu(const VaultListItem& item) {
    auto row = screen_.itemRow(item);
    if (onCopy) {
        // The callback keeps its own copy of the item, because it runs when an entry is chosen and
        // the caller's reference may have ended by then.
        row.onCopy = [this, item](const VaultCopyEntry& entry) { onCopy(item, entry); };
    }
    return row.contextMenu();
}

QString VaultBrowserList::hoverItem(const FolderListRow* row, const QPoint& position) {
    const std::optional<platform::Uuid> item = row != nullptr ? row->itemID : std::nullopt;
    // Moving within one row repaints nothing; moving from row A to row B repaints both, and
    // leaving for empty space repaints A alone. An item that has dropped out of the list since it
    // was hovered has no row and is skipped.
    if (item != hovered_) {
        const auto previous = hovered_;
        hovered_ = item;
        for (const auto& touched : {previous, item}) {
            if (touched) {
                if (const auto at = rowModel().rowOfItem(*touched)) {
                    update(rowModel().index(*at));
                }
            }
        }
    }
    if (item) {
        if (const auto chip = cliChipRect(*item); chip && chip->contains(position)) {
            return QString::fromUtf8(cliChipHelp);
        }
    }
    return {};
}

void VaultBrowserList::clickItem(const FolderListRow& row, const QPoint& position,
                                 Qt::KeyboardModifiers modifiers) {
    const auto* item = screen_.item(*row.itemID);
    if (item == nullptr) {
        return;
    }
    const auto id = item->id;
    // Ctrl, or a click on the mark in selection mode, adds to or takes from
    // the selection; a plain click opens and leaves the selection.
    const auto rect = itemRowRect(id);
    const bool onMark = screen_.state().selectionState.isActive && rect &&
                        vaultItemRowSelectionTarget(QRectF(*rect)).contains(position);
    if (modifiers.testFlag(Qt::ControlModifier) || onMark) {
        screen_.toggleItemSelection(id);
    } else {
        screen_.focusAndOpenItem(*item);
    }
}

// A null row stands for the list's background. The kind is tested before itemID is read, since
// only item rows are expected to have one. A folder row without a path returns false before the
// menu is named or filled.
bool VaultBrowserList::fillContextMenu(QMenu& menu, const FolderListRow* row) {
    if (row == nullptr) {
        menu.setObjectName(QStringLiteral("vaultListMenu"));
        populateMenu(menu, screen_.listBackgroundMenu());
    } else if (row->kind == FolderListRow::Kind::folder) {
        if (!row->folderPath) {
            return false;
        }
        menu.setObjectName(QStringLiteral("vaultFolderMenu"));
        populateMenu(menu, screen_.folderContextMenu(*row->folderPath, row->itemCount));
    } else if (const auto* item = screen_.item(*row->itemID)) {
        menu.setObjectName(QStringLiteral("vaultRowMenu"));
        populateMenu(menu, itemMenu(*item));
    }
    return true;
}

} // namespace quorvel
