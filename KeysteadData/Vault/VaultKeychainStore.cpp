/*
 * Keeps vault secrets in the keychain, one entry per secret, under a key made of a prefix and the
 * item's identifier. Reads, saves and deletes go through access_, which is set up with the places
 * of vaultLayout; certificates and SSH keys are built from several such secrets. Existence is
 * asked key by key, or through a listing that fetches the keys of whole places and answers from
 * sets. The store's listings share those sets through listed_ while the keychain's change stamp
 * stays the same. writeTogether and readTogether wrap runs of calls.
 */
#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quorvel {

using platform::OSStatus;
using platform::SecretBytes;
using platform::Uuid;

namespace {

// Both scopes cover the current and the legacy service, the current one first. The local scope
// names each service twice, first with the flag set and then without it, which makes four local
// places against two synchronizable ones.
KeychainItemLayout vaultLayout() {
    KeychainItemLayout layout;
    layout.synchronizableLocations = {{VaultKeychainStore::kService, false},
                                      {VaultKeychainStore::kLegacyService, false}};
    layout.localLocations = {
        {VaultKeychainStore::kService, true},
        {VaultKeychainStore::kLegacyService, true},
        {VaultKeychainStore::kService, false},
        {VaultKeychainStore::kLegacyService, false},
    };
    layout.writeService = VaultKeychainStore::kService;
    layout.usesAccessGroup = true;
    return layout;
}

// A key with its hash, worked out once for its look-up in every place.
struct HashedKey {
    // A view into the caller's string, so a HashedKey must not outlive the key it was made from.
    std::string_view text;
    std::size_t hash = 0;
};
// Being transparent, hash and equality let a set of strings be searched with a view or a HashedKey
// without building a string.
struct AccountHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
    // Must equal the hash of the same text as a view, or the look-up searches the wrong bucket. A
    // key looked up in six sets is then hashed once, not six times.
    std::size_t operator()(const HashedKey& key) const noexcept { return key.hash; }
};
struct AccountEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const HashedKey& a, std::string_view b) const noexcept { return a.text == b; }
    bool operator()(std::string_view a, const HashedKey& b) const noexcept { return a == b.text; }
};
using Accounts = std::unordered_set<std::string, AccountHash, AccountEqual>;

using PlaceKey = std::pair<StorageScope, std::size_t>;
using PlaceAccounts = std::shared_ptr<const Accounts>;
// The queries of each scope's places, without an account: the synchronizable
// places, then the local ones.
using PlaceQueries = std::array<std::vector<platform::KeychainQuery>, 2>;

} // namespace

// A list asks every password and API key, and the places barely change
// between lists: what each held is kept under the change stamp read before
// it was listed, and a listing made while the stamp still reads the same
// starts from it. A change anywhere in the keychain changes the stamp.
struct VaultKeychainStore::ListedPlaces {
    // Guards the stamp, the places and the queries, which all listings of one store share.
    std::mutex mutex;
    std::optional<platform::KeychainChangeStamp> stamp;
    std::map<PlaceKey, PlaceAccounts> places;

    // The places kept for `current`; none kept for another stamp survive.
    std::map<PlaceKey, PlaceAccounts> startFor(const std::optional<platform::KeychainChangeStamp>& current) {
        const std::lock_guard lock(mutex);
        // With no current stamp there is no telling whether the kept sets still hold, so they are
        // dropped as well and nothing is reused.
        if (!current || stamp != current) {
            places.clear();
            stamp = current;
            return {};
        }
        // A copy of the map that shares the sets. The sets are const, so this listing can go on
        // reading them after another one has cleared the map.
        return places;
    }

    // The same for every listing: the store's layout and the keychain's
    // access groups never change.
    std::shared_ptr<const PlaceQueries> queries;

