/*
 * Carries the legacy items of the account side and the vault side over to local ones, one pass for
 * each. A pass loads its tombstones and lists first, then has the secret store settle the secrets
 * of each record, collects the keys that stayed open, and last writes tombstones and lists back.
 * Nothing is kept between calls and no failure is caught for good, so a pass either returns a full
 * result or throws, and a repeated one starts again from the loads.
 */
#include "KeysteadData/Legacy/LegacyKeychainAccess.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <vector>

namespace quorvel::LegacyKeychainAccess {

namespace {

using platform::Date;
using platform::Uuid;

// Splits the copies of one list by scope and keeps the latest date for each id in each. A failed
// read is rethrown as MetadataLoadError, which has to be built inside the handler, while the
// original exception is still current.
template <class Record>
ModificationDates modificationDatesOf(VaultMetadataStore& metadata, const std::string& key) {
    std::vector<KeychainDataCandidate> candidates;
    try {
        candidates = metadata.readKeychainCandidates(key);
    } catch (...) {
        throw MetadataLoadError::fromCurrentException();
    }
    ModificationDates dates;
    for (const auto& candidate : candidates) {
        // A candidate without data adds no dates and is not an error.
        if (!candidate.data) {
            continue;
        }
        auto& map = candidate.synchronizable ? dates.synchronizable : dates.local;
        for (const auto& record : VaultMetadataStore::decodeList<Record>(*candidate.data)) {
            // An id can turn up more than once in a scope. With dates 10 and then 20 the second
            // insert fails and 20 replaces 10; with 20 and then 10 the 20 stays.
            const auto [found, inserted] = map.try_emplace(record.id(), record.common.modifiedAt);
            if (!inserted && found->second < record.common.modifiedAt) {
                found->second = record.common.modifiedAt;
            }
        }
    }
    return dates;
}

// Moves the one secret of each item behind `prefix`.
template <class Record>
void moveSingleSecrets(LegacyVaultSecretReconciling& secrets, const std::vector<Record>& records,
                       std::string_view prefix, std::set<std::string>& unresolved) {
    for (const auto& record : records) {
        const auto key = VaultKeychainStore::secretKey(prefix, record.id());
        // False means the secret could not be settled. That does not stop the loop: the key is
        // noted and the next record follows, whereas an exception ends the whole pass.
        if (!secrets.reconcileLegacySecret(key, true)) {
            unresolved.insert(key);
        }
    }
}

// For kinds where one item can own several secrets: `move` takes the item's id and returns the
// keys it left open, so an item adds no key, one or several to the set.
template <class Record, class Move>
void moveEach(const std::vector<Record>& records, std::set<std::string>& unresolved, Move move) {
    for (const auto& record : records) {
        for (auto& key : move(record.id())) {
            unresolved.insert(std::move(key));
        }
    }
}

// An empty list is not written, so an existing item is not replaced by an empty one. The vault
// pass reports the key of such a list as unresolved instead.
template <class Element>
void writeList(VaultMetadataStore& metadata, const std::vector<Element>& elements, const char* key) {
    if (!elements.empty()) {
        metadata.writeKeychainValue(platform::crypto::bytesOf(VaultMetadataStore::encodeList(elements)), key);
    }
}

// `record` is a callable because the store's tombstone methods differ in name and list type. It is
// not called for an empty list.
template <class Tombstone, class Record>
void recordIfAny(const std::vector<Tombstone>& tombstones, Record record) {
    if (!tombstones.empty()) {
        record(tombstones);
    }
}

} // namespace

// All three loads come before the first secret is touched, so a list that fails to load ends the
// pass with no secret moved.
PassResult reconcileAccountData(LegacyAccountSecretReconciling& secrets, MetadataStore& metadata) {
    const auto tombstones = metadata.loadDeletionTombstones();
    const auto records = metadata.loadAccountMetadata();
    const auto folders = metadata.loadFolders();

    PassResult result;
    for (const auto& record : records) {
        // Account secrets are stored under the bare uppercase id, without the prefix that vault
        // secrets carry.
        auto key = record.id().uppercaseString();
        if (!secrets.reconcileLegacySecret(key, true)) {
            result.unresolved.insert(std::move(key));
        }
    }
    // An empty result does not settle the list, so its key joins the unresolved ones and stays
    // apart from lists that were written back.
    if (records.empty()) {
        result.unresolved.insert(MetadataStore::kMetadataKey);
    }
    if (folders.empty()) {
        result.unresolved.insert(MetadataStore::kFoldersKey);
    }

    // Deletions go in before the lists. If a later save throws, the tombstones are already stored,
    // and the lists are not written back without them.
    if (!tombstones.empty()) {
        metadata.recordDeletionTombstones(tombstones);
    }
    if (!records.empty()) {
        metadata.saveAccountMetadata(records);
    }
    if (!folders.empty()) {
        metadata.saveFolders(folders);
    }
    // Tombstones count as data too. One tombstone with no records and no folders gives `found`
    // true, while both metadata keys are still in `unresolved`.
    result.found = !tombstones.empty() || !records.empty() || !folders.empty();
    return result;
}

// Turns the run-time kind into a template argument to pick the record type. `key` and `kind` must
// belong together: the key selects the bytes and the kind decides how they are decoded.
ModificationDates metadataModificationDates(VaultMetadataStore& metadata, const std::string& key,
                                            VaultItemType kind) {
    return withVaultItemType(kind, [&]<VaultItemType Type>() {
        return modificationDatesOf<VaultMetadataOf<Type>>(metadata, key);
    });
}

// Follows the same order as the account pass, with five item kinds in place of one: load, move
// secrets, note empty lists, write back.
PassResult reconcileVaultData(LegacyVaultSecretReconciling& secrets, VaultMetadataStore& metadata) {
    using Store = VaultMetadataStore;

    // Everything is read before anything moves, so a copy that cannot be
    // read or decoded stops the pass with nothing changed.
    const auto passwordTombstones = metadata.loadPasswordTombstones();
    const auto apiKeyTombstones = metadata.loadAPIKeyTombstones();
    const auto certificateTombstones = metadata.loadCertificateTombstones();
    const auto noteTombstones = metadata.loadNoteTombstones();
    const auto sshKeyTombstones = metadata.loadSSHKeyTombstones();

    // The movers settle each secret by its own keychain copies' dates; the
    // lists' dates are read only so that an undecodable copy of either scope
    // ends the pass here.
    for (const auto& kind : vaultItemKinds) {
        metadataModificationDates(metadata, std::string(kind.metadataKey), kind.type);
    }

    const auto passwords = metadata.loadPasswords();
    const auto apiKeys = metadata.loadAPIKeys();
    const auto certificates = metadata.loadCertificates();
    const auto notes = metadata.loadNotes();
    const auto sshKeys = metadata.loadSSHKeys();
    const auto folderStates = metadata.loadFolderStates();
    const auto folders = metadata.loadFolders();

    PassResult result;
    moveSingleSecrets(secrets, passwords, VaultKeychainStore::kPasswordPrefix, result.unresolved);
    moveSingleSecrets(secrets, apiKeys, VaultKeychainStore::kAPIKeyPrefix, result.unresolved);
    // Certificates and SSH keys are handed over by id, not by key, because the secret store knows
    // which keys belong to such an item.
    moveEach(certificates, result.unresolved,
             [&](const Uuid& id) { return secrets.reconcileCertificateSecrets(id); });
    moveSingleSecrets(secrets, notes, VaultKeychainStore::kNotePrefix, result.unresolved);
    moveEach(sshKeys, result.unresolved, [&](const Uuid& id) { return secrets.reconcileSSHKeySecrets(id); });

    // Pairs each list with its key, so that a new kind needs a row here as well as a load, a move
    // and a write. On a side with no data all six keys end up unresolved.
    const std::pair<bool, const char*> emptyLists[] = {
        {passwords.empty(), Store::kPasswordsKey},       {apiKeys.empty(), Store::kAPIKeysKey},
        {certificates.empty(), Store::kCertificatesKey}, {notes.empty(), Store::kNotesKey},
        {sshKeys.empty(), Store::kSSHKeysKey},           {folders.empty(), Store::kFoldersKey},
    };
    for (const auto& [empty, key] : emptyLists) {
        if (empty) {
            result.unresolved.insert(key);
        }
    }

    // From here on the pass writes metadata. The secrets have been handled by now, so a failure
    // while moving one leaves every list as it was, and tombstones again precede the lists they
    // apply to.
    recordIfAny(passwordTombstones, [&](const auto& list) { metadata.recordPasswordTombstones(list); });
    recordIfAny(apiKeyTombstones, [&](const auto& list) { metadata.saveAPIKeyTombstones(list); });
    recordIfAny(certificateTombstones, [&](const auto& list) { metadata.saveCertificateTombstones(list); });
    recordIfAny(noteTombstones, [&](const auto& list) { metadata.saveNoteTombstones(list); });
    recordIfAny(sshKeyTombstones, [&](const auto& list) { metadata.saveSSHKeyTombstones(list); });
    writeList(metadata, passwords, Store::kPasswordsKey);
    writeList(metadata, apiKeys, Store::kAPIKeysKey);
    writeList(metadata, certificates, Store::kCertificatesKey);
    writeList(metadata, notes, Store::kNotesKey);
    writeList(metadata, sshKeys, Store::kSSHKeysKey);
    if (!folderStates.empty()) {
        metadata.saveFolderStates(folderStates);
    }
    if (!folders.empty()) {
        metadata.saveFolders(folders);
    }

    // Independent of `unresolved`: a single tombstone or record of any kind makes the side count
    // as found, even if other lists were empty or some secrets stayed open.
    const bool anyList = !passwordTombstones.empty() || !apiKeyTombstones.empty() ||
                         !certificateTombstones.empty() || !noteTombstones.empty() ||
                         !sshKeyTombstones.empty() || !passwords.empty() || !apiKeys.empty() ||
                         !certificates.empty() || !notes.empty() || !sshKeys.empty();
    result.found = anyList || !folders.empty();
    return result;
}

} // namespace quorvel::LegacyKeychainAccess
