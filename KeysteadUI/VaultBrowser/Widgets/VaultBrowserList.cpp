#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserList.hpp"

#include "KeysteadUI/Accounts/Widgets/AccountRowPainter.hpp"
#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Vault/Widgets/VaultItemRowPainter.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace quorvel {

namespace {

constexpr double rowSpacing = 4;

} // namespace

// MARK: the rows

VaultBrowserItemModel::VaultBrowserItemModel(VaultBrowserScreen& screen, QObject* parent)
    : QAbstractListModel(parent), screen_(screen) {}

int VaultBrowserItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags VaultBrowserItemModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                           : Qt::ItemIsDropEnabled;
}

const VaultBrowserRow* VaultBrowserItemModel::row(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(index)]
                                                                : nullptr;
}

std::optional<int> VaultBrowserItemModel::rowOf(const std::string& rowID) const {
    const auto found = byID_.find(rowID);
    return found == byID_.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> VaultBrowserItemModel::rowOfItem(const platform::Uuid& id) const {
    const auto found = byItem_.find(id);
    return found == byItem_.end() ? std::nullopt : std::optional<int>(found->second);
}

QVariant VaultBrowserItemModel::data(const QModelIndex& index, int role) const {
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
    if (shown->kind == VaultBrowserRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*shown);
        switch (role) {
        case Qt::DisplayRole:
            return plainText(shown->folderName);
        case Qt::AccessibleTextRole:
            return plainText(display.accessibilityLabel);
        case Qt::AccessibleDescriptionRole:
            return plainText(display.accessibilityValue + ". " + display.accessibilityHint);
        default:
            return {};
        }
    }
    const auto* item = screen_.item(*shown->itemID);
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

void VaultBrowserItemModel::reindex() {
    byID_.clear();
    byItem_.clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        byID_[rows_[index].id] = static_cast<int>(index);
        if (rows_[index].itemID) {
            byItem_[*rows_[index].itemID] = static_cast<int>(index);
        }
    }
}

void VaultBrowserItemModel::setRows(std::vector<VaultBrowserRow> rows) {
    const auto sameIDs = [](const VaultBrowserRow& a, const VaultBrowserRow& b) { return a.id == b.id; };
    if (rows.size() == rows_.size() && std::equal(rows.begin(), rows.end(), rows_.begin(), sameIDs)) {
        rows_ = std::move(rows);
        reindex();
        refreshAll();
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

void VaultBrowserItemModel::refreshAll() {
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    }
}

// MARK: painting

VaultBrowserDelegate::VaultBrowserDelegate(VaultBrowserScreen& screen,
                                           const std::optional<platform::Uuid>& hovered, QObject* parent)
    : QStyledItemDelegate(parent), screen_(screen), hovered_(hovered) {}

QRectF VaultBrowserDelegate::rowRect(const QRect& itemRect, const VaultBrowserRow& row) {
    const double indent = row.kind == VaultBrowserRow::Kind::item && !row.isUnfiledItem
                              ? row.depth * VaultBrowserScreen::searchHierarchyIndent
                              : 0;
    return QRectF(itemRect).adjusted(indent, rowSpacing / 2, 0, -rowSpacing / 2);
}

QSize VaultBrowserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const VaultBrowserItemModel*>(index.model());
    const auto* row = model->row(index.row());
    const int width = option.rect.width();
    if (row == nullptr) {
        return {width, 0};
    }
    if (row->kind == VaultBrowserRow::Kind::folder) {
        return {width, folderRowHeight() + static_cast<int>(rowSpacing)};
    }
    return {width, static_cast<int>(vaultRowHeight(KitTheme::current().textSize()) + rowSpacing)};
}

