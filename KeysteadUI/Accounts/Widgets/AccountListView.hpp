#pragma once

#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"
#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"
#include "KeysteadUI/Accounts/Widgets/AccountListWidgets.hpp"
#include "KeysteadUI/Kit/Widgets/FolderListSection.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace quorvel {

class EmptyStateView;

// The views of the account detail and forms the list embeds or presents.
// Until the account forms exist, the list shows stand-ins of its own.
struct AccountScreenViews {
    // The detail pane of one account.
    std::function<QWidget*(const Account& account, AccountListScreen& screen, ClipboardWriting& clipboard)>
        detail;
    // Brings a pane `detail` made to the list's codes, on each of the list's
    // own ticks, so the pane never shows a code the rows no longer do.
    std::function<void(QWidget& pane, AccountListScreen& screen)> refreshDetail;
    // The add form; it calls `onDismiss` when it closes itself.
    std::function<QWidget*(std::optional<std::string> defaultFolderPath, std::function<void()> onDismiss)>
        addAccount;
    // The edit form as a sheet; it calls `onSave` after a valid save.
    std::function<QDialog*(const Account& account, std::function<void(const Account&)> onSave,
                           QWidget* window)>
        editAccount;
    // The command generator for a request.
    std::function<QDialog*(const QuorvelCommandGeneratorRequest& request, QWidget* window)> commandGenerator;

    static AccountScreenViews standIns();
};

// What the account screen needs from the app.
struct AccountListDependencies {
    AccountListRepository& repository;
    platform::NotificationCenter& notifications;
    platform::MainExecutor& mainExecutor;
    platform::UserDefaults& defaults;
    const platform::Clock& clock;
    ClipboardWriting& clipboard;
};

// The OTP section: the list column (header, folder outline of accounts),
// the drag handle and the chosen account's detail; the search field and the
// create button for the window's toolbar; the sheets, the add panel and the
// alerts. Created by the main window for its codes section.
class AccountListView final
    : public FolderListSectionOf<AccountListViewModel, AccountListScreen, AccountListWidget> {
public:
    AccountListView(AccountListDependencies dependencies, bool isAppSidebarCollapsed,
                    AccountScreenViews views = AccountScreenViews::standIns(), QWidget* parent = nullptr);
    ~AccountListView() override;

    QWidget* detailPane() const noexcept { return detailHost_; }
    EmptyStateView* emptyState() const noexcept { return emptyState_; }
    FloatingPanelPresenter& addAccountPanel() noexcept { return addAccountPanel_; }

    // The window became active (or stopped being so).
    void applicationBecameActive();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void modelChanged(unsigned changes);
    void refresh() override;
    void appeared() override;
    void refreshHeader();
    void refreshDetail();
    void refreshEmptyState();
    void syncPresentations();
    void updateAddAccountPanel(bool isShowing);
    void placeEmptyState() override;

    AccountListDependencies dependencies_;
    AccountScreenViews views_;
    QtScheduler scheduler_;
    FloatingPanelPresenter addAccountPanel_;

    EmptyStateView* emptyState_ = nullptr;

    std::optional<platform::Uuid> shownDetail_;
};

// A deferred entry to the screen: a busy indicator labelled "Loading..." for
// one turn of the main queue after it is first shown, then the screen.
class AccountListViewWrapper final : public QWidget {
public:
    static constexpr const char* loadingTitle = "Loading...";

    explicit AccountListViewWrapper(AccountListDependencies dependencies, QWidget* parent = nullptr);
    bool isReady() const noexcept { return view_ != nullptr; }
    AccountListView* view() const noexcept { return view_; }
    QWidget* loadingIndicator() const noexcept { return loading_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AccountListDependencies dependencies_;
    QVBoxLayout* layout_;
    QWidget* loading_;
    AccountListView* view_ = nullptr;
    bool scheduled_ = false;
};

// The stand-in detail pane of an account: the hero header with the
// favourite, edit and delete actions, the live code and its countdown.
class AccountDetailPane final : public QWidget {
public:
    AccountDetailPane(const Account& account, AccountListScreen& screen, ClipboardWriting& clipboard,
                      QWidget* parent = nullptr);
    void refreshCode();
    const Account& account() const noexcept { return account_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Account account_;
    AccountListScreen& screen_;
    QWidget* codeBox_;
};

// The compact row of an account, for any list that wants it.
class AccountRowWidget final : public QWidget {
public:
    AccountRowWidget(AccountRow row, QWidget* parent = nullptr);
    void setRow(AccountRow row);
    const AccountRow& row() const noexcept { return row_; }
    bool justCopied() const noexcept { return justCopied_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AccountRowDisplay display() const;
    AccountRow row_;
    bool justCopied_ = false;
    painting::PixmapCache layers_{2048};
};

} // namespace quorvel
