#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"

namespace quorvel {

// The account list's detail pane, add sheet and edit sheet, for
// AccountListView's `views`: the list's own stand-ins are replaced by these.
// The command generator stays the list's.
AccountScreenViews accountFormViews(AddAccountRepository& repository, platform::MainExecutor& executor);

} // namespace quorvel
