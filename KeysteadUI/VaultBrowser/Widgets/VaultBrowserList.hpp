#pragma once

#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultBrowserScreen.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;

namespace quorvel {

// The shown rows of the vault screen's list. Rows are inserted and removed
// only where the outline changed, so opening a folder keeps the scroll
// position.
class VaultBrowserItemModel final : public QAbstractListModel {
public:
    enum Role { RowIDRole = Qt::UserRole + 1, KindRole };

    explicit VaultBrowserItemModel(VaultBrowserScreen& screen, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setRows(std::vector<VaultBrowserRow> rows);
    void refreshAll();
    const VaultBrowserRow* row(int index) const;
    std::optional<int> rowOf(const std::string& rowID) const;
    std::optional<int> rowOfItem(const platform::Uuid& id) const;
    const std::vector<VaultBrowserRow>& rows() const noexcept { return rows_; }

private:
    void reindex();

    VaultBrowserScreen& screen_;
    std::vector<VaultBrowserRow> rows_;
    std::unordered_map<std::string, int> byID_;
    std::unordered_map<platform::Uuid, int> byItem_;
};

// Paints item rows by their kind's row and folder rows from the screen.
class VaultBrowserDelegate final : public QStyledItemDelegate {
public:
    VaultBrowserDelegate(VaultBrowserScreen& screen, const std::optional<platform::Uuid>& hovered,
                         QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row's own rectangle inside its item: spacing off, the depth's
    // indent off for items of the tree and of a search.
    static QRectF rowRect(const QRect& itemRect, const VaultBrowserRow& row);
    void paintItem(QPainter& painter, const QRectF& rect, const VaultListItem& item, bool hovered) const;

private:
    VaultBrowserScreen& screen_;
    const std::optional<platform::Uuid>& hovered_;
};

// The scrolling list of the vault screen: painted rows, clicks, context
// menus, the keyboard, row drags and drops onto folders and the list.
class VaultBrowserList final : public QListView {
public:
    explicit VaultBrowserList(VaultBrowserScreen& screen, QWidget* parent = nullptr);
    ~VaultBrowserList() override;

    VaultBrowserItemModel& itemModel() noexcept { return *model_; }
    // Rectangles in viewport coordinates, for tests and the walk's pointer.
    std::optional<QRect> itemRowRect(const platform::Uuid& id) const;
    std::optional<QRect> folderRowRect(const std::string& folderPath) const;
    void scrollToItem(const platform::Uuid& id, QAbstractItemView::ScrollHint hint);
    void scrollToRow(const std::string& rowID, QAbstractItemView::ScrollHint hint);
    // Opens the context menu of a row (or of the list area) at a point.
    void openContextMenu(const QPoint& viewportPosition);
    // Called with every menu before it pops up, for tests and the walk.
    std::function<void(QMenu&)> onMenuAboutToShow;
    // Performs a row's copy entry (the screen's copier).
    std::function<void(const VaultListItem&, const VaultCopyEntry&)> onCopy;

protected:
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
    VaultRow rowFor(const VaultListItem& item);
    void startRowDrag(const platform::Uuid& id, const QModelIndex& index);
    void updateHover(const QPoint& position);
    void setTargetFolder(const std::optional<std::string>& path);
    void popup(QMenu* menu, const QPoint& global);

    VaultBrowserScreen& screen_;
    VaultBrowserItemModel* model_;
    std::optional<platform::Uuid> hovered_;
    VaultBrowserDelegate* delegate_;
    std::shared_ptr<AutoScrollTarget> scrollTarget_;
    RowPress press_;
    std::optional<std::string> dragTargetFolder_;
};

} // namespace quorvel
