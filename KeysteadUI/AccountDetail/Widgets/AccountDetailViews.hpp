#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"

namespace quorvel {

// The account list's detail pane and edit sheet, for AccountListView's
// `views`: the list's own stand-ins for them are replaced by these.
void provideAccountDetailViews(AccountScreenViews& views);

} // namespace quorvel
