#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"

namespace quorvel {

// The account list's add sheet, for AccountListView's `views`, over the
// list's own stand-ins for the rest; the detail pane and the edit sheet come
// from provideAccountDetailViews. The command generator stays the list's.
AccountScreenViews accountFormViews(AddAccountRepository& repository, platform::MainExecutor& executor);

} // namespace quorvel
