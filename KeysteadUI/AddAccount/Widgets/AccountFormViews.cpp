#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"

#include "KeysteadUI/AddAccount/Widgets/AddAccountView.hpp"

namespace quorvel {

AccountScreenViews accountFormViews(AddAccountRepository& repository, platform::MainExecutor& executor) {
    auto views = AccountScreenViews::standIns();
    views.addAccount = [&repository, &executor](std::optional<std::string> defaultFolderPath,
                                                std::function<void()> onDismiss) -> QWidget* {
        return new AddAccountView(AddAccountView::Services{repository, executor},
                                  std::move(defaultFolderPath), std::move(onDismiss));
    };
    return views;
}

} // namespace quorvel
