#include "KeysteadUI/AccountDetail/Widgets/AccountDetailViews.hpp"

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/EditAccountView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include <memory>

namespace quorvel {

namespace {

// The detail pane, which the list brings to its codes on each of its ticks:
// a timer of the pane's own would run up to a second behind the rows across
// a period's end, and a copy in that second would copy the expired code.
// `scheduler` times the pane's copy feedback.
QWidget* detailPane(const Account& account, AccountListScreen& screen, ClipboardWriting& clipboard,
                    Scheduler& scheduler) {
    const auto id = account.id();
    // The pane can outlive a save that changes nothing it shows, so its
    // buttons act on the account as the list holds it when pressed.
    const auto current = [&screen, account] {
        const auto* shown = screen.model().shownAccount(account.id());
        return shown != nullptr ? *shown : account;
    };
    return new AccountDetailView(
        account, screen.code(account), screen.remainingSeconds(account),
        [&screen, current] { screen.setAccountToEdit(current()); },
        [&screen, current] { screen.requestDelete(current()); },
        [&screen, id] { screen.model().toggleFavorite(id); }, clipboard, scheduler);
}

void refreshDetailPane(QWidget& pane, AccountListScreen& screen) {
    auto* view = dynamic_cast<AccountDetailView*>(&pane);
    if (view == nullptr) {
        return;
    }
    if (const auto* shown = screen.model().shownAccount(view->account().id())) {
        view->setCode(screen.code(*shown), screen.remainingSeconds(*shown));
    }
}

} // namespace

void provideAccountDetailViews(AccountScreenViews& views) {
    // The panes' scheduler lives as long as the list's views that make them.
    views.detail = [scheduler = std::make_shared<QtScheduler>()](
                       const Account& account, AccountListScreen& screen, ClipboardWriting& clipboard) {
        return detailPane(account, screen, clipboard, *scheduler);
    };
    views.refreshDetail = refreshDetailPane;
    views.editAccount = [](const Account& account, std::function<void(const Account&)> onSave,
                           QWidget* window) -> QDialog* {
        return new EditAccountView(account, std::move(onSave), window);
    };
}

} // namespace quorvel
