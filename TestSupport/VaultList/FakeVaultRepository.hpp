#pragma once

#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include "Platform/Notifications/NotificationCenter.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

// A vault held in memory the way the vault store holds it: every call
// recorded, any call made to fail on request, and the store's in-process
// change notification posted after each write that changes a kind.
class FakeVaultRepository final : public VaultListRepository {
public:
    // The center is borrowed and must outlive this object. With null, writes work the same but
    // post nothing.
    explicit FakeVaultRepository(platform::NotificationCenter* notifications = nullptr)
        : notifications_(notifications) {}

    // What the writes below change, and what `put` fills directly without recording a call or
    // posting.
    VaultListItemLists stored;
    VaultListFolders storedFolders;
    // The snapshot readers see. It stays empty until the first `reload` or `refreshIfNeeded`, even
    // after `put`.
    VaultListItemLists loaded;
    VaultListFolders loadedFolders;
    // Looked up by item id, separately from the items: an item that was `put` without an entry
    // here makes `secret` throw.
    std::map<platform::Uuid, std::string> secrets;
    // Failing calls throw with their name as the text.
    std::set<std::string> failing;
    // In call order, each as a name followed by any arguments after a space, which is the form
    // `count` and `failing` match against.
    std::vector<std::string> calls;
    // The pid an own notification carries.
    int ownPID = 4242;

    void put(VaultListItem item) { stored[vaultKindIndex(item.type)].push_back(std::move(item)); }

    void reload() override {
        record("reload");
        copyStored();
    }
    // Copies whatever the date, so a test tells a refresh from a full reload by the recorded name
    // alone.
    void refreshIfNeeded(platform::Date) override {
        record("refreshIfNeeded");
        copyStored();
    }
    std::vector<VaultListItem> items(VaultItemType type) override { return loaded[vaultKindIndex(type)]; }
    VaultListFolders folders() override { return loadedFolders; }
    // A notification with no userInfo, no pid or a pid that is not a number counts as someone
    // else's. The checks run in this order because each one makes the next lookup valid.
    bool isOwnChange(const platform::Notification& notification) override {
        return notification.userInfo && notification.userInfo->contains("pid") &&
               (*notification.userInfo)["pid"].is_number() && (*notification.userInfo)["pid"] == ownPID;
    }
    void ensureMutationAllowed() override { record("ensureMutationAllowed"); }
    void moveItem(const VaultListItem& item, const std::optional<std::string>& folder,
                  platform::Date) override {
        const auto call = "moveItem " + item.name() + " -> " + folder.value_or("(top)");
        record(call);
        // Besides failing every move through the name "moveItem", a test can fail a single one by
        // its whole text, such as "moveItem Mail -> Work", and let the other moves of a batch
        // succeed.
        if (failing.contains(call)) {
            throw VaultListFailure(call + " failed");
        }
        if (auto* found = find(item.id)) {
            found->common.folderPath = folder;
        }
        // Posted even when no item has this id, since the lookup result does not gate it.
        announce(item.type);
    }
    void inOneChange(const std::function<void()>& work) override {
        // Recorded before the work runs, so the calls made inside follow it in `calls`, and a
        // failure requested here keeps the work from starting.
        record("inOneChange");
        work();
    }
    // Replaces both stored copies outright and posts nothing, unlike `saveFolders`.
    void saveAllMetadata(const VaultListItemLists& lists, const VaultListFolders& folders) override {
        record("saveAllMetadata");
        stored = lists;
        storedFolders = folders;
    }
    void addFolder(std::string_view path, VaultItemType type) override {
        record("addFolder " + std::string(path));
        storedFolders[type].emplace_back(path);
        announceFolders();
    }
    void saveFolders(const VaultListFolders& folders) override {
        record("saveFolders");
        storedFolders = folders;
        announceFolders();
    }
    void deleteFolder(std::string_view path, VaultItemType type,
                      std::function<void(std::optional<std::string>)> completion) override {
        const std::string call = "deleteFolder " + std::string(path) + " " + std::string(rawValue(type));
        // Logged directly rather than through `record`, because this call reports failure to its
        // completion instead of throwing. The completion runs before the method returns.
        calls.push_back(call);
        // Either the whole text, such as "deleteFolder Work" plus the kind's raw value, or the
        // bare name makes it fail, leaving the items untouched.
        if (failing.contains(call) || failing.contains("deleteFolder")) {
            completion(call + " failed");
            return;
        }
        const std::string folder(path);
        std::erase_if(stored[vaultKindIndex(type)], [&](const VaultListItem& item) {
            const auto normalized = VaultListViewModel::normalizedFolderPath(item.folderPath());
            // The added slash keeps the match on folder boundaries: deleting "Work" takes items in
            // "Work" and "Work/Mail" but leaves those in "Workshop". Items whose path normalizes
            // to nothing stay.
            return normalized && (*normalized == folder || normalized->starts_with(folder + "/"));
        });
        completion(std::nullopt);
    }
    platform::SecretBytes exportFolderItemsData(std::string_view path,
                                                std::optional<VaultItemType>) override {
        record("exportFolderItemsData " + std::string(path));
        return platform::SecretBytes(std::string_view("[]"));
    }
    std::int64_t setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) override {
        // The recorded name is "enableCLIAccess" or "disableCLIAccess", so `failing` must hold one
        // of those rather than the method's name. The other overload shares these names; here
        // "ids" and the set's size follow.
        record(std::string(enabled ? "enable" : "disable") + "CLIAccess ids " + std::to_string(ids.size()));
        return 0;
    }
    std::int64_t setCLIAccess(bool enabled, std::string_view folder,
                              std::optional<VaultItemType> type) override {
        // For example "enableCLIAccess Work all" when no kind is given.
        record(std::string(enabled ? "enable" : "disable") + "CLIAccess " + std::string(folder) + " " +
               (type ? std::string(rawValue(*type)) : "all"));
        return 0;
    }
    std::int64_t applyEnvironmentMutation(const std::set<platform::Uuid>& ids,
                                          const VaultEnvironmentBulkMutation&) override {
        // Records just how many ids were passed; the items stay as they are and the result is 0.
        record("applyEnvironmentMutation " + std::to_string(ids.size()));
        return 0;
    }
    std::optional<platform::Uuid> duplicateItem(const platform::Uuid& id,
                                                const std::optional<std::string>& folder) override {
        record("duplicateItem -> " + folder.value_or("(top)"));
        const auto* found = find(id);
        if (!found) {
            return std::nullopt;
        }
        // Copied out before `put`, which may reallocate the list `found` points into. The secret
        // is not copied, so `secret` throws for the duplicate until a test adds one under the new
        // id.
        auto copy = *found;
        copy.id = platform::Uuid::random();
        copy.common.folderPath = folder;
        put(copy);
        return copy.id;
    }
    void toggleFavorite(VaultItemType type, const platform::Uuid& id) override {
        record("toggleFavorite");
        if (auto* found = find(id)) {
            found->common.isFavorite = !found->common.isFavorite;
        }
        announce(type);
    }
    void deleteItem(VaultItemType type, const platform::Uuid& id) override {
        record("deleteItem");
        // Looks in the given kind's list alone, whereas `find` searches every kind. An id that is
        // not there removes nothing, but the change is still announced.
        std::erase_if(stored[vaultKindIndex(type)], [&](const VaultListItem& item) { return item.id == id; });
        announce(type);
    }
    platform::SecretBytes secret(const VaultListItem& item) override {
        record("secret");
        const auto found = secrets.find(item.id);
        if (found == secrets.end()) {
            // Distinct from the "secret failed" text that `record` throws, so a test can tell a
            // missing secret from a requested failure.
            throw VaultListFailure("The specified item could not be found in the keychain.");
        }
        return platform::SecretBytes(std::string_view(found->second));
    }

    // Matches by prefix: "moveItem" counts every move, while "deleteFolder Work" would also count
    // a deletion of "Workshop".
    std::size_t count(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); }));
    }

