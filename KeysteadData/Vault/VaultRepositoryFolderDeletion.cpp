// The vault repository's deletion of a folder with its items.

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include <memory>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

namespace {

bool isInFolder(const std::optional<std::string>& folderPath, const std::string& folder) {
    const auto normalized = VaultFolderPath::normalized(folderPath);
    return normalized && VaultFolderPath::isAtOrUnder(*normalized, folder);
}

// Runs `work` for the kind `type` names.
template <class Work>
void forKind(VaultItemType type, Work&& work) {
    withVaultItemType(type, std::forward<Work>(work));
}

} // namespace

void VaultRepository::deleteFolder(std::string_view path, VaultItemType type,
                                   FolderDeletionCompletion completion) {
    requireMainThread();
    const auto normalized = normalizedFolderPath(path);
    if (!normalized) {
        completion(nullptr);
        return;
    }
    const std::string folder = *normalized;
    std::set<Uuid> ids;
    try {
        ensureReconciledForMutation();
        refreshIfNeeded(currentTime());

        const Date deletedAt = currentTime();
        forKind(type, [&]<VaultItemType Type>() {
            auto& list = listOf<Type>();
            for (const auto& record : list) {
                if (isInFolder(record.common.folderPath, folder)) {
                    ids.insert(record.id());
                }
            }
            recordKindTombstones<Type>(ids, deletedAt, &list);
        });
        // A deletion covers the subfolders too, so they need no state.
        metadataStore_.saveFolderStates({{type, folder, deletedAt, true}});
    } catch (...) {
        completion(std::current_exception());
        return;
    }

    // The secrets of the certificate's private key and of the SSH key's
    // passphrase are optional, so failing to delete them does not count.
    auto deleteSecrets = [&keychain = keychain_, type, ids] {
        forKind(type, [&]<VaultItemType Type>() {
            for (const auto& id : ids) {
                Kind<Type>::deleteSecrets(keychain, id);
            }
        });
    };
    auto finish = [this, type, folder, ids, completion](std::exception_ptr failure) {
        if (!failure) {
            try {
                finishFolderDeletion(type, folder, ids);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        completion(failure);
    };

    // The reconciliation's task values travel with the work, as they would
    // with a task the work started.
    mainExecutor_.runOnPool(
        [deleteSecrets, values = LegacyICloudSyncReconciler::currentTaskValues()] {
            const LegacyICloudSyncReconciler::TaskScope scope(values);
            deleteSecrets();
        },
        [finish](std::future<void> done) {
            std::exception_ptr failure;
            try {
                done.get();
            } catch (...) {
                failure = std::current_exception();
            }
            finish(failure);
        });
}

void VaultRepository::finishFolderDeletion(VaultItemType type, const std::string& folder,
                                           const std::set<Uuid>& ids) {
    // Only the items whose secrets were deleted leave the lists: one filed
    // in the folder while they were deleted keeps its place.
    forKind(type, [&]<VaultItemType Type>() {
        std::erase_if(listOf<Type>(), [&](const auto& record) { return ids.contains(record.id()); });
    });
    metadataStore_.removeItems(type, ids);

    const VaultFolderMap before = folders_;
    std::vector<std::string> remaining;
    if (const auto found = folders_.find(type); found != folders_.end()) {
        for (const auto& path : found->second) {
            if (!isInFolder(path, folder)) {
                remaining.push_back(path);
            }
        }
    }
    remaining = normalizedFolderPaths(remaining);
    if (remaining.empty()) {
        folders_.erase(type);
    } else {
        folders_[type] = std::move(remaining);
    }
    folders_ = metadataStore_.changeFolders(before, folders_);

    refreshCLIMetadataSnapshot();
    std::vector<std::string_view> names;
    if (!ids.empty()) {
        names.push_back(VaultExternalChangeNotifier::changeName(type));
    }
    names.push_back(VaultExternalChangeNotifier::foldersDidChange);
    notifier_.post(names);
}

} // namespace quorvel
