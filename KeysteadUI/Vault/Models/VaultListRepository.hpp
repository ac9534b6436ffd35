#pragma once

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItemCommon.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// A failure of the vault store, with the text the list shows for it.
class VaultListFailure : public std::exception {
public:
    explicit VaultListFailure(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// One item of any kind as the vault list holds it: its identity, the fields
// every kind shares, and its kind's own texts under the JSON keys of the
// kind's description ("name", "username", "fingerprint", ...). No secret is
// ever held here; a field the item lacks has no entry.
struct VaultListItem {
    VaultItemType type = VaultItemType::password;
    platform::Uuid id;
    VaultItemCommon common;
    // Keys point into the kind's description, which lives as long as the
    // program.
    std::vector<std::pair<std::string_view, std::string>> texts;
    // A certificate's end of validity.
    std::optional<platform::Date> expirationDate;

    const VaultItemKind& kind() const noexcept { return vaultItemKind(type); }
    // The text under `key`; none when the item has none.
    const std::string* text(std::string_view key) const noexcept {
        for (const auto& [name, value] : texts) {
            if (name == key) {
                return &value;
            }
        }
        return nullptr;
    }
    std::string textOr(std::string_view key) const { return text(key) ? *text(key) : std::string(); }
    void setText(std::string_view key, std::string value);
    // What a person knows the item by: a note's title, every other kind's
    // name.
    const std::string& name() const noexcept;

    const std::optional<std::string>& folderPath() const noexcept { return common.folderPath; }
    bool isFavorite() const noexcept { return common.isFavorite; }
    bool isCliEnabled() const noexcept { return common.isCliEnabled; }
    platform::Date createdAt() const noexcept { return common.createdAt; }
    platform::Date modifiedAt() const noexcept { return common.modifiedAt; }
    const std::vector<std::string>& environments() const noexcept { return common.environments; }

    friend bool operator==(const VaultListItem&, const VaultListItem&);
};

// The folder lists per kind; a kind without an entry has no folders.
using VaultListFolders = std::map<VaultItemType, std::vector<std::string>>;

// The five lists in the kinds' order.
using VaultListItemLists = std::array<std::vector<VaultListItem>, allVaultItemTypes.size()>;

// The vault as the vault list reaches it: the app's wiring implements it
// over the vault repository. Every call is made on the main thread;
// failures throw VaultListFailure.
class VaultListRepository {
public:
    virtual ~VaultListRepository() = default;

    // The full reload, and the light re-read of the stored lists.
    virtual void reload() = 0;
    virtual void refreshIfNeeded(platform::Date now) = 0;
    // The lists and folders held after the last load, in stored order.
    virtual std::vector<VaultListItem> items(VaultItemType type) = 0;
    virtual VaultListFolders folders() = 0;
    // Whether this process announced the cross-process change.
    virtual bool isOwnChange(const platform::Notification& notification) = 0;

    // Refuses when mutations are held back.
    virtual void ensureMutationAllowed() = 0;
    // Reads the stored item behind `item` and stores it again with this
    // folder (none: the top level) and modification time.
    virtual void moveItem(const VaultListItem& item, const std::optional<std::string>& folder,
                          platform::Date modifiedAt) = 0;
    // Runs `work`, a run of item changes, as one change of the store: its
    // lists written and its change announced once at the end rather than
    // once per item.
    virtual void inOneChange(const std::function<void()>& work) { work(); }
    // The five lists as the whole stored lists, in this order, and the folders.
    virtual void saveAllMetadata(const VaultListItemLists& lists, const VaultListFolders& folders) = 0;
    virtual void addFolder(std::string_view path, VaultItemType type) = 0;
    virtual void saveFolders(const VaultListFolders& folders) = 0;
    // Finishes later on the main thread with the failure's text, or none.
    virtual void deleteFolder(std::string_view path, VaultItemType type,
                              std::function<void(std::optional<std::string> failure)> completion) = 0;
    virtual platform::SecretBytes exportFolderItemsData(std::string_view path,
                                                        std::optional<VaultItemType> type) = 0;
    // The number of items switched.
    virtual std::int64_t setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) = 0;
    virtual std::int64_t setCLIAccess(bool enabled, std::string_view folder,
                                      std::optional<VaultItemType> type) = 0;
    virtual std::int64_t applyEnvironmentMutation(const std::set<platform::Uuid>& ids,
                                                  const VaultEnvironmentBulkMutation& mutation) = 0;
    virtual std::optional<platform::Uuid> duplicateItem(const platform::Uuid& id,
                                                        const std::optional<std::string>& folder) = 0;
    virtual void toggleFavorite(VaultItemType type, const platform::Uuid& id) = 0;
    virtual void deleteItem(VaultItemType type, const platform::Uuid& id) = 0;
    // The secret of the kind's description (`secretKey`) as the keychain
    // holds it for the item.
    virtual platform::SecretBytes secret(const VaultListItem& item) = 0;
};

} // namespace quorvel
