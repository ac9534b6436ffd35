#pragma once

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"
#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// The add sheet's store in memory, with the duplicate rule of the account
// repository: issuer and label alike letter case aside, else the same
// secret.
class FakeAddAccountRepository final : public AddAccountRepository {
public:
    bool hasDuplicate(const Account& candidate) override {
        const auto folded = [](std::string text) {
            for (auto& c : text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            return text;
        };
        for (const auto& account : stored) {
            if (folded(account.issuer) == folded(candidate.issuer) &&
                folded(account.label) == folded(candidate.label)) {
                return true;
            }
        }
        for (const auto& account : stored) {
            if (account.secret == candidate.secret) {
                return true;
            }
        }
        return false;
    }
    void addAccount(const Account& account) override {
        if (failure) {
            throw AccountListFailure(*failure);
        }
        stored.push_back(account);
    }

    std::vector<Account> stored;
    std::optional<std::string> failure;
};

} // namespace quorvel::testing