    std::shared_ptr<const PlaceQueries> queriesOf(const KeychainItemAccess& access) {
        const std::lock_guard lock(mutex);
        if (!queries) {
            // Filled aside and assigned only when complete: if building throws, queries stays null
            // and the next call starts over.
            auto all = std::make_shared<PlaceQueries>();
            for (const auto scope : {StorageScope::synchronizable, StorageScope::local}) {
                auto& places = (*all)[scope == StorageScope::synchronizable ? 0 : 1];
                places = access.queries(std::string(), scope);
                for (auto& query : places) {
                    // The queries were made for an empty key. Without the account each one stands
                    // for its whole place rather than for an entry with an empty name.
                    query.account.reset();
                }
            }
            queries = std::move(all);
        }
        return queries;
    }

    void keep(const platform::KeychainChangeStamp& listedAt, const PlaceKey& place, PlaceAccounts accounts) {
        const std::lock_guard lock(mutex);
        // Another listing may have moved on to a newer stamp since this one began; its result is
        // then left out, so old keys never appear under the new stamp. If two listings bring the
        // same place, emplace keeps the first.
        if (stamp == listedAt) {
            places.emplace(place, std::move(accounts));
        }
    }
};

namespace {

// One pass over many keys: each place is listed at its first use and later keys are answered from
// its set. It keeps a reference to the store's access, so it must not outlive the store.
class KeychainSecretListing final : public VaultSecretListing {
public:
    KeychainSecretListing(const KeychainItemAccess& access,
                          std::shared_ptr<VaultKeychainStore::ListedPlaces> kept)
        : access_(access), order_(access.scopeOrder()), kept_(std::move(kept)),
          // Read before anything is listed: a change after it leaves a
          // stamp that no longer matches.
          stamp_(access.changeStamp()), listings_(kept_->startFor(stamp_)) {}

    // The first place that has the key decides. Missing is answered only after every place in the
    // key's scopes said not found; an exception becomes unavailable, so a failure is never taken
    // for a missing secret.
    SecretExistence existence(const std::string& key) noexcept override {
        try {
            const HashedKey hashed{key, AccountHash{}(key)};
            for (const auto scope : order_.scopesOf(key)) {
                const auto& locations = placesOf(scope);
                for (std::size_t index = 0; index < locations.size(); ++index) {
                    const auto* listed = listing(scope, index, locations[index]);
                    OSStatus status = platform::errSecItemNotFound;
                    if (listed != nullptr) {
                        status =
                            listed->contains(hashed) ? platform::errSecSuccess : platform::errSecItemNotFound;
                    } else {
                        // A place that could not be listed is asked for this one key instead. The
                        // query is copied because the original is shared by all listings and must
                        // stay without an account.
                        auto query = locations[index];
                        query.account = key;
                        status = access_.keychain().exists(query);
                    }
                    if (status == platform::errSecSuccess) {
                        return SecretExistence::present;
                    }
                    // The search ends here even if a later place might hold the key.
                    if (status != platform::errSecItemNotFound) {
                        return SecretExistence::unavailable;
                    }
                }
            }
            return SecretExistence::missing;
        } catch (...) {
            return SecretExistence::unavailable;
        }
    }

    // A coarser question than existence: it looks in both scopes whatever the settings prefer and
    // asks nothing per key. False means that every place was listed and none has the key; a place
    // that cannot be listed, or an exception, gives true.
    bool mayHold(const std::string& key) noexcept override {
        try {
            for (const auto scope : {StorageScope::synchronizable, StorageScope::local}) {
                const auto& locations = placesOf(scope);
                for (std::size_t index = 0; index < locations.size(); ++index) {
                    const auto* listed = listing(scope, index, locations[index]);
                    if (listed == nullptr || listed->contains(key)) {
                        return true;
                    }
                }
            }
            return false;
        } catch (...) {
            return true;
        }
    }

private:
    // The queries of a scope's places, without an account.
    const std::vector<platform::KeychainQuery>& placesOf(StorageScope scope) {
        // Kept after the first call, so that later keys need not take the shared lock.
        if (!queries_) {
            queries_ = kept_->queriesOf(access_);
        }
        return (*queries_)[scope == StorageScope::synchronizable ? 0 : 1];
    }

