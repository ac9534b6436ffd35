/*
 * Shows the vault as one flat list of folder and item lines under a search field. A change in the
 * search text, kind filter, folders or items queues a single rebuild for the next event-loop turn,
 * while a click on a folder rebuilds at once. The rebuild walks the view model's outline into a
 * fresh vector of lines and swaps it into the list model in one reset. The delegate then paints
 * those lines together with the view's hover, selection and active item. An event filter on the
 * list's viewport turns mouse and context-menu events into line numbers.
 */
#include "KeysteadUI/Vault/Widgets/VaultListView.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Vault/Widgets/VaultItemRowPainter.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_map>

namespace quorvel {

namespace {

QString qt(const std::string& text) {
    return plainText(text);
}

constexpr int folderLineHeight = 36;
constexpr double indentStep = 16;

// A folder named "__unfiled__" shares the Unfiled row's identifier: the
// open and closed state tells the two apart.
std::string collapseKey(const std::string& id, bool isUnfiled) {
    return isUnfiled ? "unfiled" : id;
}

// Lays the line out from both ends: chevron, icon and name advance `x` from the left, the count is
// pinned to the right, and the name gets what remains. `line.folder` must be set.
void paintFolderLine(QPainter& painter, const QRectF& rect, const VaultListLine& line, bool hovered) {
    const auto& folder = *line.folder;
    if (hovered) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitTheme::current().color(ColorToken::listRowHover));
        painter.drawRoundedRect(rect.adjusted(4, 2, -4, -2), 8, 8);
        painter.restore();
    }
    // A line at depth 2 starts 12 + 2 * 16 = 44 pixels in; its icon follows 18 further at 62 and
    // its name 28 after that at 90.
    double x = rect.left() + 12 + line.depth * indentStep;
    const QRectF chevron(x, rect.center().y() - 6, 12, 12);
    symbols::paint(painter, chevron, line.isCollapsed ? "chevron.right" : "chevron.down",
                   KitTheme::current().color(ColorToken::textSecondary));
    x += 18;
    const QRectF icon(x, rect.center().y() - 10, 20, 20);
    if (folder.fullPath) {
        painting::folderIcon(painter, icon,
                             isWorkspaceFolderPath(*folder.fullPath) ? FolderIconKind::workspace
                                                                     : FolderIconKind::standard);
    } else {
        symbols::paint(painter, icon, "tray", KitTheme::current().color(ColorToken::textSecondary));
    }
    x += 28;
    const auto count = QString::number(folder.itemCount);
    const auto countFont = KitTheme::current().font(Typography::caption);
    const double countWidth = painting::textWidth(count, countFont) + 4;
    painting::text(painter, QRectF(x, rect.top(), rect.right() - x - countWidth - 16, rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, qt(folder.name),
                   KitTheme::current().font(Typography::bodySemibold),
                   KitTheme::current().color(ColorToken::textPrimary));
    painting::text(painter, QRectF(rect.right() - countWidth - 12, rect.top(), countWidth, rect.height()),
                   Qt::AlignRight | Qt::AlignVCenter, count, countFont,
                   KitTheme::current().color(ColorToken::textSecondary));
}

// The 2 pixels taken off at top and bottom are the 4 that sizeHint adds to an item's height. At
// depth 1 the left edge moves in by 4 + 16 = 20.
void paintItemLine(QPainter& painter, const QRectF& bounds, const VaultRowDisplay& shown, int depth) {
    paintVaultItemRow(painter, bounds.adjusted(4 + depth * indentStep, 2, -4, -2), shown,
                      QString::fromStdString(shown.metadataText));
}

} // namespace

// MARK: the lines

int VaultListItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant VaultListItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const auto& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // A line holds either an item or a folder; without an item the folder is read unchecked,
        // so a line with neither must not be left in the model.
        return QString::fromStdString(line.item ? line.item->name() : line.folder->name);
    case Qt::AccessibleTextRole:
        return QString::fromStdString(accessibilityLabel ? accessibilityLabel(line) : std::string());
    case Qt::UserRole:
        return QString::fromStdString(line.id);
    default:
        return {};
    }
}

