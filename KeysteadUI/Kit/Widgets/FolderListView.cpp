/*
 * Shows folders and their items as one flat list and turns pointer, key and drag input into calls
 * on the screen and its folders object. setRows compares new rows with old ones by id and reports
 * a single changed stretch, so the view can keep its place. Drawing and hit testing both go
 * through rowRect and folderRowGeometry, which keeps clicks in line with what is painted.
 * Selection lives outside the view: clicks go to clickItem or tapFolder, arrow keys to
 * moveSelection. Drags start in mouseMoveEvent, and while one hovers, dragTargetFolder_ holds the
 * folder that a drop will go to.
 */
#include "KeysteadUI/Kit/Widgets/FolderListView.hpp"

#include "KeysteadUI/Kit/Widgets/FolderRowPainter.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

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
constexpr double hierarchyIndent = 18;

// Paints folder rows alike and item rows as their list says.
class FolderListDelegate final : public QStyledItemDelegate {
public:
    // The view is the delegate's parent and so deletes it, which keeps the view_ reference valid
    // for the delegate's life.
    FolderListDelegate(FolderListView& view, FolderListItemModel::FolderDisplay folderDisplay)
        : QStyledItemDelegate(&view), view_(view), folderDisplay_(std::move(folderDisplay)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* row = view_.rowModel().row(index.row());
        const int width = option.rect.width();
        if (row == nullptr) {
            return {width, 0};
        }
        if (row->kind == FolderListRow::Kind::folder) {
            // The spacing is part of the row's height here; rowRect takes it off again, half at
            // the top and half at the bottom.
            return {width, folderRowHeight() + static_cast<int>(rowSpacing)};
        }
        // The height follows the text size alone, so a changed item needs
        // no display worked out here.
        return {width, static_cast<int>(view_.itemRowHeight() + rowSpacing)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* row = view_.rowModel().row(index.row());
        if (row == nullptr) {
            return;
        }
        // The same rectangle that rowRectAt gives to the mouse handlers. An indent or gap added
        // only here would move the picture away from its click area.
        const auto rect = FolderListView::rowRect(option.rect, *row);
        painter->save();
        if (row->kind == FolderListRow::Kind::folder) {
            const auto display = folderDisplay_(*row);
            paintFolderRow(*painter, folderRowGeometry(rect, display), display);
        } else {
            view_.paintItem(*painter, rect, *row, false);
        }
        painter->restore();
    }

private:
    FolderListView& view_;
    FolderListItemModel::FolderDisplay folderDisplay_;
};

} // namespace

// MARK: the rows

FolderListItemModel::FolderListItemModel(FolderDisplay folderDisplay, ItemData itemData,
                                         bool refreshesUnchangedRows, QObject* parent)
    : QAbstractListModel(parent), folderDisplay_(std::move(folderDisplay)), itemData_(std::move(itemData)),
      refreshesUnchangedRows_(refreshesUnchangedRows) {}

int FolderListItemModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags FolderListItemModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space outside the rows. It takes drops too, so an item can
    // be let go below the last row.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                           : Qt::ItemIsDropEnabled;
}

// An index out of range gives null, including the -1 of an invalid QModelIndex, so callers can
// pass index.row() unchecked and test the result. The pointer goes into rows_ and is good only
// until the next setRows.
const FolderListRow* FolderListItemModel::row(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(index)]
                                                                : nullptr;
}