    // The keys one place holds; null when it cannot be listed.
    const Accounts* listing(StorageScope scope, std::size_t index, const platform::KeychainQuery& query) {
        const PlaceKey place{scope, index};
        // The entry starts out null and stays so if listing fails or throws. The failed place is
        // therefore not listed again in this pass, and callers see null from then on.
        auto [found, inserted] = listings_.try_emplace(place);
        if (inserted) {
            std::vector<std::string> accounts;
            if (access_.keychain().accounts(query, accounts) == platform::errSecSuccess) {
                found->second = std::make_shared<const Accounts>(std::make_move_iterator(accounts.begin()),
                                                                 std::make_move_iterator(accounts.end()));
                // Only successful listings made under a known stamp are shared; a failed place is
                // tried afresh by the next listing.
                if (stamp_) {
                    kept_->keep(*stamp_, place, found->second);
                }
            }
        }
        return found->second.get();
    }

    // Members are initialised in the order declared here: listings_ is filled from kept_ and
    // stamp_, so it must come after both.
    const KeychainItemAccess& access_;
    KeychainScopeOrder order_;
    std::shared_ptr<VaultKeychainStore::ListedPlaces> kept_;
    std::optional<platform::KeychainChangeStamp> stamp_;
    // Null for a place that could not be listed.
    std::map<PlaceKey, PlaceAccounts> listings_;
    std::shared_ptr<const PlaceQueries> queries_;
};

} // namespace

std::unique_ptr<VaultSecretListing> VaultKeychainStore::listSecrets() {
    return std::make_unique<KeychainSecretListing>(access_, listed_);
}

std::optional<platform::KeychainChangeStamp> VaultKeychainStore::changeStamp() noexcept {
    return access_.changeStamp();
}

void VaultKeychainStore::writeTogether(const std::function<void()>& work) {
    // Each saved key is marked resolved once the writes are durable, in one
    // change of the set instead of a read of it per item.
    LegacyICloudSyncReconciler::ResolvedTogether resolved(access_.reconciler());
    // If the work throws or the status is a failure, apply() below is not reached and the saved
    // keys are not marked resolved. errSecUnimplemented is let through like success.
    const auto status = access_.keychain().writeTogether(work);
    if (status != platform::errSecSuccess && status != platform::errSecUnimplemented) {
        throw KeychainError::unknown(status);
    }
    resolved.apply();
}

namespace {

// The order of places a secret is read from, asked of the settings once
// for a run of reads on this thread instead of at every read.
struct HeldScopeOrder {
    // Tells whose order is held, so that another store read within the same run does not use it.
    const VaultKeychainStore* store = nullptr;
    // Points to a local of the running readTogether and is valid only until that call ends.
    const KeychainScopeOrder* order = nullptr;
};
thread_local HeldScopeOrder tHeldScopeOrder;

} // namespace

// Settings changed during the run take effect for this thread's reads only after it, since
// readSecret uses the held order.
void VaultKeychainStore::readTogether(const std::function<void()>& work) {
    // A nested call for the same store joins the run already open and keeps its order.
    if (tHeldScopeOrder.store == this) {
        work();
        return;
    }
    const auto order = access_.scopeOrder();
    // What was held before may belong to another store whose run encloses this one, so it is put
    // back afterwards instead of being cleared.
    const auto before = std::exchange(tHeldScopeOrder, HeldScopeOrder{this, &order});
    try {
        access_.keychain().readTogether(work);
    } catch (...) {
        // Without this, the thread would keep a pointer to an order that is destroyed as the
        // exception leaves.
        tHeldScopeOrder = before;
        throw;
    }
    tHeldScopeOrder = before;
}

// The 36 characters are the identifier's 32 hexadecimal digits and 4 hyphens, so a prefix of 10
// characters gives a key of 46. Keys are compared exactly, so the upper case is part of the key.
std::string VaultKeychainStore::secretKey(std::string_view prefix, const Uuid& id) {
    // One allocation: a full reload makes a key for every item.
    std::string key(prefix.size() + 36, '\0');
    std::ranges::copy(prefix, key.begin());
    id.writeUppercase(std::span<char, 36>(key.data() + prefix.size(), 36));
    return key;
}

