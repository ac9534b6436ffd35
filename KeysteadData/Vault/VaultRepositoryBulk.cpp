// The vault repository's operations on many items at once: command-line
// access, environment tags, favourites and erasing the whole vault.

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <tuple>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

namespace {

std::int64_t& countOf(VaultChangeCounts& counts, VaultItemType type) noexcept {
    return withVaultItemType(type, [&]<VaultItemType Type>() -> std::int64_t& {
        return std::get<vaultKindIndex(Type)>(
            std::tie(counts.passwords, counts.apiKeys, counts.certificates, counts.notes, counts.sshKeys));
    });
}

// The merge keeps a stored copy that another process changed after this
// one's refresh, and command-line access switches leave `modifiedAt` alone,
// so a switched-off item could come back switched on. Writes the switch onto
// every such copy; on equal dates the given record wins the merge. Another
// writer could slip in again between the read and the write, so a few
// rounds are tried. True when a stored copy had to be corrected.
template <VaultItemType Type>
bool keepCLIAccessDisabled(VaultMetadataStoring& store, const std::set<Uuid>& ids) {
    constexpr int kRounds = 3;
    bool corrected = false;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<typename Kind<Type>::Record> enabled;
        for (auto& record : Kind<Type>::load(store)) {
            if (record.common.isCliEnabled && ids.contains(record.id())) {
                record.common.isCliEnabled = false;
                enabled.push_back(std::move(record));
            }
        }
        if (enabled.empty()) {
            break;
        }
        Kind<Type>::merge(store, enabled);
        corrected = true;
    }
    return corrected;
}

bool isBulkItemInFolder(const std::optional<std::string>& folderPath, const std::string& folder) {
    const auto normalized = VaultFolderPath::normalized(folderPath);
    return normalized && VaultFolderPath::isAtOrUnder(*normalized, folder);
}

} // namespace

template <class Select, class Change>
VaultChangeCounts VaultRepository::changeItems(std::optional<VaultItemType> only, Select select,
                                               Change change) {
    VaultChangeCounts counts;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        if (only && *only != Type) {
            return;
        }
        for (auto& record : listOf<Type>()) {
            if (select(record.id(), record.common.folderPath) && change(record)) {
                ++countOf(counts, Type);
            }
        }
    });
    return counts;
}

// MARK: command-line access

std::int64_t VaultRepository::switchCLIAccess(
    bool enable, std::optional<VaultItemType> only,
    const std::function<bool(const Uuid&, const std::optional<std::string>&)>& select) {
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    std::set<Uuid> switched;
    auto counts = changeItems(only, select, [&](auto& record) {
        if (record.common.isCliEnabled == enable) {
            return false;
        }
        record.common.isCliEnabled = enable;
        switched.insert(record.id());
        return true;
    });
    const auto total = saveChangedKinds(counts);
    if (enable || switched.empty()) {
        return total;
    }

    std::vector<std::string_view> corrected;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        if (countOf(counts, Type) > 0 && keepCLIAccessDisabled<Type>(metadataStore_, switched)) {
            corrected.push_back(VaultExternalChangeNotifier::changeName(Type));
        }
    });
    notifier_.post(corrected);
    return total;
}

std::int64_t VaultRepository::enableCLIAccess(const std::set<Uuid>& ids) {
    requireMainThread();
    if (ids.empty()) {
        return 0;
    }
    return switchCLIAccess(true, std::nullopt, [&](const Uuid& id, const std::optional<std::string>&) {
        return ids.contains(id);
    });
}

std::int64_t VaultRepository::disableCLIAccess(const std::set<Uuid>& ids) {
    requireMainThread();
    if (ids.empty()) {
        return 0;
    }
    return switchCLIAccess(false, std::nullopt, [&](const Uuid& id, const std::optional<std::string>&) {
        return ids.contains(id);
    });
}

std::int64_t VaultRepository::enableCLIAccess(std::string_view folder, std::optional<VaultItemType> type) {
    requireMainThread();
    const auto normalized = normalizedFolderPath(folder);
    if (!normalized) {
        return 0;
    }
    return switchCLIAccess(true, type, [&](const Uuid&, const std::optional<std::string>& folderPath) {
        return isBulkItemInFolder(folderPath, *normalized);
    });
}

std::int64_t VaultRepository::disableCLIAccess(std::string_view folder, std::optional<VaultItemType> type) {
    requireMainThread();
    const auto normalized = normalizedFolderPath(folder);
    if (!normalized) {
        return 0;
    }
    return switchCLIAccess(false, type, [&](const Uuid&, const std::optional<std::string>& folderPath) {
        return isBulkItemInFolder(folderPath, *normalized);
    });
}

// MARK: environment tags

