#include "KeysteadUI/Accounts/Widgets/AccountListWidgets.hpp"

#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace quorvel {

namespace {

constexpr double rowSpacing = 4;

} // namespace

// AccountListItemModel.

AccountListItemModel::AccountListItemModel(AccountListScreen& screen, QObject* parent)
    : QAbstractListModel(parent), screen_(screen) {}

int AccountListItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags AccountListItemModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                           : Qt::ItemIsDropEnabled;
}

const AccountListRow* AccountListItemModel::row(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(index)]
                                                                : nullptr;
}

std::optional<int> AccountListItemModel::rowOf(const platform::Uuid& account) const {
    const auto found = accountRows_.find(account);
    return found == accountRows_.end() ? std::nullopt : std::optional<int>(found->second);
}

QVariant AccountListItemModel::data(const QModelIndex& index, int role) const {
    const auto* shown = row(index.row());
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case RowIDRole:
        return QString::fromStdString(shown->id);
    case KindRole:
        return static_cast<int>(shown->kind);
    default:
        break;
    }
    if (shown->kind == AccountListRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*shown);
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return role == Qt::DisplayRole ? plainText(shown->folderName)
                                           : plainText(display.accessibilityLabel);
        }
        if (role == Qt::AccessibleDescriptionRole) {
            return QString::fromStdString(display.accessibilityValue + ". " + display.accessibilityHint);
        }
        return {};
    }
    const auto* account = screen_.shownAccount(*shown->accountID);
    if (account == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return plainText(account->issuer);
    case CodeRole:
        return QString::fromStdString(screen_.code(*account));
    case RemainingRole:
        return screen_.remainingSeconds(*account);
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole: {
        const auto display =
            macAccountRowDisplay(*account, screen_.code(*account), screen_.remainingSeconds(*account),
                                 screen_.rowState(account->id()), KitTheme::current().textSize());
        return role == Qt::AccessibleTextRole
                   ? plainText(display.accessibilityLabel)
                   : plainText(display.accessibilityValue + ". " + display.accessibilityHint);
    }
    default:
        break;
    }
    return {};
}

void AccountListItemModel::reindex() {
    accountRows_.clear();
    rowOfShown_.assign(screen_.model().accounts().size(), -1);
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].accountID) {
            accountRows_[*rows_[index].accountID] = static_cast<int>(index);
            if (const auto shown = screen_.model().shownIndex(*rows_[index].accountID);
                shown && *shown < rowOfShown_.size()) {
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
        if (position < rowOfShown_.size() && rowOfShown_[position] >= 0) {
            const auto at = index(rowOfShown_[position]);
            emit dataChanged(at, at, {CodeRole, RemainingRole});
        }
    }
}

void AccountListItemModel::setRows(std::vector<AccountListRow> rows) {
    const auto sameIDs = [](const AccountListRow& a, const AccountListRow& b) { return a.id == b.id; };
    if (rows.size() == rows_.size() && std::equal(rows.begin(), rows.end(), rows_.begin(), sameIDs)) {
        const bool changed = rows != rows_;
        rows_ = std::move(rows);
        reindex();
        if (changed) {
            refreshAll();
        }
        return;
    }
    // Only the middle that differs is removed and inserted.
    std::size_t prefix = 0;
    while (prefix < rows.size() && prefix < rows_.size() && rows[prefix].id == rows_[prefix].id) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < rows.size() - prefix && suffix < rows_.size() - prefix &&
           rows[rows.size() - 1 - suffix].id == rows_[rows_.size() - 1 - suffix].id) {
        ++suffix;
    }
    const auto removed = rows_.size() - prefix - suffix;
    const auto inserted = rows.size() - prefix - suffix;
    if (removed > 0) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + removed - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                    rows_.begin() + static_cast<std::ptrdiff_t>(prefix + removed));
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + inserted - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(prefix + inserted));
        endInsertRows();
    }
    rows_ = std::move(rows);
    reindex();
    refreshAll();
}

void AccountListItemModel::refreshAll() {
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    }
}

void AccountListItemModel::accountsChanged(const std::unordered_set<platform::Uuid>& ids) {
    for (const auto& id : ids) {
        if (const auto shown = rowOf(id)) {
            const auto at = index(*shown);
            emit dataChanged(at, at, {CodeRole, RemainingRole});
        }
    }
}

// AccountListDelegate.

AccountListDelegate::AccountListDelegate(AccountListScreen& screen, AccountListHover& hover, QObject* parent)
    : QStyledItemDelegate(parent), screen_(screen), hover_(hover) {}

