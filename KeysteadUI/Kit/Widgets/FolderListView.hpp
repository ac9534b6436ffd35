#pragma once

#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Models/FolderList.hpp"
#include "KeysteadUI/Kit/Models/FolderListScreen.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QMenu;

namespace quorvel {

// The shown rows of a folder list, flattened: folders and items. Rows are
// inserted and removed only where the outline changed, so opening a folder
// keeps the scroll position.
class FolderListItemModel : public QAbstractListModel {
public:
    enum Role { RowIDRole = Qt::UserRole + 1, KindRole, FirstItemRole };
    // An item row's value for a role; none for roles the items lack.
    using ItemData = std::function<QVariant(const FolderListRow&, int role)>;
    using FolderDisplay = std::function<FolderRowDisplay(const FolderListRow&)>;

    // `refreshesUnchangedRows`: the same rows again still repaint, for
    // items whose looks the rows do not carry.
    FolderListItemModel(FolderDisplay folderDisplay, ItemData itemData, bool refreshesUnchangedRows,
                        QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setRows(std::vector<FolderListRow> rows);
    void refreshAll();
    // Repaints the rows of these items with these roles.
    void itemsChanged(const std::unordered_set<platform::Uuid>& ids, const QList<int>& roles);
    const FolderListRow* row(int index) const;
    std::optional<int> rowOf(const std::string& rowID) const;
    std::optional<int> rowOfItem(const platform::Uuid& id) const;
    const std::vector<FolderListRow>& rows() const noexcept { return rows_; }

protected:
    // After the rows changed, for an index of the subclass's own.
    virtual void reindexed() {}

private:
    void reindex();

    FolderDisplay folderDisplay_;
    ItemData itemData_;
    bool refreshesUnchangedRows_;
    std::vector<FolderListRow> rows_;
    std::unordered_map<std::string, int> byID_;
    std::unordered_map<platform::Uuid, int> byItem_;
};

// The scrolling list of a folder list screen (the codes, the vault): the
// painted folder and item rows, hover, clicks, context menus, the keyboard,
// row drags with spring-loaded folders and edge scrolling, drops onto
// folders and the list. Folders, drags and drops go to the screen's folder
// list; a screen's list says what its items are and how they act.
class FolderListView : public QListView {
public:
    // What the list asks of its screen beyond the folder list's part.
    struct Screen {
        FolderListScreen& folders;
        std::function<FolderRowDisplay(const FolderListRow&)> folderDisplay;
        // The add menu of a folder row's "+", none where it has none.
        std::function<std::optional<MenuContent>(const FolderListRow&)> folderAddMenu;
        std::function<void(const FolderListRow&)> tapFolder;
        // The keyboard's selection move; the item it focused.
        std::function<std::optional<platform::Uuid>(BrowseSelectionMove, bool)> moveSelection;
        std::function<void()> escape;
    };
    struct Options {
        const char* objectName = "";
        const char* accessibleName = "";
        // An X server without compositing draws a clear drag image black.
        bool opaqueDragImage = false;
    };

    FolderListView(FolderListItemModel* model, Screen screen, Options options, QWidget* parent = nullptr);
    ~FolderListView() override;

    FolderListItemModel& rowModel() noexcept { return *model_; }
    const FolderListItemModel& rowModel() const noexcept { return *model_; }
    // The row's own rectangle inside its item: the list's spacing off, and
    // the depth's indent off for items of the tree and of a search.
    static QRectF rowRect(const QRect& itemRect, const FolderListRow& row);
    // Rectangles in viewport coordinates, for tests and the walk's pointer.
    std::optional<QRect> itemRowRect(const platform::Uuid& id) const;
    std::optional<QRect> folderRowRect(const std::string& folderPath) const;
    void scrollToItem(const platform::Uuid& id, QAbstractItemView::ScrollHint hint);
    void scrollToRow(const std::string& rowID, QAbstractItemView::ScrollHint hint);
    // Opens the context menu of a row (or of the list area) at a point.
    void openContextMenu(const QPoint& viewportPosition);
    // Called with every menu before it pops up, for tests and the walks.
    std::function<void(QMenu&)> onMenuAboutToShow;

    // What the delegate asks.
    virtual double itemRowHeight() const = 0;
    // `asDragImage`: the picture a drag of the row carries.
    virtual void paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                           bool asDragImage) const = 0;

protected:
    // The pointer moved over a row (or off every row); the item's tool tip
    // at that point, if any.
    virtual QString hoverItem(const FolderListRow* row, const QPoint& position) = 0;
    virtual void clickItem(const FolderListRow& row, const QPoint& position,
                           Qt::KeyboardModifiers modifiers) = 0;
    // Fills a row's (or, for none, the list area's) context menu; false
    // when there is none.
    virtual bool fillContextMenu(QMenu& menu, const FolderListRow* row) = 0;

    void popup(QMenu* menu, const QPoint& global);
    const FolderListRow* rowAt(const QPoint& position) const;
    QRectF rowRectAt(const QModelIndex& index) const;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startRowDrag(const platform::Uuid& id, const QModelIndex& index);
    void updateHover(const QPoint& position);
    void setTargetFolder(const std::optional<std::string>& path);

    FolderListItemModel* model_;
    Screen screen_;
    Options options_;
    std::shared_ptr<AutoScrollTarget> scrollTarget_;
    RowPress press_;
    // The folder row a drag is over now, as the list told the screen.
    std::optional<std::string> dragTargetFolder_;
};

} // namespace quorvel
