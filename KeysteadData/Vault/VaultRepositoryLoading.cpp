// The vault repository's full reload, light refresh and wholesale save.

#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

namespace {

// The calendar day of `date` in the user's time zone, comparable as a pair.
std::pair<int, int> localDay(Date date) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return {parts.tm_year, parts.tm_yday};
}

// An auto-destroy item lives through the whole day it expires on and goes
// on the first day after.
template <class Record>
bool isExpired(const Record& record, Date now) {
    return record.autoDestroyOnExpiry && record.expiresAt && localDay(now) > localDay(*record.expiresAt);
}

// Whether any record expired, most often none: the walk over a long list asks
// for the records a few ahead, so that their cache misses overlap.
template <class Record>
bool anyExpired(const std::vector<Record>& records, Date now) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (index + kAhead < records.size()) {
            __builtin_prefetch(&records[index + kAhead].autoDestroyOnExpiry);
        }
        if (isExpired(records[index], now)) {
            return true;
        }
    }
    return false;
}

template <class Record>
std::vector<Uuid> expiredIDs(const std::vector<Record>& records, Date now) {
    std::vector<Uuid> ids;
    for (const auto& record : records) {
        if (isExpired(record, now)) {
            ids.push_back(record.id());
        }
    }
    return ids;
}

template <class Record>
std::vector<Record> withoutExpired(std::vector<Record> records, Date now) {
    std::erase_if(records, [&](const Record& record) { return isExpired(record, now); });
    return records;
}

// One kind's share of a full reload.
template <VaultItemType Type>
struct KindReload {
    using Record = typename Kind<Type>::Record;

    // Shared with the store: read here, copied only onto the list held.
    std::shared_ptr<const std::vector<Record>> loaded;
    std::vector<typename Kind<Type>::Tombstone> tombstones;
    // Without the expired items (only passwords and API keys expire); made
    // only when some expired, else `loaded` stands for it.
    std::vector<Record> withoutExpired;
    std::vector<Uuid> expired;
    // Per record of `remaining()`, whether its secret is gone.
    std::vector<bool> missing;
    std::size_t dropped = 0;
    bool changed = false;
    // Of the stored list, taken before it was read.
    VaultListStamp stamp;

    const std::vector<Record>& remaining() const noexcept {
        return expired.empty() ? *loaded : withoutExpired;
    }
    // Makes `held` the remaining records, or those whose secret is there
    // when `changed`: copied over the records held, most of whose texts'
    // storage serves again, rather than made anew.
    void hold(std::vector<Record>& held) {
        if (changed) {
            held = pruned();
        } else if (!expired.empty()) {
            held = std::move(withoutExpired);
        } else {
            held = *loaded;
        }
    }
    // The remaining records whose secret is there.
    std::vector<Record> pruned() const {
        const auto& from = remaining();
        std::vector<Record> kept;
        kept.reserve(from.size() - dropped);
        for (std::size_t index = 0; index < from.size(); ++index) {
            if (!missing[index]) {
                kept.push_back(from[index]);
            }
        }
        return kept;
    }
};

using ReloadState = std::tuple<KindReload<VaultItemType::password>, KindReload<VaultItemType::apiKey>,
                               KindReload<VaultItemType::certificate>, KindReload<VaultItemType::secureNote>,
                               KindReload<VaultItemType::sshKey>>;

template <VaultItemType Type>
constexpr bool canExpire = Type == VaultItemType::password || Type == VaultItemType::apiKey;