void VaultListItemModel::setLines(std::vector<VaultListLine> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

void VaultListItemModel::rebuildLines(
    const std::function<void(std::vector<VaultListLine>& shown, std::vector<VaultListLine>& next)>& build) {
    // The build runs before the reset is announced and may empty lines that are still shown, so it
    // must not make the view read the model. The vector for the new lines is the one emptied last
    // time, so its capacity is used again.
    auto next = std::move(spare_);
    next.clear();
    build(lines_, next);
    beginResetModel();
    std::swap(lines_, next);
    endResetModel();
    // The lines' own texts go; the room for them stays for the next build.
    next.clear();
    spare_ = std::move(next);
}

// Rows out of range are ignored, since a remembered hover row may lie past the end of a list that
// has become shorter.
void VaultListItemModel::refreshLine(int row) {
    if (row >= 0 && row < rowCount()) {
        emit dataChanged(index(row), index(row));
    }
}

void VaultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto& lines = view_.lines().lines();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= lines.size()) {
        return;
    }
    const auto& line = lines[static_cast<std::size_t>(index.row())];
    const bool hovered = view_.hoveredLine() == index.row();
    painter->save();
    if (line.folder) {
        paintFolderLine(*painter, option.rect, line, hovered);
    } else {
        // Sets just a few inputs by hand; row() would also work out the move and order entries,
        // too much for each painted line.
        VaultRow row(*line.item);
        row.isSelectionMode = view_.isSelectionMode();
        row.isSelected = view_.selection().contains(line.item->id);
        row.isActive = view_.activeItem() == line.item->id;
        paintItemLine(*painter, option.rect,
                      row.display(view_.now(), KitTheme::current().textSize(), hovered), line.depth);
    }
    painter->restore();
}

QSize VaultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& lines = view_.lines().lines();
    const bool isFolder =
        index.row() >= 0 && static_cast<std::size_t>(index.row()) < lines.size() && lines[index.row()].folder;
    // The heights differ by kind of line, so the list can't use uniform item sizes. An index out
    // of range gets the item height.
    const int height =
        isFolder ? folderLineHeight : static_cast<int>(vaultRowHeight(KitTheme::current().textSize())) + 4;
    // As wide as the list shows, so nothing scrolls sideways.
    (void)option;
    return {view_.list()->viewport()->width(), height};
}

// MARK: the view

VaultListView::VaultListView(VaultListDependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(dependencies),
      model_(std::make_unique<VaultListViewModel>(dependencies.repository, dependencies.notifications,
                                                  dependencies.distributed, dependencies.mainExecutor,
                                                  dependencies.clock)),
      copier_(std::make_unique<VaultRowCopier>(dependencies.repository, dependencies.clipboard,
                                               dependencies.mainExecutor)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::md, space::md, space::md, 0);
    layout->setSpacing(space::sm);
    search_ = new SearchField("Search vault", this);
    layout->addWidget(search_);
    list_ = new QListView(this);
    lines_ = new VaultListItemModel(list_);
    lines_->accessibilityLabel = [this](const VaultListLine& line) {
        if (line.item) {
            return row(*line.item).accessibilityLabel(now());
        }
        return line.folder->name + ", " + std::to_string(line.folder->itemCount) + " items";
    };
    list_->setModel(lines_);
    list_->setItemDelegate(new VaultRowDelegate(*this));
    // Selection lives in selection_, keyed by item identifier, so it survives the model resets
    // that would drop Qt's own row selection.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(false);
    // Hover is worked out from mouse moves in eventFilter, and without tracking these arrive only
    // while a button is held.
    list_->setMouseTracking(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    list_->viewport()->installEventFilter(this);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    layout->addWidget(list_, 1);

    search_->onTextChanged = [this](const std::string& text) {
        model_->setSearchText(text);
        scheduleRefresh();
    };
    model_->onChange = [this](unsigned changes) {
        if (changes & (VaultListViewModel::itemsChanged | VaultListViewModel::foldersChanged |
                       VaultListViewModel::searchTextChanged)) {
            scheduleRefresh();
        }
    };
    themeObserver_ = KitTheme::current().addObserver([this] { list_->viewport()->update(); });
}

// Both callbacks capture this view. The theme may outlive it, and the model is destroyed only
// after this body has run, so both are cut here first.
VaultListView::~VaultListView() {
    KitTheme::current().removeObserver(themeObserver_);
    model_->onChange = nullptr;
}

void VaultListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first showing loads the model and fills the list without waiting for the next turn;
    // later showings leave the lines as they are.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        model_->reload(true);
        flush();
    }
}

