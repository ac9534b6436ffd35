#pragma once

#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"

#include "KeysteadData/Accounts/AccountRepository.hpp"

namespace quorvel {

// The add-account sheet's store over the account repository, every failure
// carried as the text the sheet shows.
class AddAccountRepositoryAdapter final : public AddAccountRepository {
public:
    explicit AddAccountRepositoryAdapter(AccountRepository& repository) : repository_(repository) {}

    bool hasDuplicate(const Account& candidate) override;
    void addAccount(const Account& account) override;

private:
    AccountRepository& repository_;
};

} // namespace quorvel
