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

    // Where an item's row shows its "CLI" chip, if it shows one.
    std::optional<QRect> cliChipRect(const platform::Uuid& id) const;

    double itemRowHeight() const override;
    void paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                   bool asDragImage) const override;

private:
    std::optional<VaultRowDisplay> rowDisplay(const FolderListRow& row, bool hovered) const;
    QString hoverItem(const FolderListRow* row, const QPoint& position) override;
    void clickItem(const FolderListRow& row, const QPoint& position,
                   Qt::KeyboardModifiers modifiers) override;
    bool fillContextMenu(QMenu& menu, const FolderListRow* row) override;

    VaultBrowserScreen& screen_;
    std::optional<platform::Uuid> hovered_;
};

} // namespace quorvel