void VaultListView::applicationBecameActive() {
    model_->reload(true);
}

void VaultListView::setKindFilter(std::optional<VaultItemType> type) {
    // The filter is kept by the view, not the model, so no onChange follows and the rebuild is
    // queued by hand.
    kindFilter_ = type;
    scheduleRefresh();
}

// Puts the rebuild off to the next event-loop turn and drops further requests until then: ten
// changes in one turn cost one refresh. The timer checks the flag again because flush() or a
// clicked folder may have rebuilt in the meantime, which clears it.
void VaultListView::scheduleRefresh() {
    if (refreshQueued_) {
        return;
    }
    refreshQueued_ = true;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock() && refreshQueued_) {
            refresh();
        }
    });
}

void VaultListView::flush() {
    // An empty list is rebuilt even with nothing queued, so the first showing gets its lines
    // whether or not the reload reported a change.
    if (refreshQueued_ || lines_->lines().empty()) {
        refresh();
    }
}

void VaultListView::refresh() {
    refreshQueued_ = false;
    // Items unchanged since the last refresh keep the copies the lines hold:
    // a change of one item costs one copy, not one per line.
    const auto build = [&](std::vector<VaultListLine>& shown, std::vector<VaultListLine>& lines) {
        lines.reserve(shown.size() + 64);
        std::size_t cursor = 0;
        std::size_t misses = 0;
        std::optional<std::unordered_map<platform::Uuid, std::size_t>> byID;
        // Finds the shown line that holds the same item. With A, B, C, D shown and B gone, A
        // matches at 0 and moves the cursor to 1, C is found at 2 and moves it to 3, and D matches
        // at once. Null means that the caller copies the item. The pointer stays valid because
        // `shown` isn't resized during the build.
        const auto previous = [&](const VaultListItem& item) -> VaultListLine* {
            // Lines mostly keep their order: the next few lines first.
            constexpr std::size_t lookahead = 8;
            for (std::size_t at = cursor; at < shown.size() && at < cursor + lookahead; ++at) {
                if (shown[at].item && shown[at].item->id == item.id) {
                    cursor = at + 1;
                    return &shown[at];
                }
            }
            // A new item is in no line: only many misses (a folder closed,
            // the order changed) pay for an index of the lines.
            constexpr std::size_t missesBeforeIndex = 32;
            // The first 32 misses return here and cost at most a copy each; the 33rd falls through
            // and builds the index, after which misses are no longer counted.
            if (!byID && ++misses <= missesBeforeIndex) {
                return nullptr;
            }
            if (!byID) {
                byID.emplace();
                byID->reserve(shown.size());
                for (std::size_t at = 0; at < shown.size(); ++at) {
                    if (shown[at].item) {
                        byID->try_emplace(shown[at].item->id, at);
                    }
                }
            }
            const auto found = byID->find(item.id);
            // The index isn't updated as items are taken, so an entry may point to an emptied
            // line; that counts as not found.
            if (found == byID->end() || !shown[found->second].item) {
                return nullptr;
            }
            cursor = found->second + 1;
            return &shown[found->second];
        };
        const auto line = [&](const VaultListViewModel::OutlineVisit& visited, bool collapsed) {
            auto& made = lines.emplace_back();
            made.depth = visited.depth;
            made.isCollapsed = collapsed;
            if (visited.folder) {
                made.id = visited.id;
                made.folder = *visited.folder;
                return;
            }
            // The same identifier isn't enough: an edited item is found by identifier but differs
            // in content, and then the fresh copy below is used.
            if (auto* before = previous(*visited.item); before && *before->item == *visited.item) {
                made.id = std::move(before->id);
                made.item = std::move(before->item);
                // Taken: a second line of the same item copies.
                before->item.reset();
                return;
            }
            made.id = visited.id;
            made.item = *visited.item;
        };
        // Blank text counts as no search, so typing only spaces keeps the folder tree. While
        // searching, collapsed_ is ignored and no line is marked collapsed.
        const bool searching = !platform::text::trimWhitespace(model_->searchText()).empty();
        if (searching) {
            model_->visitSearchPresentationRows(kindFilter_, false, std::nullopt,
                                                [&](const auto& visited) { line(visited, false); });
        } else {
            model_->visitFolderTree(kindFilter_, true, false, std::nullopt, [&](const auto& visited) {
                // Only folders collapse, so for an item line this is false and the visitor returns
                // true. For a closed folder it returns false, which keeps the contents out while
                // the folder's own line stays.
                const bool collapsed =
                    visited.folder && collapsed_.contains(collapseKey(visited.id, !visited.folder->fullPath));
                line(visited, collapsed);
                return !collapsed;
            });
        }
    };
    // Items that went away leave the selection.
    std::erase_if(selection_, [&](const platform::Uuid& id) { return !model_->findItem(id); });
    if (active_ && !model_->findItem(*active_)) {
        active_.reset();
    }
    const int scroll = list_->verticalScrollBar()->value();
    lines_->rebuildLines(build);
    list_->verticalScrollBar()->setValue(scroll);
}