// Deleted items' secrets still in the keychain, deleted again; whether any
// delete was tried.
bool deleteTombstonedSecrets(const ReloadState& state, VaultSecretListing& secrets,
                             VaultKeychainStoring& keychain) {
    bool deletionsTried = false;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        const auto& kind = std::get<KindReload<Type>>(state);
        if (kind.tombstones.empty()) {
            return;
        }
        // The dates of the tombstoned items only: the tombstones are most
        // often far fewer than the items.
        std::unordered_map<Uuid, Date> modified;
        {
            std::unordered_set<Uuid> tombstoned;
            for (const auto& tombstone : kind.tombstones) {
                tombstoned.insert(tombstone.id);
            }
            for (const auto& record : *kind.loaded) {
                if (tombstoned.contains(record.id())) {
                    modified.try_emplace(record.id(), record.common.modifiedAt);
                }
            }
        }
        for (const auto& tombstone : kind.tombstones) {
            const auto found = modified.find(tombstone.id);
            if (found != modified.end() && found->second > tombstone.deletedAt) {
                continue; // re-added after its deletion
            }
            if (!Kind<Type>::mayHoldSecrets(secrets, tombstone.id)) {
                continue;
            }
            deletionsTried = true;
            try {
                Kind<Type>::deleteSecrets(keychain, tombstone.id);
            } catch (...) {
                // Tried again on the next reload.
            }
        }
    });
    return deletionsTried;
}

// Marks each remaining record whose secret is missing; whether most of any
// kind seems gone.
bool markMissingSecrets(ReloadState& state, VaultSecretListing& secrets,
                        const std::set<std::string>& unresolved) {
    bool anySuspect = false;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& kind = std::get<KindReload<Type>>(state);
        const auto& remaining = kind.remaining();
        kind.missing.reserve(remaining.size());
        for (const auto& record : remaining) {
            const bool missing =
                Kind<Type>::existence(secrets, record.id(), unresolved) == SecretExistence::missing;
            kind.missing.push_back(missing);
            kind.dropped += missing ? 1 : 0;
        }
        if (2 * kind.dropped > remaining.size()) {
            anySuspect = true;
        }
    });
    return anySuspect;
}

} // namespace

void VaultRepository::reload(Date now) {
    requireMainThread();
    ++revision_;
    settledReload_.reset();
    bool deferred = false;
    if (legacyReconciliation_ != nullptr) {
        legacyReconciliation_->reconcileIfNeeded();
        deferred = legacyReconciliation_->needsReconciliation();
    }
    // Taken before the lists are read: a change another process makes while
    // they are read then shows at the next check.
    const auto stamps = deferred ? std::nullopt : changeStamps();

    ReloadState state;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& kind = std::get<KindReload<Type>>(state);
        kind.stamp = metadataStore_.listStamp(Type);
        kind.loaded = Kind<Type>::loadShared(metadataStore_);
        kind.tombstones = Kind<Type>::loadTombstones(metadataStore_);
    });
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& kind = std::get<KindReload<Type>>(state);
        if constexpr (canExpire<Type>) {
            if (anyExpired(*kind.loaded, now)) {
                kind.expired = expiredIDs(*kind.loaded, now);
                kind.withoutExpired = withoutExpired(*kind.loaded, now);
            }
        }
    });

    // While the legacy move is due, a missing secret may only not have moved
    // yet: show what is stored, hide what expired, and touch nothing.
    if (deferred) {
        vaultkinds::forEachKind(
            [&]<VaultItemType Type>() { std::get<KindReload<Type>>(state).hold(listOf<Type>()); });
        folders_ = metadataStore_.loadFolders();
        hasLoadedVaultState_ = true;
        return;
    }

    // Deleted items' secrets, again on every reload: a delete that failed
    // half-way or a copy another process wrote back is cleaned up later.
    // The keychain is listed once, so that only secrets still there cost a
    // delete, and a missing secret costs no probe of its own.
    const auto secrets = keychain_.listSecrets();
    const bool deletionsTried = deleteTombstonedSecrets(state, *secrets, keychain_);

    // Items whose secret is gone. When most of a kind seems gone the
    // keychain is answering wrongly (another keychain, a partial restore),
    // so nothing is pruned anywhere.
    const auto unresolved =
        legacyReconciliation_ != nullptr ? legacyReconciliation_->unresolvedKeys() : std::set<std::string>{};
    const bool anySuspect = markMissingSecrets(state, *secrets, unresolved);
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& kind = std::get<KindReload<Type>>(state);
        kind.changed = !anySuspect && kind.dropped > 0;
        kind.hold(listOf<Type>());
        if (!kind.changed) {
            listStamps_[kindIndex(Type)] = kind.stamp;
        }
    });

    auto& passwords = std::get<KindReload<VaultItemType::password>>(state);
    auto& apiKeys = std::get<KindReload<VaultItemType::apiKey>>(state);
    if (!passwords.expired.empty()) {
        recordPasswordTombstones({passwords.expired.begin(), passwords.expired.end()}, now,
                                 passwords.loaded.get());
    }
    if (!apiKeys.expired.empty()) {
        recordAPIKeyTombstones({apiKeys.expired.begin(), apiKeys.expired.end()}, now, apiKeys.loaded.get());
    }

    std::vector<std::string_view> names;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        const auto& kind = std::get<KindReload<Type>>(state);
        if (kind.changed || !kind.expired.empty()) {
            // Only what this reload dropped leaves the stored list: an item
            // another process added since the load stays.
            std::set<Uuid> kept;
            for (const auto& record : heldList<Type>()) {
                kept.insert(record.id());
            }
            std::set<Uuid> removed;
            for (const auto& record : *kind.loaded) {
                if (!kept.contains(record.id())) {
                    removed.insert(record.id());
                }
            }
            metadataStore_.removeItems(Type, removed);
            names.push_back(VaultExternalChangeNotifier::changeName(Type));
        }
    });

    deleteExpiredSecrets(passwords.expired, apiKeys.expired);

    folders_ = metadataStore_.loadFolders();
    rebuildFolders();
    refreshCLIMetadataSnapshot();
    hasLoadedVaultState_ = true;
    notifier_.post(names);

    // Only a reload that found nothing to clean up, purge or prune would do
    // the same again while the keychain and the day stay.
    bool anyDropped = false;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        anyDropped = anyDropped || std::get<KindReload<Type>>(state).dropped > 0;
    });
    if (stamps && !deletionsTried && !anyDropped && passwords.expired.empty() && apiKeys.expired.empty() &&
        unresolved.empty()) {
        settledReload_ = SettledReload{*stamps, localDay(now)};
    }
}