// The shared places are created with the store and handed to each listing, which is how one
// listing profits from the one before.
VaultKeychainStore::VaultKeychainStore(platform::Keychain& keychain,
                                       const LegacyICloudSyncReconciler& reconciler)
    : access_(keychain, reconciler, vaultLayout()), listed_(std::make_shared<ListedPlaces>()) {}

SecretBytes VaultKeychainStore::readSecret(const std::string& key) {
    // Inside readTogether on this thread the held order is used; any other read lets access_ find
    // the order itself.
    if (tHeldScopeOrder.store == this) {
        return access_.readPreferred(key, *tHeldScopeOrder.order);
    }
    return access_.readPreferred(key);
}

void VaultKeychainStore::saveSecret(std::span<const std::uint8_t> data, const std::string& key) {
    access_.save(data, key);
}

void VaultKeychainStore::deleteSecret(const std::string& key) {
    access_.remove(key);
}

// Unlike secretExistence, this looks on after a failure: an error in the first place and a hit in
// the second give true here but unavailable there. It throws only when no place has the key and at
// least one failure counted.
bool VaultKeychainStore::secretExists(const std::string& key) {
    std::optional<OSStatus> firstFailure;
    for (const auto scope : access_.scopeOrder(key)) {
        const auto queries = access_.queries(key, scope);
        for (const auto& query : queries) {
            const OSStatus status = access_.keychain().exists(query);
            if (status == platform::errSecSuccess) {
                return true;
            }
            // A fallback status is passed over only when the scope has more than one query; from a
            // scope's sole query it counts as a failure.
            if (status == platform::errSecItemNotFound ||
                (KeychainItemAccess::isFallbackStatus(status) && queries.size() > 1)) {
                continue;
            }
            // The earliest failure is the one reported; later ones do not replace it.
            if (!firstFailure) {
                firstFailure = status;
            }
        }
    }
    if (firstFailure) {
        throw KeychainError::unknown(*firstFailure);
    }
    return false;
}

// Never throws, so it can be asked for many items without one failure ending the run. The first
// status other than success or not found settles the answer as unavailable.
SecretExistence VaultKeychainStore::secretExistence(const std::string& key) noexcept {
    try {
        for (const auto scope : access_.scopeOrder(key)) {
            for (const auto& query : access_.queries(key, scope)) {
                const OSStatus status = access_.keychain().exists(query);
                if (status == platform::errSecSuccess) {
                    return SecretExistence::present;
                }
                if (status != platform::errSecItemNotFound) {
                    return SecretExistence::unavailable;
                }
            }
        }
        return SecretExistence::missing;
    } catch (...) {
        return SecretExistence::unavailable;
    }
}

// No private key means leave the stored one alone, not remove it; deleteCertificatePrivateKey does
// the removing.
void VaultKeychainStore::saveCertificate(Bytes certificate, std::optional<Bytes> privateKey, const Uuid& id) {
    saveSecret(certificate, secretKey(kCertificatePrefix, id));
    if (privateKey) {
        saveSecret(*privateKey, secretKey(kCertificatePrivateKeyPrefix, id));
    }
}

// Only the private key may be absent. A failure to read the certificate itself passes to the
// caller, as does any exception other than KeychainError from the second read.
CertificateSecrets VaultKeychainStore::readCertificate(const Uuid& id) {
    CertificateSecrets secrets{readSecret(secretKey(kCertificatePrefix, id)), std::nullopt};
    try {
        secrets.privateKey = readSecret(secretKey(kCertificatePrivateKeyPrefix, id));
    } catch (const KeychainError&) {
        // The private key is optional: a certificate whose key cannot be read
        // is still shown, without it. Saving it back without a key keeps the
        // stored key, so nothing is lost.
    }
    return secrets;
}

// A KeychainError is dropped, so returning does not tell the caller that a key was there or that
// it is gone.
void VaultKeychainStore::deleteCertificatePrivateKey(const Uuid& id) {
    try {
        deleteSecret(secretKey(kCertificatePrivateKeyPrefix, id));
    } catch (const KeychainError&) {
    }
}

