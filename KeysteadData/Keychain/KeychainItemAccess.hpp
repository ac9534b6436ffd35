#pragma once

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// Which kind of copy of an item: the legacy iCloud-synchronizable one or the
// local one (data-protection keychain, else the file-based keychain).
enum class StorageScope { synchronizable, local };

// The bytes of one copy of a keychain item with its modification date.
struct KeychainSecretRecord {
    platform::SecretBytes data;
    std::optional<platform::Date> modifiedAt;

    friend bool operator==(const KeychainSecretRecord&, const KeychainSecretRecord&) = default;
};

// One storage scope's copy of a keychain blob, as a candidate read reports
// it. Writes only ever go to the local copy.
struct KeychainDataCandidate {
    bool synchronizable = false;
    std::optional<platform::SecretBytes> data; // none: no copy, or no answer
    bool isAvailable = true;                   // false: the scope answered a fallback status
    bool isWriteTarget = false;

    friend bool operator==(const KeychainDataCandidate&, const KeychainDataCandidate&) = default;
};

// Some scope holds a copy.
bool anyHasData(const std::vector<KeychainDataCandidate>& candidates);
// The local copy can be read and holds nothing yet.
bool localCopyMissing(const std::vector<KeychainDataCandidate>& candidates);

// One place a copy may be, within a scope.
struct KeychainLocation {
    std::string service;
    bool dataProtection = false; // only meaningful in the local scope
};

// A secret to save under `key`, one of a run of saves.
struct KeychainSecretSave {
    std::string key;
    std::span<const std::uint8_t> data;
};

// Where a store's items live: the locations of each scope in the order they
// are asked, the service that writes go to, and whether queries name the
// process's preferred access group.
struct KeychainItemLayout {
    enum class FailFastReads {
        // the first failing location ends the read
        stopAtFirstFailure,
        // a failing location is remembered and later locations still answer
        askEveryLocation,
    };

    std::vector<KeychainLocation> synchronizableLocations;
    std::vector<KeychainLocation> localLocations;
    std::string writeService;
    bool usesAccessGroup = false;
    FailFastReads failFastReads = FailFastReads::stopAtFirstFailure;
};

// A copy found in one scope, with the service it was found under.
struct KeychainCopy {
    KeychainSecretRecord record;
    std::string service;
};

// The version of each scope's copy of a key, in the order reads ask the
// scopes; none where the scope holds no copy. Equal versions mean equal
// copies, so what was decoded from them may be used again.
using KeychainCopyVersions =
    std::vector<std::pair<StorageScope, std::optional<platform::KeychainItemVersion>>>;

// Whether the local copy is the only copy: then a list just written there is
// what a read merging every copy would give.
bool isOnlyLocalCopy(const KeychainCopyVersions& versions);

// The scope order of every key, from one reading of the reconciliation
// state: for passes over many keys.
struct KeychainScopeOrder {
    // The scopes of one key, in order, held in place.
    struct Scopes {
        std::array<StorageScope, 2> scopes{};
        std::size_t count = 0;
        const StorageScope* begin() const noexcept { return scopes.data(); }
        const StorageScope* end() const noexcept { return scopes.data() + count; }
    };

    bool needsReconciliation = false;
    bool isReconciled = false;
    std::set<std::string> unresolvedKeys;

    std::vector<StorageScope> operator()(const std::string& key) const;
    // The same order, for a look-up per key that keeps no list of it.
    Scopes scopesOf(const std::string& key) const;
};

// The keychain rules every store shares: scope order from the reconciliation
// state, reading a scope location by location, the fallback status, the
// candidate read, add-or-update, delete of every copy and the settling of a
// legacy copy. Stores differ only in their layout. No state of its own: the
// keychain and the reconciliation state are asked at every call.
class KeychainItemAccess {
public:
    KeychainItemAccess(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler,
                       KeychainItemLayout layout);

    // The only status after which a read or write moves on to the next
    // location: the data-protection keychain is not usable by this process.
    static bool isFallbackStatus(platform::OSStatus status) noexcept;

    std::vector<StorageScope> scopeOrder(const std::string& key) const;
    KeychainScopeOrder scopeOrder() const;
    std::vector<platform::KeychainQuery> queries(const std::string& key, StorageScope scope) const;
    std::optional<std::string> accessGroup() const;

    // The copy of one scope; none when no location holds one. Throws
    // KeychainError::unknown for a status the rules do not absorb.
    std::optional<KeychainCopy> readScope(const std::string& key, StorageScope scope, bool failFast) const;
    // The bytes to use, choosing between copies; itemNotFound when none.
    platform::SecretBytes readPreferred(const std::string& key) const;
    // The same, by an order read once for a run of reads (scopeOrder()).
    platform::SecretBytes readPreferred(const std::string& key, const KeychainScopeOrder& order) const;
    std::vector<KeychainDataCandidate> readCandidates(const std::string& key) const;
    // The versions of the copies readCandidates would read, without their
    // data; none when any location answers other than found or not found.
    std::optional<KeychainCopyVersions> readVersions(const std::string& key) const noexcept;
    // As platform::Keychain::changeStamp of the layout's services; none when
    // the keychain cannot tell.
    std::optional<platform::KeychainChangeStamp> changeStamp() const noexcept;

    // `change`, when given, is handed to an update of the item as
    // platform::Keychain::update takes it.
    platform::OSStatus upsert(std::span<const std::uint8_t> data, const std::string& key, bool dataProtection,
                              const platform::KeychainDataChange* change = nullptr) const;
    // Writes the local copy; marks the key resolved on success.
    void save(std::span<const std::uint8_t> data, const std::string& key,
              const platform::KeychainDataChange* change = nullptr) const;
    // save() of each, in order: the local copies of a run of new keys are
    // added together. The first failure throws as its save() would, with
    // `saved` the number of saves made before it.
    void saveInOrder(std::span<const KeychainSecretSave> saves, std::size_t& saved) const;
    // Deletes every copy in every location; marks the key resolved.
    void remove(const std::string& key) const;
    // Settles the synchronizable copy against the local one; false when a
    // required item has no copy at all.
    bool reconcileLegacySecret(const std::string& key, bool required) const;

    platform::Keychain& keychain() const noexcept { return keychain_; }
    const LegacyICloudSyncReconciler& reconciler() const noexcept { return reconciler_; }

private:
    platform::KeychainQuery writeQuery(const std::string& key, bool dataProtection) const;
    platform::KeychainQuery writeQuery(const std::string& key, bool dataProtection,
                                       const std::optional<std::string>& group) const;
    // The rest of upsert after its add answered `added`.
    platform::OSStatus upsertAfterAdd(const platform::KeychainQuery& query,
                                      std::span<const std::uint8_t> data, const std::string& key,
                                      const platform::KeychainDataChange* change,
                                      platform::OSStatus added) const;
    // upsert to the data-protection keychain, then the file-based one after
    // a fallback status.
    platform::OSStatus writeLocal(std::span<const std::uint8_t> data, const std::string& key,
                                  const platform::KeychainDataChange* change) const;

    platform::Keychain& keychain_;
    const LegacyICloudSyncReconciler& reconciler_;
    KeychainItemLayout layout_;
    // The services changeStamp asks about, from the layout.
    std::vector<std::string> stampedServices_;
};

} // namespace quorvel
