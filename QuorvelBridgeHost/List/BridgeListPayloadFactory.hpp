#pragma once

#include "KeysteadBridge/Autofill/ChromeAutofillMatcher.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include <functional>
#include <vector>

namespace quorvel {

// Builds the secret-free list payloads from the vault and the account
// metadata. Every builder keeps the order of its source lists. The only
// keychain access is the existence test behind `hasSecret`.
namespace BridgeListPayloadFactory {

// Whether the keychain holds an item's secret; may throw when it cannot
// tell.
using SecretExistenceTest = std::function<bool(const platform::Uuid& id)>;

struct SecretExistenceTests {
    SecretExistenceTest password;
    SecretExistenceTest apiKey;

    // The vault keychain store's answers, for one list: the keychain is
    // listed on the first test and the listing kept as long as the tests,
    // so a change after it is seen only by the next list's tests.
    static SecretExistenceTests of(VaultKeychainStoring& secrets);
};

// `accounts` as they are and every item of the repository, with `hasSecret`
// from one existence test per password and API key (absent where the test
// fails). On the repository's thread.
BridgeListPayload makeListPayload(std::vector<BridgeAccount> accounts,
                                  const VaultRepositoryProviding& repository,
                                  const SecretExistenceTests& secrets);

// The repository's items without accounts and without `hasSecret`. On the
// repository's thread.
BridgeListPayload makeVaultMetadataPayload(const VaultRepositoryProviding& repository);

// The same, read straight from the metadata store; its first failure is
// passed on and nothing partial is returned.
BridgeListPayload loadAllVaultMetadata(VaultMetadataStoring& store);

// Whether a request's workspace metadata must come from the metadata store
// even when the repository has loaded: agent preflights and the workspace
// commands that act on what they find.
bool needsStoredVaultMetadata(const BridgeRequest& request);

// The passwords autofill matches against: the metadata store's, then those
// of the command-line snapshot it lacks. A missing, unreadable or
// undecodable snapshot counts as none; the metadata store's failure is
// passed on.
std::vector<ChromeAutofillPasswordMetadata>
loadAutofillPasswords(VaultMetadataStoring& store, const VaultCLIMetadataSnapshotStore& snapshots);

// The account summaries in stored order; the store's failure is passed on.
std::vector<BridgeAccount> loadAccounts(MetadataStore& store);

} // namespace BridgeListPayloadFactory

} // namespace quorvel
