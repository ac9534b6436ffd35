/*
 * Fills the folder outline with accounts and handles painting, hovering, clicking and menus for
 * their rows. The item model stores no codes; it asks the screen each time a role is read. Ticks
 * arrive as positions in the shown list, are translated to outline rows through rowOfShown_ and
 * leave as change signals for just those rows. Hover and the copied mark are kept in the list
 * widget, and their changes use the same signal to get rows repainted.
 */
#include "KeysteadUI/Accounts/Widgets/AccountListWidgets.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QMenu>
#include <QTimer>

namespace quorvel {

// AccountListItemModel.

AccountListItemModel::AccountListItemModel(AccountListScreen& screen, QObject* parent)
    : FolderListItemModel(
          [&screen](const FolderListRow& row) { return screen.folderRowDisplay(row); },
          [&screen](const FolderListRow& row, int role) -> QVariant {
              // Reached with account rows, so itemID must be set. The account itself may have gone
              // since the rows were made, and then every role is empty.
              const auto* account = screen.shownAccount(*row.itemID);
              if (account == nullptr) {
                  return {};
              }
              switch (role) {
              case Qt::DisplayRole:
                  return plainText(account->issuer);
              case CodeRole:
                  return QString::fromStdString(screen.code(*account));
              case RemainingRole:
                  return screen.remainingSeconds(*account);
              case Qt::AccessibleTextRole:
              case Qt::AccessibleDescriptionRole: {
                  // Taken from the same function that paintItem's display comes from, so the
                  // spoken text follows the drawn row. The description joins value and hint with a
                  // full stop.
                  const auto display =
                      macAccountRowDisplay(*account, screen.code(*account), screen.remainingSeconds(*account),
                                           screen.rowState(account->id()), KitTheme::current().textSize());
                  return role == Qt::AccessibleTextRole
                             ? plainText(display.accessibilityLabel)
                             : plainText(display.accessibilityValue + ". " + display.accessibilityHint);
              }
              default:
                  return {};
              }
          },
          false, parent),
      screen_(screen) {}

// Builds the way back from a position in the shown list to its row; -1 marks an account without a
// row. Take three shown accounts and the rows folder, account 2, account 0: the result is 2, -1,
// 1. It has to run again whenever the rows change, or ticks would reach the wrong rows.
void AccountListItemModel::reindexed() {
    rowOfShown_.assign(screen_.model().accounts().size(), -1);
    for (std::size_t index = 0; index < rows().size(); ++index) {
        if (const auto& id = rows()[index].itemID) {
            if (const auto shown = screen_.model().shownIndex(*id); shown && *shown < rowOfShown_.size()) {
                rowOfShown_[*shown] = static_cast<int>(index);
            }
        }
    }
}

void AccountListItemModel::shownAccountsChanged(const std::vector<std::size_t>& positions) {
    if (rowOfShown_.size() != screen_.model().accounts().size()) {
        // The shown list changed since the rows were made: by identifier.
        accountsChanged(screen_.model().changedIDs());
        return;
    }
    for (const auto position : positions) {
        // Accounts without a row are skipped. With the map 2, -1, 1, the positions 0 and 1 signal
        // row 2 alone.
        if (position < rowOfShown_.size() && rowOfShown_[position] >= 0) {
            const auto at = index(rowOfShown_[position]);
            emit dataChanged(at, at, {CodeRole, RemainingRole});
        }
    }
}

void AccountListItemModel::accountsChanged(const std::unordered_set<platform::Uuid>& ids) {
    // Hover and copied changes come through here too. The two roles have not changed then; the
    // signal serves to have the rows painted again.
    itemsChanged(ids, {CodeRole, RemainingRole});
}

// AccountListWidget.

AccountListWidget::AccountListWidget(AccountListScreen& screen, QWidget* parent)
    : FolderListView(new AccountListItemModel(screen),
                     {screen.folderList(),
                      [&screen](const FolderListRow& row) { return screen.folderRowDisplay(row); },
                      [&screen](const FolderListRow& row) -> std::optional<MenuContent> {
                          return screen.folderAddMenu(*row.folderPath);
                      },
                      [&screen](const FolderListRow& row) {
                          if (row.canToggle) {
                              screen.toggleFolder(row.id);
                          }
                      },
                      [&screen](BrowseSelectionMove move, bool extending) {
                          return screen.moveKeyboardSelection(move, extending);
                      },
                      [&screen] { screen.handleEscape(); }},
                     {"AccountList", "Accounts", false}, parent),
      screen_(screen), model_(static_cast<AccountListItemModel*>(&rowModel())) {}

AccountRowDisplay AccountListWidget::accountDisplay(const AccountListRow& row) const {
    // The pointer is dereferenced below, so the account must still be shown. paintItem checks that
    // before it calls.
    const auto* account = screen_.shownAccount(*row.itemID);
    auto state = screen_.rowState(*row.itemID);
    // The row and its code button are never highlighted together: over the button the row does not
    // count as hovered.
    state.isHovering = hover_.account == row.itemID && !hover_.overCodeButton;
    state.justCopied = hover_.justCopied.contains(*row.itemID);
    return macAccountRowDisplay(*account, screen_.code(*account), screen_.remainingSeconds(*account), state,
                                KitTheme::current().textSize());
}

double AccountListWidget::itemRowHeight() const {
    return accountListRowHeight(KitTheme::current().textSize());
}

void AccountListWidget::paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                                  bool asDragImage) const {
    if (screen_.shownAccount(*row.itemID) == nullptr) {
        return;
    }
    const auto display = accountDisplay(row);
    // The drag image is drawn without the button's highlight, which belongs to the pointer's place
    // in the list.
    paintAccountRow(painter, accountRowGeometry(rect, display, false), display,
                    !asDragImage && hover_.account == row.itemID && hover_.overCodeButton, false, rowLayers_);
}

std::optional<QRect> AccountListWidget::codeButtonRect(const platform::Uuid& id) const {
    const auto shown = model_->rowOf(id);
    if (!shown) {
        return std::nullopt;
    }
    const auto* row = model_->row(*shown);
    // Computed from the same geometry as the painting, so the clickable area matches the drawn
    // button. Rounding goes outwards: a button from 10.4 to 50.2 covers 10 to 51.
    const auto rect = rowRect(visualRect(model_->index(*shown)), *row);
    return accountRowGeometry(rect, accountDisplay(*row), false).codeButton.toAlignedRect();
}

void AccountListWidget::copyCode(const platform::Uuid& id) {
    const auto* account = screen_.shownAccount(id);
    // Without a code nothing reaches the clipboard, and the row must not claim a copy either.
    if (account == nullptr || screen_.code(*account) == AccountListViewModel::noCode) {
        return;
    }
    screen_.copyCode(*account);
    hover_.justCopied.insert(id);
    model_->accountsChanged({id});
    // Every copy schedules its own end; the first to run ends the highlight.
    QTimer::singleShot(static_cast<int>(justCopiedSeconds * 1000), this, [this, id] {
        hover_.justCopied.erase(id);
        model_->accountsChanged({id});
    });
}

QString AccountListWidget::hoverItem(const FolderListRow* row, const QPoint& position) {
    // A folder row has no itemID and counts as no account, just like empty space.
    const std::optional<platform::Uuid> account = row != nullptr ? row->itemID : std::nullopt;
    bool overCode = false;
    if (account) {
        if (const auto code = codeButtonRect(*account)) {
            overCode = code->contains(position);
        }
    }
    if (account != hover_.account || overCode != hover_.overCodeButton) {
        const auto previous = hover_.account;
        hover_.account = account;
        hover_.overCodeButton = overCode;
        // Both the row left and the row entered need painting. Moving onto the button within one
        // row puts the same identifier in twice, and the set keeps one.
        std::unordered_set<platform::Uuid> touched;
        if (previous) {
            touched.insert(*previous);
        }
        if (account) {
            touched.insert(*account);
        }
        model_->accountsChanged(touched);
    }
    return account && overCode ? QString::fromLatin1(copyCodeHelp) : QString();
}

void AccountListWidget::clickItem(const FolderListRow& row, const QPoint& position, Qt::KeyboardModifiers) {
    const auto* account = screen_.shownAccount(*row.itemID);
    if (account == nullptr) {
        return;
    }
    // The button takes precedence: a click on it copies and returns, so it does not act on the row
    // as well.
    if (const auto code = codeButtonRect(*row.itemID); code && code->contains(position)) {
        copyCode(*row.itemID);
        return;
    }
    screen_.accountRow(*account).click();
}

// The result says whether there is a menu to show. A null row stands for a click beside the rows,
// and a folder without entries gives false.
bool AccountListWidget::fillContextMenu(QMenu& menu, const FolderListRow* row) {
    if (row == nullptr) {
        populateMenu(menu, {MenuEntry::button("Add Item", "plus",
                                              [this] {
                                                  // Reset before the sheet is shown, because the add
                                                  // panel reads this folder when it opens and would
                                                  // otherwise start with one left from an earlier use.
                                                  screen_.mutableState().addItemDefaultFolderPath.reset();
                                                  screen_.setShowingAddSheet(true);
                                              }),
                            MenuEntry::button("New Folder", "folder.badge.plus",
                                              [this] { screen_.setShowingCreateFolderSheet(true); })});
    } else if (row->kind == FolderListRow::Kind::folder) {
        const auto entries = screen_.folderContextMenu(row->folderPath, row->itemCount);
        if (entries.empty()) {
            return false;
        }
        populateMenu(menu, entries);
    } else if (const auto* account = screen_.shownAccount(*row->itemID)) {
        auto shown = screen_.accountRow(*account);
        const auto id = account->id();
        // Routes the menu's copy through this widget, so the row gets its copied mark as it does
        // after a click. The identifier is captured, since the account pointer may no longer be
        // good when the entry is chosen.
        shown.copyCode = [this, id] { copyCode(id); };
        populateMenu(menu, shown.contextMenu());
    }
    return true;
}

} // namespace quorvel
