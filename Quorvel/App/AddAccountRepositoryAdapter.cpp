#include "Quorvel/App/AddAccountRepositoryAdapter.hpp"
#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"

#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"

#include "Platform/Result/LocalizedError.hpp"

namespace quorvel {

bool AddAccountRepositoryAdapter::hasDuplicate(const Account& candidate) {
    // A store that cannot be read has nothing to compare with here; the
    // save that follows reports the failure.
    try {
        return repository_.findDuplicate(candidate).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void AddAccountRepositoryAdapter::addAccount(const Account& account) {
    try {
        repository_.addAccount(account);
    } catch (const platform::LocalizedError& error) {
        throw AccountListFailure(error.localizedDescription());
    } catch (const LegacyICloudSyncReconciliationError& error) {
        throw AccountListFailure(error.description());
    } catch (const std::exception& error) {
        throw AccountListFailure(untypedStoreFailureText(error));
    }
}

} // namespace quorvel
