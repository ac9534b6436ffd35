#pragma once

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Uuid.hpp"

#include <exception>
#include <string>
#include <vector>

namespace quorvel {

// A failure of the account store, with the text the list shows for it.
class AccountListFailure : public std::exception {
public:
    explicit AccountListFailure(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// The OTP accounts as the account list reaches them: the app's wiring
// implements it over the account repository. Every call is made on the main
// thread; failures throw AccountListFailure.
class AccountListRepository {
public:
    virtual ~AccountListRepository() = default;

    // Reads the records and the folder list.
    virtual void load() = 0;
    // The loaded accounts' identifiers, in stored order.
    virtual std::vector<platform::Uuid> accountIDs() = 0;
    // A loaded account with its secret read from the keychain.
    virtual Account account(const platform::Uuid& id) = 0;
    // The loaded folder list.
    virtual std::vector<std::string> folders() = 0;

    virtual void deleteAccount(const platform::Uuid& id) = 0;
    // The account's record (everything but the secret), replacing the one
    // with its identifier.
    virtual void updateMetadata(const Account& account) = 0;
    // The record and the secret, for an edit that changed the secret.
    virtual void updateAccount(const Account& account) = 0;
    // The records of these accounts as the whole stored list, in this order.
    virtual void saveMetadata(const std::vector<Account>& accounts) = 0;
    virtual void saveFolders(const std::vector<std::string>& folders) = 0;
};

} // namespace quorvel
