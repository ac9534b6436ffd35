#pragma once

#include "KeysteadUI/Kit/Widgets/FolderListView.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultBrowserScreen.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The scrolling list of the vault screen: the folder list with item rows
// painted by their kind's row.
class VaultBrowserList final : public FolderListView {
public:
    explicit VaultBrowserList(VaultBrowserScreen& screen, QWidget* parent = nullptr);

    FolderListItemModel& itemModel() noexcept { return rowModel(); }
    // The context menu of an item's row, with the list's copier.
    MenuContent itemMenu(const VaultListItem& item);
    // Performs a row's copy entry (the screen's copier).
    std::function<void(const VaultListItem&, const VaultCopyEntry&)> onCopy;

    double itemRowHeight() const override;
    void paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                   bool asDragImage) const override;

private:
    FolderRowDisplay folderDisplay(const FolderListRow& row) const override;
    const std::optional<std::string>& hoveredFolder() const override;
    void hoverFolder(bool hovering, const std::optional<std::string>& path) override;
    std::optional<MenuContent> folderAddMenu(const FolderListRow& row) override;
    void tapFolder(const FolderListRow& row) override;
    QString hoverItem(const FolderListRow* row, const QPoint& position) override;
    void clickItem(const FolderListRow& row, const QPoint& position,
                   Qt::KeyboardModifiers modifiers) override;
    bool fillContextMenu(QMenu& menu, const FolderListRow* row) override;
    std::optional<platform::Uuid> moveSelection(BrowseSelectionMove move, bool extending) override;
    void escape() override;
    void setDropContainerHeight(double height) override;
    bool isTargetingList() const override;
    void beginDrag(const platform::Uuid& id) override;
    std::string dragPayload(const platform::Uuid& id) const override;
    void endDrag() override;
    void dragLocation(const QPoint& position) override;
    void setFolderDropTargeted(bool targeted, const std::string& path) override;
    void dragLeftList() override;
    bool dropOnFolder(const FolderListDropPayload& payload, const std::string& path) override;
    bool dropOnList(const FolderListDropPayload& payload) override;

    VaultBrowserScreen& screen_;
    std::optional<platform::Uuid> hovered_;
};

} // namespace quorvel
