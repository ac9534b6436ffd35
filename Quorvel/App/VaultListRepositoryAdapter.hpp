/*
 * Lets the vault list work against a VaultRepository through the VaultListRepository interface
 * alone. Reads, moves, folder work, bulk changes and access to secrets are all overrides of that
 * interface, so code holding the base type needs nothing from the repository's own header. The
 * adapter's sole field is a reference, so whatever has to last from one call to the next is kept
 * outside it.
 */
#pragma once

#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

namespace quorvel {

// The vault list's store over the vault repository: its held lists turned
// into the list's items, the writes handed to the repository, every failure
// carried as the text the list shows.
class VaultListRepositoryAdapter final : public VaultListRepository {
public:
    // The reference is kept for the adapter's whole life, so the repository has to outlive it.
    explicit VaultListRepositoryAdapter(VaultRepository& repository) : repository_(repository) {}

    void reload() override;
    void refreshIfNeeded(platform::Date now) override;
    std::vector<VaultListItem> items(VaultItemType type) override;
    VaultListFolders folders() override;
    bool isOwnChange(const platform::Notification& notification) override;
    void ensureMutationAllowed() override;
    void moveItem(const VaultListItem& item, const std::optional<std::string>& folder,
                  platform::Date modifiedAt) override;
    void inOneChange(const std::function<void()>& work) override;
    void saveAllMetadata(const VaultListItemLists& lists, const VaultListFolders& folders) override;
    void addFolder(std::string_view path, VaultItemType type) override;
    void saveFolders(const VaultListFolders& folders) override;
    // The outcome comes through the completion's optional text, not as a return value, so a caller
    // has to wait for that call before it treats the folder as gone.
    void deleteFolder(std::string_view path, VaultItemType type,
                      std::function<void(std::optional<std::string>)> completion) override;
    platform::SecretBytes exportFolderItemsData(std::string_view path,
                                                std::optional<VaultItemType> type) override;
    // The two forms differ in how the items are picked: by their ids here, by folder and optional
    // type below.
    std::int64_t setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) override;
    std::int64_t setCLIAccess(bool enabled, std::string_view folder,
                              std::optional<VaultItemType> type) override;
    std::int64_t applyEnvironmentMutation(const std::set<platform::Uuid>& ids,
                                          const VaultEnvironmentBulkMutation& mutation) override;
    std::optional<platform::Uuid> duplicateItem(const platform::Uuid& id,
                                                const std::optional<std::string>& folder) override;
    void toggleFavorite(VaultItemType type, const platform::Uuid& id) override;
    void deleteItem(VaultItemType type, const platform::Uuid& id) override;
    platform::SecretBytes secret(const VaultListItem& item) override;

private:
    VaultRepository& repository_;
};

} // namespace quorvel
