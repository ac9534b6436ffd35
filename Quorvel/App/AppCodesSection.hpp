#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListSectionPage.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"

namespace quorvel {

// The views the account screen embeds and presents. The add-account form
// (opened by New Account, the empty list's Add Account and a folder's Add
// Item) and an account's detail pane are the screen's own stand-ins until
// those views exist; they plug in here, the one place the app chooses them.
AccountScreenViews appAccountScreenViews();

// Makes the codes section of every main window the account screen over
// `accounts`, each window's screen with an adapter of its own.
void provideCodesSection(SectionPages& pages, AccountRepository& accounts,
                         const AccountListSectionServices& services);

} // namespace quorvel
