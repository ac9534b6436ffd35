#pragma once

#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"
#include "KeysteadUI/Accounts/Widgets/AccountRowPainter.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListView.hpp"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The shown rows of the account column: folder headers and accounts; a
// tick touches only the rows whose code or time changed.
class AccountListItemModel final : public FolderListItemModel {
public:
    enum Role { CodeRole = FirstItemRole, RemainingRole };

    explicit AccountListItemModel(AccountListScreen& screen, QObject* parent = nullptr);

    void accountsChanged(const std::unordered_set<platform::Uuid>& ids);
    // The same by position in the model's shown accounts, as a tick reports
    // them.
    void shownAccountsChanged(const std::vector<std::size_t>& positions);
    using FolderListItemModel::rowOf;
    std::optional<int> rowOf(const platform::Uuid& account) const { return rowOfItem(account); }

private:
    void reindexed() override;

    AccountListScreen& screen_;
    // The list row of each shown account by its position, -1 for none.
    std::vector<int> rowOfShown_;
};

// The pointer's place among the rows, which only the view knows.
struct AccountListHover {
    std::optional<platform::Uuid> account;
    bool overCodeButton = false;
    std::set<platform::Uuid> justCopied;
};

// The scrolling account column: the folder list with account rows and
// their code buttons.
class AccountListWidget final : public FolderListView {
public:
    AccountListWidget(AccountListScreen& screen, QWidget* parent = nullptr);

    AccountListItemModel& itemModel() noexcept { return *model_; }
    AccountListHover& hover() noexcept { return hover_; }
    // The rectangle of a row's part in viewport coordinates, for tests and
    // the walk's pointer.
    // Test hook: walks aim the pointer at an account's row.
    std::optional<QRect> accountRowRect(const platform::Uuid& id) const { return itemRowRect(id); }
    std::optional<QRect> codeButtonRect(const platform::Uuid& id) const;
    // The copy the code button makes: the screen's copy, then the highlight
    // for 1.5 s.
    void copyCode(const platform::Uuid& id);

    double itemRowHeight() const override;
    void paintItem(QPainter& painter, const QRectF& rect, const FolderListRow& row,
                   bool asDragImage) const override;

private:
    AccountRowDisplay accountDisplay(const AccountListRow& row) const;
    QString hoverItem(const FolderListRow* row, const QPoint& position) override;
    void clickItem(const FolderListRow& row, const QPoint& position,
                   Qt::KeyboardModifiers modifiers) override;
    bool fillContextMenu(QMenu& menu, const FolderListRow* row) override;

    AccountListScreen& screen_;
    AccountListItemModel* model_;
    AccountListHover hover_;
    // The rows' unchanged parts, copied on the repaints of every second.
    mutable painting::PixmapCache rowLayers_{2048};
};

} // namespace quorvel
