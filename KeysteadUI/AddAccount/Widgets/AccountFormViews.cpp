#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/EditAccountView.hpp"
#include "KeysteadUI/AddAccount/Widgets/AddAccountView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include <QPointer>
#include <QTimer>

namespace quorvel {

namespace {

// The detail pane with its own one-second refresh from the list's codes, so
// the pane stays current whoever hosts it.
QWidget* detailPane(const Account& account, AccountListScreen& screen, ClipboardWriting& clipboard) {
    static QtScheduler scheduler;
    const auto id = account.id();
    auto* view = new AccountDetailView(
        account, screen.code(account), screen.remainingSeconds(account),
        [&screen, account] { screen.setAccountToEdit(account); },
        [&screen, account] { screen.requestDelete(account); },
        [&screen, id] { screen.model().toggleFavorite(id); }, clipboard, scheduler);
    auto* tick = new QTimer(view);
    tick->setInterval(1000);
    tick->setTimerType(Qt::PreciseTimer);
    QObject::connect(tick, &QTimer::timeout, view, [view, &screen] {
        const auto* shown = screen.model().shownAccount(view->account().id());
        if (shown != nullptr) {
            view->setCode(screen.code(*shown), screen.remainingSeconds(*shown));
        }
    });
    tick->start();
    return view;
}

} // namespace

AccountScreenViews accountFormViews(AddAccountRepository& repository, platform::MainExecutor& executor) {
    auto views = AccountScreenViews::standIns();
    views.detail = detailPane;
    views.addAccount = [&repository, &executor](std::optional<std::string> defaultFolderPath,
                                                std::function<void()> onDismiss) -> QWidget* {
        return new AddAccountView(AddAccountView::Services{repository, executor},
                                  std::move(defaultFolderPath), std::move(onDismiss));
    };
    views.editAccount = [](const Account& account, std::function<void(const Account&)> onSave,
                           QWidget* window) -> QDialog* {
        return new EditAccountView(account, std::move(onSave), window);
    };
    return views;
}

} // namespace quorvel