std::optional<VaultRepository::ChangeStamps> VaultRepository::changeStamps() const {
    auto metadata = metadataStore_.changeStamp();
    auto secrets = keychain_.changeStamp();
    if (!metadata || !secrets) {
        return std::nullopt;
    }
    return ChangeStamps{*metadata, *secrets};
}

void VaultRepository::reloadIfChanged(Date now) {
    requireMainThread();
    if (settledReload_ && settledReload_->day == localDay(now)) {
        if (legacyReconciliation_ != nullptr) {
            legacyReconciliation_->reconcileIfNeeded();
        }
        const bool reconciled =
            legacyReconciliation_ == nullptr || (!legacyReconciliation_->needsReconciliation() &&
                                                 legacyReconciliation_->unresolvedKeys().empty());
        if (reconciled && changeStamps() == settledReload_->stamps) {
            const std::lock_guard lock(unchangedMutex_);
            unchanged_ = UnchangedMark{revision_, *settledReload_};
            return;
        }
    }
    reload(now);
}

std::optional<std::uint64_t> VaultRepository::unchangedRevision() const {
    std::optional<UnchangedMark> mark;
    {
        const std::lock_guard lock(unchangedMutex_);
        mark = unchanged_;
    }
    if (!mark || mark->revision != revision_ || mark->settled.day != localDay(currentTime()) ||
        changeStamps() != mark->settled.stamps) {
        return std::nullopt;
    }
    return mark->revision;
}

void VaultRepository::deleteExpiredSecrets(const std::vector<Uuid>& passwordIDs,
                                           const std::vector<Uuid>& apiKeyIDs) {
    for (const auto& id : passwordIDs) {
        keychain_.deletePassword(id);
    }
    for (const auto& id : apiKeyIDs) {
        keychain_.deleteAPIKey(id);
    }
}