QRectF AccountListDelegate::rowRect(const QRect& itemRect, const AccountListRow& row) {
    const double indent =
        row.kind == AccountListRow::Kind::account ? row.depth * AccountListScreen::searchHierarchyIndent : 0;
    return QRectF(itemRect).adjusted(indent, rowSpacing / 2, 0, -rowSpacing / 2);
}

AccountRowDisplay AccountListDelegate::accountDisplay(const AccountListRow& row) const {
    const auto* account = screen_.shownAccount(*row.accountID);
    auto state = screen_.rowState(*row.accountID);
    state.isHovering = hover_.account == row.accountID && !hover_.overCodeButton;
    state.justCopied = hover_.justCopied.contains(*row.accountID);
    return macAccountRowDisplay(*account, screen_.code(*account), screen_.remainingSeconds(*account), state,
                                KitTheme::current().textSize());
}

QSize AccountListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const AccountListItemModel*>(index.model());
    const auto* row = model->row(index.row());
    const int width = option.rect.width();
    if (row == nullptr) {
        return {width, 0};
    }
    if (row->kind == AccountListRow::Kind::folder) {
        return {width, folderRowHeight() + static_cast<int>(rowSpacing)};
    }
    // The height follows the text size alone, so a changed code needs no
    // display worked out here.
    return {width, static_cast<int>(accountListRowHeight(KitTheme::current().textSize()) + rowSpacing)};
}

void AccountListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const auto* model = static_cast<const AccountListItemModel*>(index.model());
    const auto* row = model->row(index.row());
    if (row == nullptr) {
        return;
    }
    const auto rect = rowRect(option.rect, *row);
    if (row->kind == AccountListRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        paintFolderRow(*painter, folderRowGeometry(rect, display), display);
        return;
    }
    if (screen_.shownAccount(*row->accountID) == nullptr) {
        return;
    }
    const auto display = accountDisplay(*row);
    paintAccountRow(*painter, accountRowGeometry(rect, display, false), display,
                    hover_.account == row->accountID && hover_.overCodeButton, false);
}

// AccountListWidget.

AccountListWidget::AccountListWidget(AccountListScreen& screen, QWidget* parent)
    : QListView(parent), screen_(screen), model_(new AccountListItemModel(screen, this)),
      delegate_(new AccountListDelegate(screen, hover_, this)),
      scrollTarget_(std::make_shared<ListScrollTarget>(*this)) {
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setViewportMargins(space::margins(space::sm));
    setAutoScroll(false);
    setAcceptDrops(true);
    setDragEnabled(false);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("AccountList"));
    setAccessibleName(QStringLiteral("Accounts"));
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    screen_.edgeAutoScroller().setScrollView(scrollTarget_);
    // A slim bar over the list background instead of Fusion's arrows.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(KitTheme::current().color(ColorToken::separatorStrong).name()));
}

AccountListWidget::~AccountListWidget() {
    screen_.edgeAutoScroller().stop();
}

std::optional<platform::Uuid> AccountListWidget::accountAt(const QPoint& position, QModelIndex* index) const {
    const auto at = indexAt(position);
    const auto* row = model_->row(at.row());
    if (row == nullptr || !row->accountID) {
        return std::nullopt;
    }
    if (index != nullptr) {
        *index = at;
    }
    return row->accountID;
}

std::optional<QRect> AccountListWidget::accountRowRect(const platform::Uuid& id) const {
    const auto shown = model_->rowOf(id);
    if (!shown) {
        return std::nullopt;
    }
    const auto at = model_->index(*shown);
    return AccountListDelegate::rowRect(visualRect(at), *model_->row(*shown)).toAlignedRect();
}

std::optional<QRect> AccountListWidget::codeButtonRect(const platform::Uuid& id) const {
    const auto shown = model_->rowOf(id);
    if (!shown) {
        return std::nullopt;
    }
    const auto* row = model_->row(*shown);
    const auto rect = AccountListDelegate::rowRect(visualRect(model_->index(*shown)), *row);
    return accountRowGeometry(rect, delegate_->accountDisplay(*row), false).codeButton.toAlignedRect();
}

std::optional<QRect> AccountListWidget::folderRowRect(const std::string& folderPath) const {
    for (int index = 0; index < model_->rowCount(); ++index) {
        const auto* row = model_->row(index);
        if (row->kind == AccountListRow::Kind::folder && row->folderPath == folderPath) {
            return AccountListDelegate::rowRect(visualRect(model_->index(index)), *row).toAlignedRect();
        }
    }
    return std::nullopt;
}