private:
    // Logs first and throws second, so tests can see an attempt that failed. Callers run it before
    // touching state.
    void record(const std::string& call) {
        calls.push_back(call);
        // Cuts at the first space, so "moveItem Mail -> Work" is looked up as "moveItem"; a call
        // without arguments is looked up whole.
        const auto name = call.substr(0, call.find(' '));
        if (failing.contains(name)) {
            throw VaultListFailure(name + " failed");
        }
    }
    void copyStored() {
        loaded = stored;
        loadedFolders = storedFolders;
    }
    // The pointer leads into `stored` and is good until the list it points into grows or shrinks.
    // Null when no kind holds the id.
    VaultListItem* find(const platform::Uuid& id) {
        for (auto& list : stored) {
            for (auto& item : list) {
                if (item.id == id) {
                    return &item;
                }
            }
        }
        return nullptr;
    }
    void announce(VaultItemType type) {
        if (notifications_) {
            notifications_->post(std::string(vaultItemKind(type).changeName));
        }
    }
    void announceFolders() {
        if (notifications_) {
            notifications_->post(std::string(VaultListViewModel::foldersDidChange));
        }
    }

    platform::NotificationCenter* notifications_;
};

// An item of `type` named `name` (a note's title) in `folder`.
inline VaultListItem makeVaultItem(VaultItemType type, std::string name,
                                   std::optional<std::string> folder = {}, bool favorite = false) {
    VaultListItem item;
    item.type = type;
    // Random, so two items made with the same name are still told apart by id.
    item.id = platform::Uuid::random();
    item.common.folderPath = std::move(folder);
    item.common.isFavorite = favorite;
    // A fixed time keeps results that depend on dates the same from run to run.
    item.common.createdAt = platform::dateFromSecondsSince1970(1'700'000'000);
    item.common.modifiedAt = item.common.createdAt;
    // The field that holds the name depends on the kind, so `type` decides where it is written.
    item.setText(vaultItemKind(type).labelKey, std::move(name));
    return item;
}

} // namespace quorvel::testing