std::int64_t VaultRepository::applyEnvironmentMutation(const std::set<Uuid>& ids,
                                                       const VaultEnvironmentBulkMutation& mutation) {
    requireMainThread();
    if (ids.empty()) {
        return 0;
    }
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    const Date now = currentTime();
    const auto counts = changeItems(
        std::nullopt, [&](const Uuid& id, const std::optional<std::string>&) { return ids.contains(id); },
        [&](auto& record) {
            auto tags = VaultEnvironmentTags::apply(mutation, record.common.environments);
            if (tags == record.common.environments) {
                return false;
            }
            record.common.environments = std::move(tags);
            record.common.modifiedAt = now;
            return true;
        });
    return saveChangedKinds(counts);
}

// MARK: favourites

template <VaultItemType Type>
void VaultRepository::toggleFavorite(const Uuid& id) {
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    auto& list = listOf<Type>();
    const auto entry = std::ranges::find_if(list, [&](const auto& record) { return record.id() == id; });
    if (entry == list.end()) {
        return;
    }
    entry->common.isFavorite = !entry->common.isFavorite;
    entry->common.modifiedAt = currentTime();
    Kind<Type>::merge(metadataStore_, list);
    refreshCLIMetadataSnapshot();
    notifier_.post({VaultExternalChangeNotifier::changeName(Type)});
}

void VaultRepository::togglePasswordFavorite(const Uuid& id) {
    requireMainThread();
    toggleFavorite<VaultItemType::password>(id);
}
void VaultRepository::toggleAPIKeyFavorite(const Uuid& id) {
    requireMainThread();
    toggleFavorite<VaultItemType::apiKey>(id);
}
void VaultRepository::toggleCertificateFavorite(const Uuid& id) {
    requireMainThread();
    toggleFavorite<VaultItemType::certificate>(id);
}
void VaultRepository::toggleNoteFavorite(const Uuid& id) {
    requireMainThread();
    toggleFavorite<VaultItemType::secureNote>(id);
}
void VaultRepository::toggleSSHKeyFavorite(const Uuid& id) {
    requireMainThread();
    toggleFavorite<VaultItemType::sshKey>(id);
}

// MARK: erasing everything

void VaultRepository::deleteAllItems() {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());
    const Date now = currentTime();

    // Items another process stored since the refresh are erased too. A list
    // that cannot be read stops the erase before anything is written: its
    // items' secrets would otherwise stay behind while the erase reports
    // success. The tombstones take the items' last change from the held
    // records and from the stored ones this process does not hold.
    std::map<VaultItemType, std::set<Uuid>> ids;
    std::tuple<std::vector<PasswordMetadata>, std::vector<APIKeyMetadata>, std::vector<CertificateMetadata>,
               std::vector<SecureNoteMetadata>, std::vector<SSHKeyMetadata>>
        sources;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& source = std::get<std::vector<typename Kind<Type>::Record>>(sources);
        auto& kindIDs = ids[Type];
        source = listOf<Type>();
        for (const auto& record : source) {
            kindIDs.insert(record.id());
        }
        for (auto& record : Kind<Type>::load(metadataStore_)) {
            if (kindIDs.insert(record.id()).second) {
                source.push_back(std::move(record));
            }
        }
    });

    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        recordKindTombstones<Type>(ids[Type], now, &std::get<vaultKindIndex(Type)>(sources));
    });

    // Every secret is tried; the first failure other than an absent entry is
    // reported once the walk is over. The tombstones already hide the items,
    // and every full reload deletes their secrets again.
    std::exception_ptr firstFailure;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        for (const auto& id : ids[Type]) {
            try {
                Kind<Type>::deleteSecrets(keychain_, id);
            } catch (const KeychainError& error) {
                if (error.kind() != KeychainError::Kind::itemNotFound && !firstFailure) {
                    firstFailure = std::current_exception();
                }
            } catch (...) {
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                }
            }
        }
    });
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }

    metadataStore_.savePasswords({});
    metadataStore_.saveAPIKeys({});
    metadataStore_.saveCertificates({});
    metadataStore_.saveNotes({});
    metadataStore_.saveSSHKeys({});
    vaultkinds::forEachKind([&]<VaultItemType Type>() { listOf<Type>().clear(); });

    VaultFolderMap stored;
    try {
        stored = metadataStore_.loadFolders();
    } catch (...) {
        // The map held in memory, read by the refresh above, still counts.
    }
    std::vector<VaultFolderState> states;
    for (const auto type : allVaultItemTypes) {
        std::set<std::string> paths;
        for (const auto* map : {&folders_, &stored}) {
            if (const auto found = map->find(type); found != map->end()) {
                paths.insert(found->second.begin(), found->second.end());
            }
        }
        for (const auto& path : paths) {
            states.push_back({type, path, now, true});
        }
    }
    if (!states.empty()) {
        metadataStore_.saveFolderStates(states);
    }
    metadataStore_.saveFolders({});
    folders_.clear();

    refreshCLIMetadataSnapshot();
    notifier_.post(
        {VaultExternalChangeNotifier::passwordsDidChange, VaultExternalChangeNotifier::apiKeysDidChange,
         VaultExternalChangeNotifier::certificatesDidChange, VaultExternalChangeNotifier::notesDidChange,
         VaultExternalChangeNotifier::sshKeysDidChange, VaultExternalChangeNotifier::foldersDidChange});
}

} // namespace quorvel
