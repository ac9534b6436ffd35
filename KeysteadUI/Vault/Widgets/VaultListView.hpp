#pragma once

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"
#include "KeysteadUI/Vault/Models/VaultRowData.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

class SearchField;

// What the vault list needs from the app.
struct VaultListDependencies {
    VaultListRepository& repository;
    platform::NotificationCenter& notifications;
    platform::DistributedNotificationCenter& distributed;
    platform::MainExecutor& mainExecutor;
    const platform::Clock& clock;
    ClipboardWriting& clipboard;
    // Opens the item's edit sheet; without it the row menu's "Edit" is off.
    std::function<void(const VaultListItem&)> edit = {};
};

// One line of the shown list: a folder of the outline or an item.
struct VaultListLine {
    std::string id;
    int depth = 0;
    std::optional<VaultListViewModel::FolderTreeRow::Folder> folder;
    std::optional<VaultListItem> item;
    bool isCollapsed = false;
};

class VaultListItemModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setLines(std::vector<VaultListLine> lines);
    // Makes the next lines with `build`, which may move what it keeps from
    // the shown lines into them; the storage of the lines before is kept for
    // the build after.
    void rebuildLines(const std::function<void(std::vector<VaultListLine>& shown,
                                               std::vector<VaultListLine>& next)>& build);
    const std::vector<VaultListLine>& lines() const noexcept { return lines_; }
    // Repaints one line (hover, selection) without rebuilding.
    void refreshLine(int row);

    std::function<std::string(const VaultListLine&)> accessibilityLabel;

private:
    std::vector<VaultListLine> lines_;
    std::vector<VaultListLine> spare_;
};

// The vault list: a search field over the outline of the vault's items, a
// folder row above its contents, each item drawn by its kind's row. The
// items, folders and every change come from the list's view model; the
// rows' menus are the rows' own data, built when they open.
class VaultListView final : public QWidget {
public:
    explicit VaultListView(VaultListDependencies dependencies, QWidget* parent = nullptr);
    ~VaultListView() override;

    VaultListViewModel& model() noexcept { return *model_; }
    SearchField* searchField() const noexcept { return search_; }
    QListView* list() const noexcept { return list_; }
    VaultListItemModel& lines() noexcept { return *lines_; }

    // The kinds shown: one, or all (none).
    void setKindFilter(std::optional<VaultItemType> type);
    // The window became active.
    void applicationBecameActive();
    // Rebuilds now instead of on the next turn (tests).
    void flush();

    // The row of a shown item with every input the list gives it, made
    // when asked (its order and move entries cost a pass over the kind).
    VaultRow row(const VaultListItem& item) const;
    // The context menu of the shown line, as data.
    MenuContent menuForLine(int line) const;
    // A click on a line: a folder opens or closes, an item becomes active
    // (or toggles in selection mode).
    void clickLine(int line);

    const std::optional<platform::Uuid>& activeItem() const noexcept { return active_; }
    const std::set<platform::Uuid>& selection() const noexcept { return selection_; }
    bool isSelectionMode() const noexcept { return selectionMode_; }
    std::optional<int> hoveredLine() const noexcept { return hovered_; }
    platform::Date now() const { return dependencies_.clock.now(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void confirmDeletion(VaultItemType type, std::set<platform::Uuid> ids);
    std::set<platform::Uuid> targetsOf(const VaultListItem& item) const;

    VaultListDependencies dependencies_;
    std::unique_ptr<VaultListViewModel> model_;
    std::unique_ptr<VaultRowCopier> copier_;
    SearchField* search_ = nullptr;
    QListView* list_ = nullptr;
    VaultListItemModel* lines_ = nullptr;

    std::optional<VaultItemType> kindFilter_;
    std::set<std::string> collapsed_;
    std::optional<platform::Uuid> active_;
    std::set<platform::Uuid> selection_;
    bool selectionMode_ = false;
    std::optional<int> hovered_;
    bool refreshQueued_ = false;
    bool loadedOnce_ = false;
    int themeObserver_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Paints the lines of the vault list.
class VaultRowDelegate final : public QStyledItemDelegate {
public:
    explicit VaultRowDelegate(VaultListView& view) : QStyledItemDelegate(&view), view_(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    VaultListView& view_;
};

} // namespace quorvel