std::optional<int> FolderListItemModel::rowOf(const std::string& rowID) const {
    const auto found = byID_.find(rowID);
    return found == byID_.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> FolderListItemModel::rowOfItem(const platform::Uuid& id) const {
    const auto found = byItem_.find(id);
    return found == byItem_.end() ? std::nullopt : std::optional<int>(found->second);
}

QVariant FolderListItemModel::data(const QModelIndex& index, int role) const {
    const auto* shown = row(index.row());
    if (shown == nullptr) {
        return {};
    }
    // These two roles are the same for folders and items, so they are answered before itemData_ is
    // asked or a folder display is worked out.
    switch (role) {
    case RowIDRole:
        return QString::fromStdString(shown->id);
    case KindRole:
        return static_cast<int>(shown->kind);
    default:
        break;
    }
    if (shown->kind == FolderListRow::Kind::item) {
        return itemData_(*shown, role);
    }
    const auto display = folderDisplay_(*shown);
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

// Rebuilds both lookup maps from rows_ and has to follow each change of it. Should two rows carry
// the same item id, the later one wins, so rowOfItem then finds only that one.
void FolderListItemModel::reindex() {
    byID_.clear();
    byItem_.clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        byID_[rows_[index].id] = static_cast<int>(index);
        if (rows_[index].itemID) {
            byItem_[*rows_[index].itemID] = static_cast<int>(index);
        }
    }
    reindexed();
}

// Replaces the rows while telling the view as little as possible. Rows are matched by id alone:
// one that keeps its id but changes its content counts as the same row and is repainted, not
// removed and inserted.
void FolderListItemModel::setRows(std::vector<FolderListRow> rows) {
    const auto sameIDs = [](const FolderListRow& a, const FolderListRow& b) { return a.id == b.id; };
    if (rows.size() == rows_.size() && std::equal(rows.begin(), rows.end(), rows_.begin(), sameIDs)) {
        // Compared before the move below empties `rows`. With refreshesUnchangedRows_ set, the
        // view is told to repaint even when the rows compare equal.
        const bool changed = refreshesUnchangedRows_ || rows != rows_;
        rows_ = std::move(rows);
        reindex();
        if (changed) {
            refreshAll();
        }
        return;
    }
    // Only the middle that differs is removed and inserted.
    std::size_t prefix = 0;
    // Counts the leading rows that kept their ids. From A B C D to A X Y C D the prefix is 1, the
    // suffix 2, one row is removed (B) and two are inserted (X, Y), both at index 1.
    while (prefix < rows.size() && prefix < rows_.size() && rows[prefix].id == rows_[prefix].id) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix, or a row would be counted twice. From A A to A the
    // prefix is 1, which leaves the suffix no room at 0, and one row is removed; without the bound
    // the subtraction below would wrap around.
    while (suffix < rows.size() - prefix && suffix < rows_.size() - prefix &&
           rows[rows.size() - 1 - suffix].id == rows_[rows_.size() - 1 - suffix].id) {
        ++suffix;
    }
    const auto removed = rows_.size() - prefix - suffix;
    const auto inserted = rows.size() - prefix - suffix;
    if (removed > 0) {
        // Qt wants an inclusive last row, hence the - 1, and rows_ may change only between the
        // begin and end calls. The test for zero keeps an empty range from being announced.
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + removed - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                    rows_.begin() + static_cast<std::ptrdiff_t>(prefix + removed));
        endRemoveRows();
    }
    if (inserted > 0) {
        // With the old middle gone, the new one goes in at the same index, so `prefix` is right
        // for both steps.
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + inserted - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                     rows.begin() + static_cast<std::ptrdiff_t>(prefix + inserted));
        endInsertRows();
    }
    // The ids already agree here. This takes over the new content of the prefix and suffix rows,
    // which the steps above left as they were, and refreshAll announces it.
    rows_ = std::move(rows);
    // Until this runs, rowOf and rowOfItem still answer for the previous rows.
    reindex();
    refreshAll();
}

void FolderListItemModel::refreshAll() {
    // An empty list has no first or last index to report.
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    }
}

// Repaints single rows without touching the structure. Ids that have no row are skipped, and an
// empty `roles` means to Qt that any role may have changed.
void FolderListItemModel::itemsChanged(const std::unordered_set<platform::Uuid>& ids,
                                       const QList<int>& roles) {
    for (const auto& id : ids) {
        if (const auto shown = rowOfItem(id)) {
            const auto at = index(*shown);
            emit dataChanged(at, at, roles);
        }
    }
}

// MARK: the list

