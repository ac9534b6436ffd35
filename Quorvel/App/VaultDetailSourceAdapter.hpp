#pragma once

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Notifications/NotificationCenter.hpp"

namespace quorvel {

// The detail panes' vault over the vault repository: the lists as the vault
// list holds them, the full item read for the listed record, and the
// repository's writes, every failure carried as the text the pane shows.
class VaultDetailSourceAdapter final : public VaultItemDetailSource {
public:
    VaultDetailSourceAdapter(VaultRepository& repository, platform::NotificationCenter& notifications)
        : repository_(repository), list_(repository), notifications_(notifications) {}

    void reload() override;
    std::vector<VaultListItem> items(VaultItemType type) override;
    void load(const VaultListItem& metadata, std::function<void(Read)> done) override;
    void toggleFavorite(VaultItemType type, const platform::Uuid& id) override;
    void deleteItem(VaultItemType type, const platform::Uuid& id) override;
    bool convertPasswordToAPIKey(const platform::Uuid& id, platform::Date now) override;

private:
    VaultRepository& repository_;
    VaultListRepositoryAdapter list_;
    platform::NotificationCenter& notifications_;
};

} // namespace quorvel