// Decides what a row action applies to. In selection mode with A and B selected, an action on A
// covers both, while one on C covers C alone.
std::set<platform::Uuid> VaultListView::targetsOf(const VaultListItem& item) const {
    if (selectionMode_ && selection_.contains(item.id) && !selection_.empty()) {
        return selection_;
    }
    return {item.id};
}

VaultRow VaultListView::row(const VaultListItem& item) const {
    // The callbacks change the view although building the row doesn't, hence the cast. They
    // capture identifiers or items by value, because a refresh may move or drop the line that
    // `item` refers to while a menu is still open.
    auto* self = const_cast<VaultListView*>(this);
    VaultRow shown(item);
    const auto id = item.id;
    const auto type = item.type;
    shown.onTap = [self, id] {
        self->active_ = id;
        self->list_->viewport()->update();
    };
    shown.onToggleFavorite = [self, type, id] { self->model_->toggleFavorite(type, id); };
    shown.onDelete = [self, type, item] {
        auto targets = self->targetsOf(item);
        self->confirmDeletion(type, std::move(targets));
    };
    shown.isSelectionMode = selectionMode_;
    shown.isSelected = selection_.contains(id);
    shown.selectionCount = static_cast<std::int64_t>(selection_.size());
    shown.onToggleSelection = [self, id] {
        if (!self->selection_.erase(id)) {
            self->selection_.insert(id);
        }
        self->list_->viewport()->update();
    };
    shown.onStartMultiSelect = [self, id] {
        self->selectionMode_ = true;
        self->selection_ = {id};
        self->list_->viewport()->update();
    };
    shown.onClearSelection = [self] {
        self->selection_.clear();
        self->selectionMode_ = false;
        self->list_->viewport()->update();
    };
    shown.onEnableCLIAccessForSelection = [self] { self->model_->enableCLIAccess(self->selection_); };
    shown.onDisableCLIAccessForSelection = [self] { self->model_->disableCLIAccess(self->selection_); };
    shown.isActive = active_ == id;
    shown.moveFolderOptions = model_->moveFolderOptionsForItem(id);
    shown.currentFolderPath = VaultListViewModel::normalizedFolderPath(item.folderPath());
    shown.onMoveToFolder = [self, item](std::optional<std::string> folder) {
        self->model_->moveItems(self->targetsOf(item), folder);
    };
    shown.onCopyToFolder = [self, item](std::optional<std::string> folder) {
        self->model_->copyItems(self->targetsOf(item), folder);
    };
    shown.canMoveUp = model_->canMoveUp(id);
    shown.canMoveDown = model_->canMoveDown(id);
    shown.onMoveUp = [self, id] { self->model_->moveUp(id); };
    shown.onMoveDown = [self, id] { self->model_->moveDown(id); };
    shown.onMoveToTop = [self, id] { self->model_->moveToTop(id); };
    shown.onMoveToBottom = [self, id] { self->model_->moveToBottom(id); };
    shown.onCopy = [self, item](const VaultCopyEntry& entry) { self->copier_->copy(item, entry); };
    if (dependencies_.edit) {
        shown.onEdit = [edit = dependencies_.edit, item] { edit(item); };
    }
    return shown;
}

