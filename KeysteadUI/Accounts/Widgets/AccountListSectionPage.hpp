#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

namespace quorvel {

class MainWindowModel;

// What the codes section reads and writes beyond its own store.
struct AccountListSectionServices {
    platform::NotificationCenter& notifications;
    platform::MainExecutor& mainExecutor;
    platform::UserDefaults& defaults;
    const platform::Clock& clock;
    ClipboardWriting& clipboard;
};

// The main window's codes section: the window's bar with the screen's
// search field and New Account over the account screen, which reads the
// store it is given and keeps it for its life. While the section is shown
// its create actions are the File menu's, and the search field follows the
// window's sidebar as it collapses and expands.
class AccountListSectionPage final : public QWidget, public CreateActionsProvider {
public:
    AccountListSectionPage(std::unique_ptr<AccountListRepository> repository,
                           const AccountListSectionServices& services, MainWindowModel& window,
                           AccountScreenViews views = AccountScreenViews::standIns(),
                           QWidget* parent = nullptr);
    ~AccountListSectionPage() override;
    AccountListSectionPage(const AccountListSectionPage&) = delete;
    AccountListSectionPage& operator=(const AccountListSectionPage&) = delete;

    AccountListView* view() const noexcept { return view_; }
    QWidget* bar() const noexcept { return bar_; }
    std::optional<QuorvelCreateActions> createActions() override;

private:
    std::unique_ptr<AccountListRepository> repository_;
    MainWindowModel& window_;
    QWidget* bar_ = nullptr;
    AccountListView* view_ = nullptr;
    std::uint64_t windowToken_ = 0;
};

} // namespace quorvel