template <VaultItemType Type>
bool VaultRepository::settleHeldList(const VaultListStamp& stored) {
    auto& unsettled = unsettled_[kindIndex(Type)];
    if (!stored || stored != listStamps_[kindIndex(Type)] || unsettled.empty() ||
        !metadataStore_.settleList(heldList<Type>(), stored, unsettled)) {
        return false;
    }
    for (const auto& id : unsettled) {
        noteSnapshotChange(Type, id);
    }
    unsettled.clear();
    return true;
}

template bool VaultRepository::settleHeldList<VaultItemType::password>(const VaultListStamp&);
template bool VaultRepository::settleHeldList<VaultItemType::apiKey>(const VaultListStamp&);
template bool VaultRepository::settleHeldList<VaultItemType::certificate>(const VaultListStamp&);
template bool VaultRepository::settleHeldList<VaultItemType::secureNote>(const VaultListStamp&);
template bool VaultRepository::settleHeldList<VaultItemType::sshKey>(const VaultListStamp&);

void VaultRepository::refreshIfNeeded(Date now) {
    requireMainThread();
    ++revision_;
    if (legacyReconciliation_ != nullptr) {
        legacyReconciliation_->reconcileIfNeeded();
    }
    if (!hasLoadedVaultState_) {
        reload(now);
        return;
    }
    // A kind whose stored list is still the one held is not read again.
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& stamp = listStamps_[kindIndex(Type)];
        auto& unsettled = unsettled_[kindIndex(Type)];
        const auto stored = metadataStore_.listStamp(Type);
        settleHeldList<Type>(stored);
        if (!stored || stored != stamp || !unsettled.empty()) {
            auto records = Kind<Type>::load(metadataStore_);
            if constexpr (canExpire<Type>) {
                records = withoutExpired(std::move(records), now);
            }
            listOf<Type>() = std::move(records);
            stamp = stored;
        } else if constexpr (canExpire<Type>) {
            // The day may have turned since the held list was read; then it
            // is no longer the stored one.
            auto& list = heldList<Type>();
            if (anyExpired(list, now) &&
                std::erase_if(list, [&](const auto& record) { return isExpired(record, now); }) > 0) {
                forgetListState(Type);
            }
        }
    });
    folders_ = metadataStore_.loadFolders();
}

VaultMetadataRebuildSummary VaultRepository::saveAllMetadata(std::vector<PasswordMetadata> passwords,
                                                             std::vector<APIKeyMetadata> apiKeys,
                                                             std::vector<CertificateMetadata> certificates,
                                                             std::vector<SecureNoteMetadata> notes,
                                                             std::vector<SSHKeyMetadata> sshKeys,
                                                             VaultFolderMap folders) {
    requireMainThread();
    ensureReconciledForMutation();
    ++revision_;
    metadataStore_.savePasswords(passwords);
    metadataStore_.saveAPIKeys(apiKeys);
    metadataStore_.saveCertificates(certificates);
    metadataStore_.saveNotes(notes);
    metadataStore_.saveSSHKeys(sshKeys);
    metadataStore_.saveFolders(folders);

    const VaultMetadataRebuildSummary summary{
        static_cast<std::int64_t>(passwords.size()), static_cast<std::int64_t>(apiKeys.size()),
        static_cast<std::int64_t>(certificates.size()), static_cast<std::int64_t>(notes.size()),
        static_cast<std::int64_t>(sshKeys.size())};
    listStamps_ = {};
    passwords_ = std::move(passwords);
    apiKeys_ = std::move(apiKeys);
    certificates_ = std::move(certificates);
    notes_ = std::move(notes);
    sshKeys_ = std::move(sshKeys);
    folders_ = std::move(folders);
    hasLoadedVaultState_ = true;
    refreshCLIMetadataSnapshot();
    flushCLIMetadataSnapshot();
    return summary;
}

} // namespace quorvel