MenuContent VaultListView::menuForLine(int line) const {
    const auto& all = lines_->lines();
    if (line < 0 || static_cast<std::size_t>(line) >= all.size() || !all[line].item) {
        return {};
    }
    return row(*all[line].item).contextMenu();
}

void VaultListView::clickLine(int line) {
    const auto& all = lines_->lines();
    if (line < 0 || static_cast<std::size_t>(line) >= all.size()) {
        return;
    }
    const auto& shown = all[line];
    if (shown.folder) {
        // The key is computed before refresh(), which replaces the lines and leaves `shown`
        // dangling; nothing may touch it after that call.
        const auto key = collapseKey(shown.id, !shown.folder->fullPath);
        if (!collapsed_.erase(key)) {
            collapsed_.insert(key);
        }
        refresh();
        return;
    }
    row(*shown.item).click();
}

// `ids` is held by value because exec() runs its own event loop, in which a refresh may prune
// selection_. `type` is only the fallback for an identifier whose kind the model can't tell.
void VaultListView::confirmDeletion(VaultItemType type, std::set<platform::Uuid> ids) {
    QMessageBox alert(
        QMessageBox::NoIcon, QStringLiteral("Delete Selected Items?"),
        QString::fromStdString(bulkDeleteConfirmationMessage(static_cast<std::int64_t>(ids.size()), "item")),
        QMessageBox::NoButton, window());
    alert.setTextFormat(Qt::PlainText);
    auto* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto* remove = alert.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    if (alert.clickedButton() != remove) {
        return;
    }
    // The selection may mix kinds: each item goes through its own kind's
    // deletion.
    for (const auto& id : ids) {
        model_->deleteItem(model_->itemType(id).value_or(type), id);
    }
    selection_.clear();
    selectionMode_ = false;
}

bool VaultListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto index = list_->indexAt(mouse->position().toPoint());
        const std::optional<int> now = index.isValid() ? std::optional(index.row()) : std::nullopt;
        if (now != hovered_) {
            const auto before = hovered_;
            hovered_ = now;
            if (before) {
                lines_->refreshLine(*before);
            }
            if (now) {
                lines_->refreshLine(*now);
            }
        }
        break;
    }
    case QEvent::Leave:
        if (hovered_) {
            const auto before = *hovered_;
            hovered_.reset();
            lines_->refreshLine(before);
        }
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const auto index = list_->indexAt(mouse->position().toPoint());
            if (index.isValid()) {
                // A left-button release on a line counts as the click, and returning true keeps
                // the event from the list view; releases on empty space or of other buttons pass
                // on.
                clickLine(index.row());
                list_->viewport()->update();
                return true;
            }
        }
        break;
    }
    case QEvent::ContextMenu: {
        const auto* context = static_cast<QContextMenuEvent*>(event);
        const auto index = list_->indexAt(context->pos());
        if (!index.isValid()) {
            break;
        }
        const auto content = menuForLine(index.row());
        if (content.empty()) {
            break;
        }
        // popup() returns at once, so the menu can't live on the stack; it is a child of the view
        // and deletes itself on closing.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(QStringLiteral("vaultRowMenu"));
        populateMenu(*menu, content);
        menu->popup(context->globalPos());
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel
