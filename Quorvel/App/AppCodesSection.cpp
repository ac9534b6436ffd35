#include "Quorvel/App/AppCodesSection.hpp"

#include "Quorvel/App/AccountListRepositoryAdapter.hpp"

namespace quorvel {

AccountScreenViews appAccountScreenViews() {
    return AccountScreenViews::standIns();
}

void provideCodesSection(SectionPages& pages, AccountRepository& accounts,
                         const AccountListSectionServices& services) {
    pages.provide(AppSection::authenticator, [&accounts, services](const SectionPageContext& context,
                                                                   QWidget* parent) {
        auto* page = new AccountListSectionPage(std::make_unique<AccountListRepositoryAdapter>(accounts),
                                                services, context.window, appAccountScreenViews(), parent);
        return SectionPage{page, page};
    });
}

} // namespace quorvel