void VaultBrowserDelegate::paintItem(QPainter& painter, const QRectF& rect, const VaultListItem& item,
                                     bool hovered) const {
    // Only what the painting reads: the menus' inputs are made when a menu
    // opens.
    VaultRow row(item);
    const auto& selection = screen_.state().selectionState;
    row.isSelectionMode = selection.isActive;
    row.isSelected = selection.selectedIDs.contains(item.id);
    row.selectionCount = static_cast<std::int64_t>(selection.selectedIDs.size());
    row.isActive = screen_.isShownInDetail(item.id);
    const auto shown = row.display(platform::systemClock().now(), KitTheme::current().textSize(), hovered);
    paintVaultItemRow(painter, rect, shown, plainText(shown.metadataText));
}

void VaultBrowserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = static_cast<const VaultBrowserItemModel*>(index.model());
    const auto* row = model->row(index.row());
    if (row == nullptr) {
        return;
    }
    const auto rect = rowRect(option.rect, *row);
    painter->save();
    if (row->kind == VaultBrowserRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        paintFolderRow(*painter, folderRowGeometry(rect, display), display);
    } else if (const auto* item = screen_.item(*row->itemID)) {
        paintItem(*painter, rect, *item, hovered_ == row->itemID);
    }
    painter->restore();
}

// MARK: the list

VaultBrowserList::VaultBrowserList(VaultBrowserScreen& screen, QWidget* parent)
    : QListView(parent), screen_(screen), model_(new VaultBrowserItemModel(screen, this)),
      delegate_(new VaultBrowserDelegate(screen, hovered_, this)),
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
    // Our own timer scrolls near the edges while a drag hovers.
    setAutoScroll(false);
    setAcceptDrops(true);
    setDragEnabled(false);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("VaultBrowserList"));
    setAccessibleName(QStringLiteral("Vault items"));
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    screen_.edgeAutoScroller().setScrollView(scrollTarget_);
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(KitTheme::current().color(ColorToken::separatorStrong).name()));
}

VaultBrowserList::~VaultBrowserList() {
    screen_.edgeAutoScroller().stop();
}

std::optional<QRect> VaultBrowserList::itemRowRect(const platform::Uuid& id) const {
    const auto shown = model_->rowOfItem(id);
    if (!shown) {
        return std::nullopt;
    }
    return VaultBrowserDelegate::rowRect(visualRect(model_->index(*shown)), *model_->row(*shown))
        .toAlignedRect();
}

std::optional<QRect> VaultBrowserList::folderRowRect(const std::string& folderPath) const {
    const auto shown = model_->rowOf(VaultListViewModel::folderRowID(folderPath));
    if (!shown) {
        return std::nullopt;
    }
    return VaultBrowserDelegate::rowRect(visualRect(model_->index(*shown)), *model_->row(*shown))
        .toAlignedRect();
}

void VaultBrowserList::scrollToItem(const platform::Uuid& id, QAbstractItemView::ScrollHint hint) {
    if (const auto shown = model_->rowOfItem(id)) {
        scrollTo(model_->index(*shown), hint);
    }
}

void VaultBrowserList::scrollToRow(const std::string& rowID, QAbstractItemView::ScrollHint hint) {
    if (const auto shown = model_->rowOf(rowID)) {
        scrollTo(model_->index(*shown), hint);
    }
}

VaultRow VaultBrowserList::rowFor(const VaultListItem& item) {
    auto row = screen_.itemRow(item);
    if (onCopy) {
        row.onCopy = [this, item](const VaultCopyEntry& entry) { onCopy(item, entry); };
    }
    return row;
}

void VaultBrowserList::updateHover(const QPoint& position) {
    const auto* row = model_->row(indexAt(position).row());
    const std::optional<std::string> folder =
        row != nullptr && row->kind == VaultBrowserRow::Kind::folder ? row->folderPath : std::nullopt;
    if (folder != screen_.state().hoveredFolderPath) {
        if (screen_.state().hoveredFolderPath) {
            screen_.updateHoveredFolder(false, screen_.state().hoveredFolderPath);
        }
        if (folder) {
            screen_.updateHoveredFolder(true, folder);
        }
    }
    const std::optional<platform::Uuid> item = row != nullptr ? row->itemID : std::nullopt;
    if (item != hovered_) {
        const auto previous = hovered_;
        hovered_ = item;
        for (const auto& touched : {previous, item}) {
            if (touched) {
                if (const auto at = model_->rowOfItem(*touched)) {
                    update(model_->index(*at));
                }
            }
        }
    }
    if (row != nullptr && row->kind == VaultBrowserRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        const auto geometry =
            folderRowGeometry(VaultBrowserDelegate::rowRect(visualRect(indexAt(position)), *row), display);
        viewport()->setToolTip(display.showsAddMenu && geometry.addMenu.contains(position)
                                   ? escapedToolTip(display.addMenuToolTip)
                                   : QString());
    } else {
        viewport()->setToolTip({});
    }
}

void VaultBrowserList::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    updateHover(QPoint(-1, -1));
}

void VaultBrowserList::mousePressEvent(QMouseEvent* event) {
    press_.press(*this, *event);
    event->accept();
}

void VaultBrowserList::mouseMoveEvent(QMouseEvent* event) {
    const auto position = event->position().toPoint();
    updateHover(position);
    if (const auto pressed = press_.dragFrom(position, event->buttons())) {
        const auto* row = model_->row(pressed->row());
        if (row != nullptr && row->itemID) {
            startRowDrag(*row->itemID, *pressed);
        }
    }
    event->accept();
}

void VaultBrowserList::mouseReleaseEvent(QMouseEvent* event) {
    const auto at = press_.click(*this, *event);
    if (!at) {
        return;
    }
    const auto position = event->position().toPoint();
    const auto* row = model_->row(at->row());
    if (row == nullptr) {
        return;
    }
    if (row->kind == VaultBrowserRow::Kind::folder) {
        const auto display = screen_.folderRowDisplay(*row);
        const auto geometry =
            folderRowGeometry(VaultBrowserDelegate::rowRect(visualRect(*at), *row), display);
        if (display.showsAddMenu && geometry.addMenu.contains(position) && row->folderPath &&
            screen_.state().selectedFilter) {
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            populateMenu(*menu, screen_.folderAddMenu(*row->folderPath, *screen_.state().selectedFilter));
            popup(menu, viewport()->mapToGlobal(geometry.addMenu.bottomLeft().toPoint()));
            return;
        }
        // A copy: the tap may rebuild the rows.
        const auto tapped = *row;
        screen_.tapFolderRow(tapped);
        return;
    }
    if (const auto* item = screen_.item(*row->itemID)) {
        const auto modifiers = event->modifiers();
        const auto id = item->id;
        // Ctrl, or a click on the mark in selection mode, adds to or takes
        // from the selection; a plain click opens and leaves the selection.
        const bool onMark = screen_.state().selectionState.isActive &&
                            vaultItemRowSelectionTarget(VaultBrowserDelegate::rowRect(visualRect(*at), *row))
                                .contains(position);
        if (modifiers.testFlag(Qt::ControlModifier) || onMark) {
            screen_.toggleItemSelection(id);
        } else {
            screen_.focusAndOpenItem(*item);
        }
    }
}

void VaultBrowserList::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the rows.
    mousePressEvent(event);
}

void VaultBrowserList::popup(QMenu* menu, const QPoint& global) {
    if (onMenuAboutToShow) {
        onMenuAboutToShow(*menu);
    }
    menu->popup(global);
}

void VaultBrowserList::openContextMenu(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto* row = model_->row(indexAt(position).row());
    if (row == nullptr) {
        menu->setObjectName(QStringLiteral("vaultListMenu"));
        populateMenu(*menu, screen_.listBackgroundMenu());
    } else if (row->kind == VaultBrowserRow::Kind::folder) {
        if (!row->folderPath) {
            delete menu;
            return;
        }
        menu->setObjectName(QStringLiteral("vaultFolderMenu"));
        populateMenu(*menu, screen_.folderContextMenu(*row->folderPath, row->itemCount));
    } else if (const auto* item = screen_.item(*row->itemID)) {
        menu->setObjectName(QStringLiteral("vaultRowMenu"));
        populateMenu(*menu, rowFor(*item).contextMenu());
    }
    popup(menu, viewport()->mapToGlobal(position));
}

void VaultBrowserList::contextMenuEvent(QContextMenuEvent* event) {
    openContextMenu(viewport()->mapFrom(this, event->pos()));
    event->accept();
}

void VaultBrowserList::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key() == Qt::Key_Up     ? SelectionKey::up
                     : event->key() == Qt::Key_Down ? SelectionKey::down
                                                    : SelectionKey::other;
    const auto modifiers = event->modifiers();
    const SelectionKeyModifiers held{
        modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
        modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier)};
    if (const auto move = selectionKeyMove(key, held)) {
        if (const auto focused = screen_.handleKeyboardMove(move->move, move->extend)) {
            scrollToItem(*focused, QAbstractItemView::EnsureVisible);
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

void VaultBrowserList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    screen_.mutableState().dropContainerHeight = viewport()->height();
}

void VaultBrowserList::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (screen_.state().dropFeedbackState.isTargetingUnfiled) {
        paintListDropOutline(*viewport());
    }
}

void VaultBrowserList::startRowDrag(const platform::Uuid& id, const QModelIndex& index) {
    screen_.beginItemDrag(id);
    auto* drag = new QDrag(this);
    drag->setMimeData(makeItemDragData(ItemDragKind::vault, screen_.dragPayload(id)));
    const auto* row = model_->row(index.row());
    const auto* item = screen_.item(id);
    if (row != nullptr && item != nullptr) {
        const QRect rect = VaultBrowserDelegate::rowRect(visualRect(index), *row).toAlignedRect();
        QPixmap image(rect.size());
        // Opaque: an X server without compositing draws a clear drag image
        // black.
        image.fill(KitTheme::current().color(ColorToken::background));
        {
            QPainter painter(&image);
            painter.setOpacity(0.85);
            delegate_->paintItem(painter, QRectF(QPointF(0, 0), rect.size()), *item, false);
        }
        drag->setPixmap(image);
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    }
    // exec runs its own loop and returns when the drag is over, however it
    // ended; the drop handlers have run by then.
    drag->exec(Qt::MoveAction);
    dragTargetFolder_.reset();
    screen_.endDrag();
}

void VaultBrowserList::setTargetFolder(const std::optional<std::string>& path) {
    if (path == dragTargetFolder_) {
        return;
    }
    if (dragTargetFolder_) {
        screen_.setFolderDropTargeted(false, *dragTargetFolder_);
    }
    dragTargetFolder_ = path;
    if (path) {
        screen_.setFolderDropTargeted(true, *path);
    }
}

void VaultBrowserList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() == nullptr || !offersItemDropType(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    screen_.updateDragLocation(event->position().y());
}

void VaultBrowserList::dragMoveEvent(QDragMoveEvent* event) {
    const auto position = event->position().toPoint();
    const auto* row = model_->row(indexAt(position).row());
    setTargetFolder(row != nullptr && row->kind == VaultBrowserRow::Kind::folder ? row->folderPath
                                                                                 : std::nullopt);
    screen_.updateDragLocation(position.y());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void VaultBrowserList::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargetFolder(std::nullopt);
    screen_.endDragOverList();
    viewport()->update();
    event->accept();
}

void VaultBrowserList::dropEvent(QDropEvent* event) {
    const auto drop =
        event->mimeData() != nullptr ? readItemDrop(*event->mimeData(), ItemDragKind::vault) : ItemDrop{};
    const VaultDropPayload payload{drop.isOwnDrag, drop.text};
    bool taken = false;
    if (dragTargetFolder_) {
        const auto folder = *dragTargetFolder_;
        dragTargetFolder_.reset();
        taken = screen_.dropOnFolder(payload, folder);
    } else {
        taken = screen_.dropOnList(payload);
    }
    screen_.endDragOverList();
    viewport()->update();
    if (taken) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace quorvel
