/*
 * Searches a vault list already in hand by name or by folder; nothing here asks the bridge. The
 * three lookups all walk the list through forEachListed, which turns the runtime type into that
 * type's own list, and none of them lets an item without CLI access through. The two that take a
 * name gather exact matches apart from matches that differ in case, and turn to the latter only
 * when there is no exact one. Folders are compared in normalized form, not as written.
 */
#include "QuorvelCLI/ListedItemLookup.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::cli {

namespace {

// Where a folder scope reaches: the top level alone when it names none.
bool inScope(const std::optional<std::string>& itemFolder, const std::optional<std::string>& folder) {
    // Both sides are normalized first, so an absent folder and the top level are the same empty
    // value, and two spellings of one folder compare equal.
    const auto item = VaultFolderPath::normalized(itemFolder);
    const auto scope = VaultFolderPath::normalized(folder);
    if (!scope) {
        return !item;
    }
    // An item at the top level lies in no named folder. With the scope "Work", items in "Work" and
    // in "Work/CI" both pass.
    return item && VaultFolderPath::isAtOrUnder(*item, *scope);
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal reads as many characters of b as a has, and
    // would run past a shorter b. The casts are needed because tolower is undefined for a negative
    // char, which a byte of non-ASCII text can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <class Visit>
void forEachListed(const BridgeListPayload& list, VaultItemType type, Visit&& visit) {
    // std::get needs its index at compile time while `type` is known only at run time, so every
    // kind is tried and the one that equals `type` is walked. Visitors copy what they keep of the
    // label and the item.
    forEachVaultItemType([&]<VaultItemType Kind>() {
        if (Kind == type) {
            for (const auto& item : std::get<vaultKindIndex(Kind)>(list.lists())) {
                visit(item.id, vaultItemLabel(item), item.common);
            }
        }
    });
}

std::string folderText(const std::optional<std::string>& folder) {
    const auto normal = VaultFolderPath::normalized(folder);
    return normal ? *normal : std::string("the top level");
}

} // namespace

std::variant<ListedItem, std::string> findListedItem(const BridgeListPayload& list, VaultItemType type,
                                                     std::string_view name,
                                                     const std::optional<std::string>& folder) {
    std::vector<ListedItem> exact;
    std::vector<ListedItem> folded;
    forEachListed(list, type,
                  [&](const platform::Uuid& id, const std::string& label, const BridgeItemCommon& common) {
                      // The folder is checked before the name, so an exact match outside the
                      // folder cannot displace a match by folded case inside it.
                      if (!common.isCliEnabled || !inScope(common.folderPath, folder)) {
                          return;
                      }
                      if (label == name) {
                          exact.push_back({id, label, common.folderPath});
                      } else if (equalIgnoringASCIICase(label, name)) {
                          folded.push_back({id, label, common.folderPath});
                      }
                  });
    // A single exact match sets all the folded ones aside: asked for "Deploy", an item "Deploy" in
    // a subfolder is taken even if "deploy" lies right in the folder.
    auto& found = exact.empty() ? folded : exact;
    const auto& kind = vaultItemKind(type);
    if (found.empty()) {
        const auto scope = VaultFolderPath::normalized(folder);
        return "No " + std::string(kind.singularName) + " with CLI access named \"" + std::string(name) +
               "\" is " +
               (scope ? "in the vault folder " + *scope + " or below it."
                      : std::string("at the top level of the vault."));
    }
    if (found.size() > 1) {
        // Of "Deploy" in "Work" and in "Work/CI", asked for with the folder "Work", only the first
        // has that very folder and is returned. Two in "Work" itself, or one in each of two
        // subfolders, stay ambiguous and go on to the message.
        std::vector<ListedItem> right;
        std::ranges::copy_if(found, std::back_inserter(right), [&](const ListedItem& item) {
            return VaultFolderPath::normalized(item.folderPath) == VaultFolderPath::normalized(folder);
        });
        if (right.size() == 1) {
            return right.front();
        }
    }
    if (found.size() > 1) {
        std::string where;
        for (const auto& item : found) {
            where += (where.empty() ? "" : ", ") + folderText(item.folderPath);
        }
        return std::to_string(found.size()) + " " + std::string(kind.singularName) + "s are named \"" +
               std::string(name) + "\" (in " + where +
               "): give the folder of the one you mean, or its ID as " + "quorvel list " +
               std::string(kind.commandPluralWords.front()) + " shows it.";
    }
    return found.front();
}

std::optional<std::string> sharedNameMessage(const BridgeListPayload& list, VaultItemType type,
                                             std::string_view name) {
    // Only folder texts are kept, as the message needs no more. Items are taken from the whole
    // vault, without a folder scope.
    std::vector<std::string> exact;
    std::vector<std::string> folded;
    forEachListed(list, type,
                  [&](const platform::Uuid&, const std::string& label, const BridgeItemCommon& common) {
                      if (!common.isCliEnabled) {
                          return;
                      }
                      if (label == name) {
                          exact.push_back(folderText(common.folderPath));
                      } else if (equalIgnoringASCIICase(label, name)) {
                          folded.push_back(folderText(common.folderPath));
                      }
                  });
    auto& found = exact.empty() ? folded : exact;
    if (found.size() < 2) {
        return std::nullopt;
    }
    // The count is of items, so it is taken before equal folders are merged: items in "Work",
    // "Work" and "Home" read as 3 items in "Home, Work". The sort comes first because std::unique
    // drops only neighbours.
    const auto count = found.size();
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::string where;
    for (const auto& folder : found) {
        where += (where.empty() ? "" : ", ") + folder;
    }
    const auto& kind = vaultItemKind(type);
    return std::to_string(count) + " " + std::string(kind.singularName) + "s are named '" +
           std::string(name) + "' (in " + where + "): name the folder of the one you mean, as in " +
           std::string(kind.typeWord) + ":" + std::string(name) + " --folder <folder>, or its ID.";
}

std::vector<ListedItem> listedItemsInFolder(const BridgeListPayload& list, VaultItemType type,
                                            const std::optional<std::string>& folder, bool allMachines,
                                            const std::optional<std::string>& machineID) {
    std::vector<ListedItem> items;
    forEachListed(
        list, type, [&](const platform::Uuid& id, const std::string& label, const BridgeItemCommon& common) {
            // An item with no machine recorded belongs everywhere. When `machineID` is none, items
            // that do record a machine are left out unless `allMachines` is set.
            const bool here = allMachines || !common.scrapeMachineId || common.scrapeMachineId == machineID;
            if (common.isCliEnabled && here && inScope(common.folderPath, folder)) {
                items.push_back({id, label, common.folderPath});
            }
        });
    return items;
}

} // namespace quorvel::cli
