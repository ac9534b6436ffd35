#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The item a name picks among the items of a vault list that lie in a
// folder, as commands that take a name and --folder, or a quorvel://
// reference by name with ?folder=, find it: the bridge's reads and grants
// find an item by name or ID across the whole vault, where one name can be
// two items.
namespace quorvel::cli {

struct ListedItem {
    platform::Uuid id;
    std::string name;
    std::optional<std::string> folderPath;
    friend bool operator==(const ListedItem&, const ListedItem&) = default;
};

// The CLI-enabled item of `type` named `name` (exactly, else ignoring the
// case of ASCII letters) in `folder` or below it ("/" or none: the top
// level only). Of several, the one right in `folder`. The message naming
// the folders when the name is still more than one item there, or saying
// that it is none.
std::variant<ListedItem, std::string> findListedItem(const BridgeListPayload& list, VaultItemType type,
                                                     std::string_view name,
                                                     const std::optional<std::string>& folder);

// What to say when a read by `name` alone found nothing because the name is
// more than one CLI-enabled item of `type` across the vault (exactly, else
// ignoring the case of ASCII letters): how many and their folders, as the
// bridge names them for an agent. None when it is one item or none.
std::optional<std::string> sharedNameMessage(const BridgeListPayload& list, VaultItemType type,
                                             std::string_view name);

// Every CLI-enabled item of `type` in `folder` or below it, those collected
// on another computer than `machineID` only with `allMachines`, as list
// shows them.
std::vector<ListedItem> listedItemsInFolder(const BridgeListPayload& list, VaultItemType type,
                                            const std::optional<std::string>& folder, bool allMachines,
                                            const std::optional<std::string>& machineID);

} // namespace quorvel::cli
