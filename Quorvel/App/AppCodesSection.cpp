/*
 * Builds the screen of the codes section for each window that shows it: a new page and list
 * adapter each time, over one shared account repository and one shared form store.
 */
#include "Quorvel/App/AppCodesSection.hpp"

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailViews.hpp"
#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"
#include "KeysteadUI/VaultDetail/Widgets/CommandGeneratorSheet.hpp"

#include "Quorvel/App/AccountListRepositoryAdapter.hpp"
#include "Quorvel/App/AddAccountRepositoryAdapter.hpp"

#include <memory>

namespace quorvel {

AccountScreenViews appAccountScreenViews(AddAccountRepository& store, platform::MainExecutor& executor) {
    // The form views come first; the detail views are then added to the same value.
    auto views = accountFormViews(store, executor);
    provideAccountDetailViews(views);
    views.commandGenerator = commandGeneratorSheet;
    return views;
}

void provideCodesSection(SectionPages& pages, AccountRepository& accounts,
                         const AccountListSectionServices& services) {
    // One store for the add and edit forms of every window, living as long
    // as the provider that makes the windows' screens.
    auto store = std::make_shared<AddAccountRepositoryAdapter>(accounts);
    // `accounts` is captured by reference and has to outlive `pages`; `services` and the store
    // pointer are copied, so the store stays as long as this lambda does.
    pages.provide(AppSection::authenticator, [&accounts, services, store](const SectionPageContext& context,
                                                                          QWidget* parent) {
        auto* page = new AccountListSectionPage(std::make_unique<AccountListRepositoryAdapter>(accounts),
                                                services, context.window,
                                                appAccountScreenViews(*store, services.mainExecutor), parent);
        return SectionPage{page, page};
    });
}

} // namespace quorvel
