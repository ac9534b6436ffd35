#pragma once

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"

#include <unordered_map>

namespace quorvel {

// The account list's store over the account repository: the records and
// folders it loaded, the secrets read from the keychain one account at a
// time, every failure carried as the text the list shows.
class AccountListRepositoryAdapter final : public AccountListRepository {
public:
    explicit AccountListRepositoryAdapter(AccountRepository& repository) : repository_(repository) {}

    void load() override;
    std::vector<platform::Uuid> accountIDs() override;
    Account account(const platform::Uuid& id) override;
    std::vector<std::string> folders() override;
    void deleteAccount(const platform::Uuid& id) override;
    void updateMetadata(const Account& account) override;
    void updateAccount(const Account& account) override;
    void saveMetadata(const std::vector<Account>& accounts) override;
    void saveFolders(const std::vector<std::string>& folders) override;

private:
    AccountRepository& repository_;
    // Where each loaded record stands in the repository's list.
    std::unordered_map<platform::Uuid, std::size_t> positions_;
};

} // namespace quorvel