// The halves are saved one after the other. If the second save of a new pair throws, the pair
// still counts as absent, since sshKeyPairExists asks for both.
void VaultKeychainStore::saveSSHKeyPair(Bytes publicKey, Bytes privateKey, const Uuid& id) {
    saveSecret(publicKey, secretKey(kSSHPublicKeyPrefix, id));
    saveSecret(privateKey, secretKey(kSSHPrivateKeyPrefix, id));
}

SSHKeyPairSecrets VaultKeychainStore::readSSHKeyPair(const Uuid& id) {
    // Both halves are required: a failure of either read reaches the caller, unlike the private
    // key in readCertificate.
    auto publicKey = readSecret(secretKey(kSSHPublicKeyPrefix, id));
    return {std::move(publicKey), readSecret(secretKey(kSSHPrivateKeyPrefix, id))};
}

// When the public key is missing the private one is not asked for, so a failure there cannot
// surface.
bool VaultKeychainStore::sshKeyPairExists(const Uuid& id) {
    return secretExists(secretKey(kSSHPublicKeyPrefix, id)) &&
           secretExists(secretKey(kSSHPrivateKeyPrefix, id));
}

SecretExistence VaultKeychainStore::sshKeyExistence(const Uuid& id) {
    const auto publicKey = secretExistence(secretKey(kSSHPublicKeyPrefix, id));
    const auto privateKey = secretExistence(secretKey(kSSHPrivateKeyPrefix, id));
    // Unavailable outranks missing: a missing public key with an unreadable private key gives
    // unavailable. Missing is thus said only when both look-ups gave a clear answer.
    if (publicKey == SecretExistence::unavailable || privateKey == SecretExistence::unavailable) {
        return SecretExistence::unavailable;
    }
    if (publicKey == SecretExistence::missing || privateKey == SecretExistence::missing) {
        return SecretExistence::missing;
    }
    return SecretExistence::present;
}

void VaultKeychainStore::saveSSHPassphrase(Bytes passphrase, const Uuid& id) {
    saveSecret(passphrase, secretKey(kSSHPassphrasePrefix, id));
}

SecretBytes VaultKeychainStore::readSSHPassphrase(const Uuid& id) {
    return readSecret(secretKey(kSSHPassphrasePrefix, id));
}

// Required parts go first and their failures pass to the caller, which leaves the remaining parts
// untouched. Optional parts are then tried one by one, and a KeychainError from one does not stop
// the next.
void VaultKeychainStore::deleteSecrets(VaultItemType type, const Uuid& id) {
    const auto& parts = vaultItemKind(type).secretParts;
    for (const auto& part : parts) {
        if (part.isRequired) {
            deleteSecret(secretKey(part.prefix, id));
        }
    }
    for (const auto& part : parts) {
        if (!part.isRequired) {
            try {
                deleteSecret(secretKey(part.prefix, id));
            } catch (const KeychainError&) {
            }
        }
    }
}

bool VaultKeychainStore::reconcileLegacySecret(const std::string& key, bool required) {
    return access_.reconcileLegacySecret(key, required);
}

// Returns the keys of the required parts that could not be reconciled, in the order of the kind's
// parts; an empty list means all of them were.
std::vector<std::string> VaultKeychainStore::reconcileSecrets(VaultItemType type, const Uuid& id) {
    const auto& parts = vaultItemKind(type).secretParts;
    std::vector<std::string> unresolved;
    for (const auto& part : parts) {
        if (part.isRequired) {
            auto key = secretKey(part.prefix, id);
            if (!reconcileLegacySecret(key, true)) {
                unresolved.push_back(std::move(key));
            }
        }
    }
    // Optional parts are reconciled too, but their results are not reported: an item is not held
    // unresolved because of them.
    for (const auto& part : parts) {
        if (!part.isRequired) {
            reconcileLegacySecret(secretKey(part.prefix, id), false);
        }
    }
    return unresolved;
}

} // namespace quorvel
