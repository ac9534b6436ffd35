#pragma once

#include "KeysteadUI/Accounts/Widgets/AccountListSectionPage.hpp"
#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"

namespace quorvel {

// The views the account screen embeds and presents: the add-account form
// (opened by New Account, the empty list's Add Account and a folder's Add
// Item), an account's detail pane and its edit sheet, saving through
// `store`, which must outlive them.
AccountScreenViews appAccountScreenViews(AddAccountRepository& store, platform::MainExecutor& executor);

// Makes the codes section of every main window the account screen over
// `accounts`, each window's screen with an adapter of its own.
void provideCodesSection(SectionPages& pages, AccountRepository& accounts,
                         const AccountListSectionServices& services);

} // namespace quorvel
