#pragma once

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <map>
#include <set>
#include <string>

// The data work of the one-time move of legacy iCloud-synchronizable items:
// one pass over the account side and one over the vault side. Each reads
// every list through both copies, moves every secret to a local item, writes
// the merged lists back as local items and names the keys it could not
// settle.
//
// The passes must run inside the reconciliation lock with the run's task
// values set (synchronizable copy first, every read failure reported, loads
// that write nothing back). Every failure ends the pass at once; what was
// moved or written before it stays, and the next run repeats the pass.
// Neither pass deletes a synchronizable copy.
namespace quorvel::LegacyKeychainAccess {

struct PassResult {
    // Some data existed on this side.
    bool found = false;
    // Keys the pass left unsettled: secrets with no copy anywhere, metadata
    // keys whose merged list is empty.
    std::set<std::string> unresolved;

    friend bool operator==(const PassResult&, const PassResult&) = default;
};

PassResult reconcileAccountData(LegacyAccountSecretReconciling& secrets, MetadataStore& metadata);

PassResult reconcileVaultData(LegacyVaultSecretReconciling& secrets, VaultMetadataStore& metadata);

// The latest `modifiedAt` of each item in the synchronizable and in the local
// copies of one kind's metadata list. Throws MetadataLoadError.
struct ModificationDates {
    std::map<platform::Uuid, platform::Date> synchronizable;
    std::map<platform::Uuid, platform::Date> local;
};
ModificationDates metadataModificationDates(VaultMetadataStore& metadata, const std::string& key,
                                            VaultItemType kind);

} // namespace quorvel::LegacyKeychainAccess
