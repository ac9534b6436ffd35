#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A "quorvel://<type>/<name>[/<field>][?folder=<path>]" reference as a
// workspace's files write it, and the index of the vault's metadata that
// tells which references name an existing item. The index is built from
// metadata only, once per refresh, and shared by every workspace.
namespace quorvel {

// The vault's folder normalisation: components trimmed, empty ones dropped.
std::optional<std::string> normalizedWorkspaceFolderPath(const std::optional<std::string>& path);
// Both normalise and `child` is `parent` or lies below it.
bool folderPathIsWithin(const std::optional<std::string>& child, const std::optional<std::string>& parent);

struct WorkspaceQuorvelReference {
    enum class ItemType { password, apiKey, note, ssh, certificate };

    ItemType itemType = ItemType::password;
    std::string query;
    std::optional<std::string> field;
    // Normalised.
    std::optional<std::string> folderPath;

    // None for anything that is not a well-formed reference.
    static std::optional<WorkspaceQuorvelReference> parse(std::string_view text);
    bool isFieldValid() const;
    // The first query item named exactly `name`, percent-decoded.
    static std::optional<std::string> queryParameterValue(std::string_view name,
                                                          const std::optional<std::string>& query);

    static std::string_view rawValue(ItemType type);
    // The kind's word in a reference ("quorvel://cert/…").
    static std::string_view typeWord(ItemType type);
    // The vault's kind a reference of `type` names, and back.
    static VaultItemType vaultItemType(ItemType type) noexcept;
    static ItemType ofVaultItemType(VaultItemType type) noexcept;
    static std::vector<std::string_view> allowedFields(ItemType type);
    static std::string_view defaultField(ItemType type);

    friend bool operator==(const WorkspaceQuorvelReference&, const WorkspaceQuorvelReference&) = default;
};

class WorkspaceVaultReferenceIndex {
public:
    using ItemType = WorkspaceQuorvelReference::ItemType;

    struct Key {
        ItemType itemType = ItemType::password;
        std::string query;
        std::optional<std::string> folderPath;
        friend bool operator==(const Key&, const Key&) = default;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    struct Candidate {
        ItemType itemType = ItemType::password;
        platform::Uuid id;
        std::string name;
        std::optional<std::string> folderPath;
        std::vector<std::string> environments;
        bool isCLIEnabled = true;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // One item of the vault's metadata as the index reads it.
    struct Item {
        ItemType itemType = ItemType::password;
        platform::Uuid id;
        std::string name;
        std::optional<std::string> folderPath;
        std::vector<std::string> environments;
        bool isCLIEnabled = true;
        // For passwords and API keys: false when the vault holds metadata
        // but no secret, so that no reference to it counts as found.
        bool hasSecret = true;
    };

    enum class PickerScope { thisWorkspace, otherFolders };

    WorkspaceVaultReferenceIndex() = default;
    // The items in the vault's kind order (passwords, API keys,
    // certificates, notes, SSH keys).
    explicit WorkspaceVaultReferenceIndex(const std::vector<Item>& items);

    void addItem(ItemType type, const platform::Uuid& id, std::string_view name,
                 const std::optional<std::string>& folder, const std::vector<std::string>& tags,
                 bool isCLIEnabled);

    bool contains(const WorkspaceQuorvelReference& reference) const;
    std::vector<Candidate> candidates(const WorkspaceQuorvelReference& reference) const;
    std::vector<std::string> environmentsInFolder(std::string_view folder) const;
    bool hasItemsInFolder(std::string_view folder) const;
    bool hasCredentialsInFolder(std::string_view folder) const;
    bool hasCredentialNamed(std::string_view name, std::string_view folder,
                            const std::vector<std::string>& environments) const;
    std::vector<std::string>
    environmentsForReferences(const std::vector<WorkspaceQuorvelReference>& references) const;
    std::vector<Candidate> bindableCandidates() const;
    std::vector<Candidate>
    bindableCandidatesForPicker(PickerScope scope, const std::optional<std::string>& workspaceFolder) const;

    const std::set<Key>& keys() const { return keys_; }
    const std::set<Key>& unscopedKeys() const { return unscopedKeys_; }
    const std::set<std::string>& itemFolders() const { return itemFolders_; }
    const std::vector<Candidate>& allCandidates() const { return candidates_; }
    const std::vector<Candidate>& missingSecretCandidates() const { return missingSecretCandidates_; }

    friend bool operator==(const WorkspaceVaultReferenceIndex&,
                           const WorkspaceVaultReferenceIndex&) = default;

private:
    static bool anyWithin(const std::set<std::string>& folders, std::string_view folder);

    std::set<Key> keys_;
    std::set<Key> unscopedKeys_;
    std::set<std::string> itemFolders_;
    std::set<std::string> workspaceCredentialItemFolders_;
    std::map<Key, std::set<std::string>> environmentsByKey_;
    std::vector<Candidate> candidates_;
    std::vector<Candidate> missingSecretCandidates_;
    // Where each type's items of one folder stand in candidates_, in order:
    // references that name a folder, nearly all of them, are looked up
    // there instead of among every item.
    std::map<std::pair<ItemType, std::string>, std::vector<std::size_t>> positionsInFolder_;

    // Where each type's items of one name stand in candidates_, by the
    // three tiers a name is matched in (its identifier, its name's
    // canonical form, its name case-folded): a reference that names no
    // folder finds its items there instead of comparing every item's name.
    // Made on the first such lookup, and again after a change: most
    // references name a folder, and an index is read by several threads.
    struct NamePositions {
        std::map<platform::Uuid, std::size_t> byID;
        std::map<std::pair<ItemType, std::string>, std::vector<std::size_t>> byName;
        std::map<std::pair<ItemType, std::string>, std::vector<std::size_t>> byFoldedName;
    };
    struct LazyNamePositions {
        mutable std::mutex lock;
        mutable std::shared_ptr<const NamePositions> made;

        LazyNamePositions() = default;
        // A copy makes its own from the copied items.
        LazyNamePositions(const LazyNamePositions&) {}
        LazyNamePositions& operator=(const LazyNamePositions&) {
            forget();
            return *this;
        }
        void forget() {
            const std::lock_guard guard(lock);
            made.reset();
        }
        // What it holds follows from the items alone.
        friend bool operator==(const LazyNamePositions&, const LazyNamePositions&) { return true; }
    };
    LazyNamePositions namePositions_;

    void indexPositions();
    std::shared_ptr<const NamePositions> positionsByName() const;
};

} // namespace quorvel
