#include "Quorvel/App/AccountListRepositoryAdapter.hpp"

#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadData/Metadata/AccountMetadata.hpp"

#include <utility>

namespace quorvel {

namespace {

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    return asListFailures<AccountListFailure>(std::forward<Work>(work));
}

} // namespace

void AccountListRepositoryAdapter::load() {
    guarded([&] { repository_.load(); });
    positions_.clear();
    const auto& records = repository_.accounts();
    for (std::size_t index = 0; index < records.size(); ++index) {
        positions_.emplace(records[index].id(), index);
    }
}

std::vector<platform::Uuid> AccountListRepositoryAdapter::accountIDs() {
    std::vector<platform::Uuid> ids;
    ids.reserve(repository_.accounts().size());
    for (const auto& record : repository_.accounts()) {
        ids.push_back(record.id());
    }
    return ids;
}

Account AccountListRepositoryAdapter::account(const platform::Uuid& id) {
    const auto& records = repository_.accounts();
    const auto found = positions_.find(id);
    if (found != positions_.end() && found->second < records.size() && records[found->second].id() == id) {
        return guarded([&] { return repository_.account(records[found->second]); });
    }
    for (const auto& record : records) {
        if (record.id() == id) {
            return guarded([&] { return repository_.account(record); });
        }
    }
    throw AccountListFailure("The account is no longer stored.");
}

std::vector<std::string> AccountListRepositoryAdapter::folders() {
    return repository_.folders();
}

void AccountListRepositoryAdapter::deleteAccount(const platform::Uuid& id) {
    guarded([&] { repository_.deleteAccount(id); });
}

void AccountListRepositoryAdapter::updateMetadata(const Account& account) {
    guarded([&] { repository_.updateMetadata(AccountMetadata::make(account)); });
}

void AccountListRepositoryAdapter::updateAccount(const Account& account) {
    guarded([&] { repository_.updateAccount(account); });
}

void AccountListRepositoryAdapter::saveMetadata(const std::vector<Account>& accounts) {
    std::vector<AccountMetadata> records;
    records.reserve(accounts.size());
    for (const auto& account : accounts) {
        records.push_back(AccountMetadata::make(account));
    }
    guarded([&] { repository_.saveMetadata(records); });
}

void AccountListRepositoryAdapter::saveFolders(const std::vector<std::string>& folders) {
    guarded([&] { repository_.saveFolders(folders); });
}

} // namespace quorvel
