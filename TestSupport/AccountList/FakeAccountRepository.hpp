/*
 * Keeps two copies of the accounts and folders: the stored one that writes change, and the loaded
 * one that reads return. A change therefore becomes visible to the reading methods only after the
 * next load(), as with a real store. The writing methods and load() pass through record() first,
 * which notes the call and throws if the test asked for that failure, so a failed call is counted
 * but changes nothing. Tests fill and inspect the public fields directly.
 */
#pragma once

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

// Accounts held in memory the way the account store holds them, every call
// recorded, any call made to fail on request.
class FakeAccountRepository final : public AccountListRepository {
public:
    std::vector<Account> stored;
    std::vector<std::string> storedFolders;
    std::vector<Account> loaded;
    std::vector<std::string> loadedFolders;
    // Failing calls throw with this text.
    std::set<std::string> failing;
    // account() throws for these ids while accountIDs() still lists them, as when an entry is
    // known but its secret cannot be read.
    std::set<platform::Uuid> unreadableSecrets;
    // An entry is the method's name, followed for some methods by a space and the id or issuer.
    std::vector<std::string> calls;

    void load() override {
        record("load");
        loaded = stored;
        loadedFolders = storedFolders;
    }
    std::vector<platform::Uuid> accountIDs() override {
        std::vector<platform::Uuid> ids;
        for (const auto& account : loaded) {
            ids.push_back(account.id());
        }
        return ids;
    }
    Account account(const platform::Uuid& id) override {
        if (unreadableSecrets.contains(id)) {
            throw AccountListFailure("Keychain item not found");
        }
        // The id must be among the loaded accounts: find() gives null for any other, and the
        // result is dereferenced.
        return *find(loaded, id);
    }
    std::vector<std::string> folders() override { return loadedFolders; }
    void deleteAccount(const platform::Uuid& id) override {
        record("deleteAccount " + id.uppercaseString());
        std::erase_if(stored, [&](const Account& account) { return account.id() == id; });
    }
    void updateMetadata(const Account& account) override {
        record("updateMetadata " + account.issuer);
        if (auto* found = find(stored, account.id())) {
            // The assignment below overwrites the whole account, so the stored secret is set aside
            // first and put back. The secret in the argument is ignored, unlike in updateAccount.
            // An unknown id changes nothing.
            auto secret = found->secret;
            *found = account;
            found->secret = secret;
        }
    }
    void updateAccount(const Account& account) override {
        record("updateAccount " + account.issuer);
        if (auto* found = find(stored, account.id())) {
            *found = account;
        }
    }
    void saveMetadata(const std::vector<Account>& accounts) override {
        record("saveMetadata");
        // The given list decides both order and membership. With A, B and C stored and C, A, X
        // passed in, C and A remain: B is dropped because it was not listed, and X is skipped
        // because it was never stored. Secrets come from the stored accounts.
        std::vector<Account> reordered;
        for (const auto& account : accounts) {
            if (auto* found = find(stored, account.id())) {
                auto copy = account;
                copy.secret = found->secret;
                reordered.push_back(std::move(copy));
            }
        }
        stored = std::move(reordered);
    }
    void saveFolders(const std::vector<std::string>& folders) override {
        record("saveFolders");
        storedFolders = folders;
    }

    std::size_t count(const std::string& call) const {
        // The whole entry is compared, so "deleteAccount" alone matches no deletion; the id has to
        // be included.
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        // Failures are looked up by the bare method name: "updateMetadata Example" is checked as
        // "updateMetadata". A call without a space is taken whole.
        const auto name = call.substr(0, call.find(' '));
        if (failing.contains(name)) {
            throw AccountListFailure("The operation couldn\u2019t be completed (" + name + ")");
        }
    }
    // The pointer leads into the vector, so it is good only until that vector is changed in size
    // or replaced.
    static Account* find(std::vector<Account>& accounts, const platform::Uuid& id) {
        const auto found = std::find_if(accounts.begin(), accounts.end(),
                                        [&](const Account& account) { return account.id() == id; });
        return found == accounts.end() ? nullptr : &*found;
    }
};

// An account with what the tests vary; the rest as an added account has it.
inline Account makeAccount(std::string issuer, std::string label = "me@example.com",
                           std::optional<std::string> folder = std::nullopt, bool favorite = false,
                           std::string secret = "12345678901234567890",
                           OTPAlgorithm algorithm = OTPAlgorithm::sha1, std::int64_t digits = 6,
                           double period = 30) {
    // Both dates get the same fixed moment, so they do not vary between runs. The id is random, so
    // two accounts made from equal arguments are still different accounts.
    const auto epoch = platform::dateFromSecondsSince1970(1700000000);
    return Account(platform::Uuid::random(), std::move(issuer), std::move(label), std::move(folder),
                   platform::SecretBytes(std::string_view(secret)), algorithm, digits, OTPType::totp, period,
                   0, epoch, epoch, favorite, false, false, std::nullopt, std::nullopt, false);
}

} // namespace quorvel::testing
