#pragma once

#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"
#include "KeysteadUI/Accounts/Widgets/AccountRowPainter.hpp"
#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Widgets/KitListInput.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The shown rows of the account column, flattened: folder headers and
// accounts. Rows are inserted and removed only where the outline changed,
// so expanding a folder keeps the scroll position; a tick touches only the
// rows whose code or time changed.
class AccountListItemModel final : public QAbstractListModel {
public:
    enum Role { RowIDRole = Qt::UserRole + 1, KindRole, CodeRole, RemainingRole };

    explicit AccountListItemModel(AccountListScreen& screen, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setRows(std::vector<AccountListRow> rows);
    void refreshAll();
    void accountsChanged(const std::unordered_set<platform::Uuid>& ids);
    // The same by position in the model's shown accounts, as a tick reports
    // them.
    void shownAccountsChanged(const std::vector<std::size_t>& positions);
    const AccountListRow* row(int index) const;
    std::optional<int> rowOf(const platform::Uuid& account) const;
    const std::vector<AccountListRow>& rows() const noexcept { return rows_; }

private:
    void reindex();

    AccountListScreen& screen_;
    std::vector<AccountListRow> rows_;
    std::unordered_map<platform::Uuid, int> accountRows_;
    // The list row of each shown account by its position, -1 for none.
    std::vector<int> rowOfShown_;
};

// The pointer's place among the rows, which only the view knows.
struct AccountListHover {
    std::optional<platform::Uuid> account;
    bool overCodeButton = false;
    std::set<platform::Uuid> justCopied;
};

// Paints account rows and folder rows from the screen's state.
class AccountListDelegate final : public QStyledItemDelegate {
public:
    AccountListDelegate(AccountListScreen& screen, AccountListHover& hover, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row's own rectangle inside its item (the list's 4-point spacing
    // and its depth's indent taken off).
    static QRectF rowRect(const QRect& itemRect, const AccountListRow& row);
    AccountRowDisplay accountDisplay(const AccountListRow& row) const;

private:
    AccountListScreen& screen_;
    AccountListHover& hover_;
};

// The scrolling account column: painted rows, clicks, context menus, the
// keyboard, row drags and drops onto folders and the list area.
class AccountListWidget final : public QListView {
public:
    AccountListWidget(AccountListScreen& screen, QWidget* parent = nullptr);
    ~AccountListWidget() override;

    AccountListItemModel& itemModel() noexcept { return *model_; }
    AccountListHover& hover() noexcept { return hover_; }
    // The rectangle of a row's part in viewport coordinates, for tests and
    // the walk's pointer.
    std::optional<QRect> accountRowRect(const platform::Uuid& id) const;
    std::optional<QRect> codeButtonRect(const platform::Uuid& id) const;
    std::optional<QRect> folderRowRect(const std::string& folderPath) const;
    // The copy the code button makes: the screen's copy, then the highlight
    // for 1.5 s.
    void copyCode(const platform::Uuid& id);
    void scrollToAccount(const platform::Uuid& id);
    // Opens the context menu of a row (or of the list area) at a point.
    void openContextMenu(const QPoint& viewportPosition);
    // Called with every menu before it pops up, for tests and reports.
    std::function<void(QMenu&)> onMenuAboutToShow;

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
    void startRowDrag(const platform::Uuid& id, const QModelIndex& index);
    void updateHover(const QPoint& position);
    void setTargetFolder(const std::optional<std::string>& path);
    void popup(QMenu* menu, const QPoint& global);
    std::optional<platform::Uuid> accountAt(const QPoint& position, QModelIndex* index = nullptr) const;

    AccountListScreen& screen_;
    AccountListItemModel* model_;
    AccountListDelegate* delegate_;
    AccountListHover hover_;
    std::shared_ptr<AutoScrollTarget> scrollTarget_;
    RowPress press_;
    // The folder row a drag is over now, as the list told the screen.
    std::optional<std::string> dragTargetFolder_;
    bool dragging_ = false;
};

} // namespace quorvel