FolderListView::FolderListView(FolderListItemModel* model, Screen screen, Options options, QWidget* parent)
    : QListView(parent), model_(model), screen_(std::move(screen)), options_(options),
      scrollTarget_(std::make_shared<ListScrollTarget>(*this)) {
    // The view becomes the model's owner and deletes it with itself.
    model_->setParent(this);
    setModel(model_);
    setItemDelegate(new FolderListDelegate(*this, screen_.folderDisplay));
    // Qt's own selection is off, as the screen keeps the selection and moves it through
    // moveSelection.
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
    // Qt's built-in drag start is off because mouseMoveEvent starts drags itself, with its own
    // payload and picture.
    setDragEnabled(false);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QString::fromLatin1(options_.objectName));
    setAccessibleName(QString::fromLatin1(options_.accessibleName));
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    screen_.folders.edgeAutoScroller().setScrollView(scrollTarget_);
    // A slim bar over the list background instead of Fusion's arrows.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(KitTheme::current().color(ColorToken::separatorStrong).name()));
}

// Stops the scroller, which was handed a scroll target made from this view, before the view goes.
FolderListView::~FolderListView() {
    screen_.folders.edgeAutoScroller().stop();
}

// Turns the cell Qt assigns into the area that is drawn. A filed item at depth 2 in a cell at x 0,
// y 100, 44 high gets x 36, y 102 and a height of 40. Folders and unfiled items get no indent
// here.
QRectF FolderListView::rowRect(const QRect& itemRect, const FolderListRow& row) {
    const double indent =
        row.kind == FolderListRow::Kind::item && !row.isUnfiledItem ? row.depth * hierarchyIndent : 0;
    return QRectF(itemRect).adjusted(indent, rowSpacing / 2, 0, -rowSpacing / 2);
}

QRectF FolderListView::rowRectAt(const QModelIndex& index) const {
    const auto* row = model_->row(index.row());
    return row == nullptr ? QRectF() : rowRect(visualRect(index), *row);
}

const FolderListRow* FolderListView::rowAt(const QPoint& position) const {
    return model_->row(indexAt(position).row());
}

std::optional<QRect> FolderListView::itemRowRect(const platform::Uuid& id) const {
    const auto shown = model_->rowOfItem(id);
    if (!shown) {
        return std::nullopt;
    }
    return rowRectAt(model_->index(*shown)).toAlignedRect();
}

// Test hook: walks aim the pointer at a folder's row.
std::optional<QRect> FolderListView::folderRowRect(const std::string& folderPath) const {
    // Searches row by row, since the model has no lookup by folder path.
    for (int index = 0; index < model_->rowCount(); ++index) {
        const auto* row = model_->row(index);
        if (row->kind == FolderListRow::Kind::folder && row->folderPath == folderPath) {
            return rowRectAt(model_->index(index)).toAlignedRect();
        }
    }
    return std::nullopt;
}

void FolderListView::scrollToItem(const platform::Uuid& id, QAbstractItemView::ScrollHint hint) {
    if (const auto shown = model_->rowOfItem(id)) {
        scrollTo(model_->index(*shown), hint);
    }
}

void FolderListView::scrollToRow(const std::string& rowID, QAbstractItemView::ScrollHint hint) {
    if (const auto shown = model_->rowOf(rowID)) {
        scrollTo(model_->index(*shown), hint);
    }
}

void FolderListView::updateHover(const QPoint& position) {
    const auto* row = rowAt(position);
    const bool overFolder = row != nullptr && row->kind == FolderListRow::Kind::folder;
    // A folder row without a path counts as no folder here, so hovering it only ends the previous
    // hover.
    const std::optional<std::string> folder = overFolder ? row->folderPath : std::nullopt;
    // Calls go out only when the folder changes, and the old folder is left before the new one is
    // entered, so moving within one row reports nothing.
    if (const auto previous = screen_.folders.hoveredFolder(); folder != previous) {
        if (previous) {
            screen_.folders.hoverFolder(false, previous);
        }
        if (folder) {
            screen_.folders.hoverFolder(true, folder);
        }
    }
    const auto itemTip = hoverItem(row, position);
    // An item's own tooltip comes first, then that of a folder's add button while the pointer is
    // on it. In other places it is cleared, or the last text would linger.
    if (!itemTip.isEmpty()) {
        viewport()->setToolTip(itemTip);
    } else if (overFolder) {
        const auto display = screen_.folderDisplay(*row);
        const auto geometry = folderRowGeometry(rowRectAt(indexAt(position)), display);
        viewport()->setToolTip(display.showsAddMenu && geometry.addMenu.contains(position)
                                   ? escapedToolTip(display.addMenuToolTip)
                                   : QString());
    } else {
        viewport()->setToolTip({});
    }
}

void FolderListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    // A point outside the rows, so the folder hover and the tooltip end when the pointer leaves.
    updateHover(QPoint(-1, -1));
}

// QListView's handler is not called. press_ remembers the press, and later moves and the release
// ask it whether they make a drag or a click.
void FolderListView::mousePressEvent(QMouseEvent* event) {
    press_.press(*this, *event);
    event->accept();
}

void FolderListView::mouseMoveEvent(QMouseEvent* event) {
    const auto position = event->position().toPoint();
    updateHover(position);
    if (const auto pressed = press_.dragFrom(position, event->buttons())) {
        const auto* row = model_->row(pressed->row());
        // Only rows with an item id can be dragged.
        if (row != nullptr && row->itemID) {
            startRowDrag(*row->itemID, *pressed);
        }
    }
    event->accept();
}

void FolderListView::mouseReleaseEvent(QMouseEvent* event) {
    // Nothing comes back when the release doesn't complete a click, and then the row is left
    // alone.
    const auto at = press_.click(*this, *event);
    if (!at) {
        return;
    }
    const auto position = event->position().toPoint();
    const auto* row = model_->row(at->row());
    if (row == nullptr) {
        return;
    }
    if (row->kind == FolderListRow::Kind::item) {
        clickItem(*row, position, event->modifiers());
        return;
    }
    const auto display = screen_.folderDisplay(*row);
    const auto geometry = folderRowGeometry(rowRectAt(*at), display);
    // The add button needs a folder path and a menu to show. If folderAddMenu returns none, the
    // click falls through and counts as a tap on the folder.
    if (display.showsAddMenu && geometry.addMenu.contains(position) && row->folderPath) {
        if (const auto content = screen_.folderAddMenu(*row)) {
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            populateMenu(*menu, *content);
            popup(menu, viewport()->mapToGlobal(geometry.addMenu.bottomLeft().toPoint()));
            return;
        }
    }
    // A copy: the tap may rebuild the rows.
    const auto tapped = *row;
    screen_.tapFolder(tapped);
}

void FolderListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the rows.
    mousePressEvent(event);
}

void FolderListView::popup(QMenu* menu, const QPoint& global) {
    if (onMenuAboutToShow) {
        onMenuAboutToShow(*menu);
    }
    // popup returns at once while the menu stays open, so callers can't delete it afterwards;
    // WA_DeleteOnClose does that instead.
    menu->popup(global);
}

void FolderListView::openContextMenu(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // rowAt gives null over empty space, so fillContextMenu has to cope with a null row. A menu it
    // declines is never shown and so never closes, which is why it is deleted by hand.
    if (!fillContextMenu(*menu, rowAt(position))) {
        delete menu;
        return;
    }
    popup(menu, viewport()->mapToGlobal(position));
}

void FolderListView::contextMenuEvent(QContextMenuEvent* event) {
    openContextMenu(viewport()->mapFrom(this, event->pos()));
    event->accept();
}

void FolderListView::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key() == Qt::Key_Up     ? SelectionKey::up
                     : event->key() == Qt::Key_Down ? SelectionKey::down
                                                    : SelectionKey::other;
    const auto modifiers = event->modifiers();
    const SelectionKeyModifiers held{
        modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
        modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier)};
    if (const auto move = selectionKeyMove(key, held)) {
        // Returns the item that now has the focus, which is then scrolled into view. With no such
        // item the key is ignored, so Qt offers it to the parent widget.
        if (const auto focused = screen_.moveSelection(move->move, move->extend)) {
            scrollToItem(*focused, QAbstractItemView::EnsureVisible);
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        screen_.escape();
        event->accept();
        return;
    }
    // Keys not used here keep QListView's own behaviour.
    QListView::keyPressEvent(event);
}

void FolderListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The viewport's height, because dragLocation is given positions in viewport coordinates as
    // well.
    screen_.folders.setDropContainerHeight(viewport()->height());
}

void FolderListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Drawn after the rows, so the outline lies on top of them.
    if (screen_.folders.isTargetingList()) {
        paintListDropOutline(*viewport());
    }
}