void AccountListWidget::copyCode(const platform::Uuid& id) {
    const auto* account = screen_.shownAccount(id);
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

void AccountListWidget::scrollToAccount(const platform::Uuid& id) {
    if (const auto shown = model_->rowOf(id)) {
        scrollTo(model_->index(*shown), QAbstractItemView::EnsureVisible);
    }
}

void AccountListWidget::updateHover(const QPoint& position) {
    QModelIndex at;
    const auto account = accountAt(position, &at);
    bool overCode = false;
    if (account) {
        if (const auto code = codeButtonRect(*account)) {
            overCode = code->contains(position);
        }
    }
    const auto* row = model_->row(indexAt(position).row());
    const std::optional<std::string> folder =
        row != nullptr && row->kind == AccountListRow::Kind::folder ? row->folderPath : std::nullopt;
    if (folder != screen_.state().hoveredFolderPath) {
        if (screen_.state().hoveredFolderPath) {
            screen_.folderHover(false, screen_.state().hoveredFolderPath);
        }
        if (folder) {
            screen_.folderHover(true, folder);
        }
    }
    if (account != hover_.account || overCode != hover_.overCodeButton) {
        const auto previous = hover_.account;
        hover_.account = account;
        hover_.overCodeButton = overCode;
        std::unordered_set<platform::Uuid> touched;
        if (previous) {
            touched.insert(*previous);
        }
        if (account) {
            touched.insert(*account);
        }
        model_->accountsChanged(touched);
    }
    if (account && overCode) {
        viewport()->setToolTip(QString::fromLatin1(copyCodeHelp));
    } else if (row != nullptr && row->kind == AccountListRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        const auto geometry =
            folderRowGeometry(AccountListDelegate::rowRect(visualRect(indexAt(position)), *row), display);
        viewport()->setToolTip(display.showsAddMenu && geometry.addMenu.contains(position)
                                   ? escapedToolTip(display.addMenuToolTip)
                                   : QString());
    } else {
        viewport()->setToolTip({});
    }
}

void AccountListWidget::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    updateHover(QPoint(-1, -1));
}

void AccountListWidget::mousePressEvent(QMouseEvent* event) {
    press_.press(*this, *event);
    event->accept();
}

void AccountListWidget::mouseMoveEvent(QMouseEvent* event) {
    const auto position = event->position().toPoint();
    updateHover(position);
    if (const auto pressed = press_.dragFrom(position, event->buttons())) {
        const auto* row = model_->row(pressed->row());
        if (row != nullptr && row->accountID) {
            startRowDrag(*row->accountID, *pressed);
        }
    }
    event->accept();
}

void AccountListWidget::mouseReleaseEvent(QMouseEvent* event) {
    const auto at = press_.click(*this, *event);
    if (!at) {
        return;
    }
    const auto position = event->position().toPoint();
    const auto* row = model_->row(at->row());
    if (row == nullptr) {
        return;
    }
    if (row->kind == AccountListRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        const auto geometry = folderRowGeometry(AccountListDelegate::rowRect(visualRect(*at), *row), display);
        if (display.showsAddMenu && geometry.addMenu.contains(position) && row->folderPath) {
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            populateMenu(*menu, screen_.folderAddMenu(*row->folderPath));
            popup(menu, viewport()->mapToGlobal(geometry.addMenu.bottomLeft().toPoint()));
            return;
        }
        if (row->canToggle) {
            screen_.toggleFolder(row->id);
        }
        return;
    }
    const auto* account = screen_.shownAccount(*row->accountID);
    if (account == nullptr) {
        return;
    }
    if (const auto code = codeButtonRect(*row->accountID); code && code->contains(position)) {
        copyCode(*row->accountID);
        return;
    }
    screen_.accountRow(*account).click();
}

void AccountListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the rows.
    mousePressEvent(event);
}

void AccountListWidget::popup(QMenu* menu, const QPoint& global) {
    if (onMenuAboutToShow) {
        onMenuAboutToShow(*menu);
    }
    menu->popup(global);
}

void AccountListWidget::openContextMenu(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto* row = model_->row(indexAt(position).row());
    if (row == nullptr) {
        populateMenu(*menu, {MenuEntry::button("Add Item", "plus",
                                               [this] {
                                                   screen_.mutableState().addItemDefaultFolderPath.reset();
                                                   screen_.setShowingAddSheet(true);
                                               }),
                             MenuEntry::button("New Folder", "folder.badge.plus",
                                               [this] { screen_.setShowingCreateFolderSheet(true); })});
    } else if (row->kind == AccountListRow::Kind::folder) {
        const auto entries = screen_.folderContextMenu(row->folderPath, row->itemCount);
        if (entries.empty()) {
            delete menu;
            return;
        }
        populateMenu(*menu, entries);
    } else if (const auto* account = screen_.shownAccount(*row->accountID)) {
        auto shown = screen_.accountRow(*account);
        const auto id = account->id();
        shown.copyCode = [this, id] { copyCode(id); };
        populateMenu(*menu, shown.contextMenu());
    }
    popup(menu, viewport()->mapToGlobal(position));
}

void AccountListWidget::contextMenuEvent(QContextMenuEvent* event) {
    openContextMenu(viewport()->mapFrom(this, event->pos()));
    event->accept();
}

void AccountListWidget::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key() == Qt::Key_Up     ? SelectionKey::up
                     : event->key() == Qt::Key_Down ? SelectionKey::down
                                                    : SelectionKey::other;
    const auto modifiers = event->modifiers();
    const SelectionKeyModifiers held{
        modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
        modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier)};
    if (const auto move = selectionKeyMove(key, held)) {
        if (const auto focused = screen_.moveKeyboardSelection(move->move, move->extend)) {
            scrollToAccount(*focused);
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        screen_.handleEscape();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void AccountListWidget::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    screen_.mutableState().dropContainerHeight = viewport()->height();
}

void AccountListWidget::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (screen_.state().accountDropFeedbackState.isTargetingUnfiled) {
        paintListDropOutline(*viewport());
    }
}

void AccountListWidget::startRowDrag(const platform::Uuid& id, const QModelIndex& index) {
    screen_.beginAccountDrag(id);
    auto* drag = new QDrag(this);
    drag->setMimeData(makeItemDragData(ItemDragKind::account, screen_.dragPayload(id)));
    const auto* row = model_->row(index.row());
    if (row != nullptr) {
        const QRect rect = AccountListDelegate::rowRect(visualRect(index), *row).toAlignedRect();
        QPixmap image(rect.size());
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setOpacity(0.85);
            const auto display = delegate_->accountDisplay(*row);
            paintAccountRow(painter, accountRowGeometry(QRectF(QPointF(0, 0), rect.size()), display, false),
                            display, false, false);
        }
        drag->setPixmap(image);
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    }
    dragging_ = true;
    // exec runs its own loop and returns when the drag is over, however it
    // ended; the drop handlers have run by then.
    drag->exec(Qt::MoveAction);
    dragging_ = false;
    dragTargetFolder_.reset();
    screen_.endAccountDrag();
}

void AccountListWidget::setTargetFolder(const std::optional<std::string>& path) {
    if (path == dragTargetFolder_) {
        return;
    }
    if (dragTargetFolder_) {
        screen_.setFolderDropTargeted(false, dragTargetFolder_);
    }
    dragTargetFolder_ = path;
    if (path) {
        screen_.setFolderDropTargeted(true, path);
    }
}

void AccountListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() == nullptr || !offersItemDropType(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const auto position = event->position().toPoint();
    screen_.onLocationChange(position.x(), position.y());
}

void AccountListWidget::dragMoveEvent(QDragMoveEvent* event) {
    const auto position = event->position().toPoint();
    const auto* row = model_->row(indexAt(position).row());
    setTargetFolder(row != nullptr && row->kind == AccountListRow::Kind::folder ? row->folderPath
                                                                                : std::nullopt);
    screen_.onLocationChange(position.x(), position.y());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void AccountListWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargetFolder(std::nullopt);
    screen_.onSessionEnd();
    viewport()->update();
    event->accept();
}

void AccountListWidget::dropEvent(QDropEvent* event) {
    const auto drop =
        event->mimeData() != nullptr ? readItemDrop(*event->mimeData(), ItemDragKind::account) : ItemDrop{};
    const AccountDropPayload payload{drop.isOwnDrag, drop.text};
    bool taken = false;
    if (dragTargetFolder_) {
        const auto folder = dragTargetFolder_;
        dragTargetFolder_.reset();
        taken = screen_.folderDrop(payload, folder);
    } else {
        taken = screen_.onPerformDrop(payload);
    }
    screen_.onSessionEnd();
    viewport()->update();
    if (taken) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace quorvel