// Runs a whole drag, from beginDrag to endDrag, and returns only once it is over. `id` and `index`
// are used only before exec, since a drop inside its event loop may replace the rows.
void FolderListView::startRowDrag(const platform::Uuid& id, const QModelIndex& index) {
    screen_.folders.beginDrag(id);
    auto* drag = new QDrag(this);
    drag->setMimeData(makeItemDragData(screen_.folders.dragKind(), screen_.folders.dragPayload(id)));
    if (const auto* row = model_->row(index.row())) {
        const QRect rect = rowRectAt(index).toAlignedRect();
        QPixmap image(rect.size());
        image.fill(options_.opaqueDragImage ? KitTheme::current().color(ColorToken::background)
                                            : QColor(Qt::transparent));
        {
            QPainter painter(&image);
            painter.setOpacity(0.85);
            // Painted at the origin, as the picture holds this one row; the last argument, true
            // here and false in the delegate, marks a drag image.
            paintItem(painter, QRectF(QPointF(0, 0), rect.size()), *row, true);
        }
        drag->setPixmap(image);
        // Keeps the picture where the row was under the pointer: a cursor at (50, 110) over a row
        // at (36, 102) gives a hot spot of (14, 8).
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    }
    // exec runs its own loop and returns when the drag is over, however it
    // ended; the drop handlers have run by then.
    drag->exec(Qt::MoveAction);
    // Clears what is left of the target when the drag ended without a drop on this list.
    dragTargetFolder_.reset();
    screen_.folders.endDrag();
}

// Moves the drop highlight from one folder to another. The old folder is released before the new
// one is marked, so at most one is targeted, and repeated moves over the same folder send nothing.
void FolderListView::setTargetFolder(const std::optional<std::string>& path) {
    if (path == dragTargetFolder_) {
        return;
    }
    if (dragTargetFolder_) {
        screen_.folders.setFolderDropTargeted(false, *dragTargetFolder_);
    }
    dragTargetFolder_ = path;
    if (path) {
        screen_.folders.setFolderDropTargeted(true, *path);
    }
}

void FolderListView::dragEnterEvent(QDragEnterEvent* event) {
    // Only the offered types are checked here; the content is read in dropEvent.
    if (event->mimeData() == nullptr || !offersItemDropType(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    screen_.folders.dragLocation(event->position().y());
}

void FolderListView::dragMoveEvent(QDragMoveEvent* event) {
    const auto position = event->position().toPoint();
    const auto* row = rowAt(position);
    // Over an item row or empty space there is no target folder, and the drop then goes to the
    // item or the whole list.
    setTargetFolder(row != nullptr && row->kind == FolderListRow::Kind::folder ? row->folderPath
                                                                               : std::nullopt);
    screen_.folders.dragLocation(position.y());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FolderListView::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargetFolder(std::nullopt);
    // Follows the release of the target folder, so no row stays highlighted once the drag is
    // outside.
    screen_.folders.dragLeftList();
    viewport()->update();
    event->accept();
}

void FolderListView::dropEvent(QDropEvent* event) {
    const auto drop = event->mimeData() != nullptr
                          ? readItemDrop(*event->mimeData(), screen_.folders.dragKind())
                          : ItemDrop{};
    const FolderListDropPayload payload{drop.isOwnDrag, drop.text};
    bool taken = false;
    const auto* row = rowAt(event->position().toPoint());
    // The folder last marked by dragMoveEvent wins over the row under the pointer, so the drop
    // lands on the highlighted one. It is copied first because the reset destroys the stored path.
    if (dragTargetFolder_) {
        const auto folder = *dragTargetFolder_;
        dragTargetFolder_.reset();
        taken = screen_.folders.dropOnFolder(payload, folder);
    } else if (row != nullptr && row->kind == FolderListRow::Kind::item && row->itemID) {
        taken = screen_.folders.dropOnItem(payload, *row->itemID);
    } else {
        // Takes drops on empty space as well as on rows with neither a target folder nor an item
        // id.
        taken = screen_.folders.dropOnList(payload);
    }
    // Qt sends no leave event after a drop, so the hover state is ended here, whether or not the
    // drop was taken.
    screen_.folders.dragLeftList();
    viewport()->update();
    if (taken) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace quorvel
