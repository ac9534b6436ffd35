/*
 * Checks how items are found by name and folder in a list that is already at hand, without running
 * the tool or a bridge. `vault` gives each test the same API keys and one password; the tests then
 * ask for a single item, for the message about a name several items share, and for the items of a
 * folder. Items are numbered, so an expected result can be given as a plain number.
 */
#include "QuorvelCLI/ListedItemLookup.hpp"

#include <gtest/gtest.h>

namespace quorvel::cli::ListedItemLookupTests_tests {
namespace {

using Found = std::variant<ListedItem, std::string>;

// Pads the number to the twelve digits of the last group, so 10 ends in 000000000010. `n` must not
// be negative.
platform::Uuid id(int n) {
    const auto digits = std::to_string(n);
    return *platform::Uuid::parse("00000000-0000-0000-0000-" + std::string(12 - digits.size(), '0') + digits);
}

// The defaults give a key with CLI access and no machine, so a call states only what sets its key
// apart.
BridgeAPIKey apiKey(int n, std::string name, std::optional<std::string> folder, bool cliEnabled = true,
                    std::optional<std::string> machine = std::nullopt) {
    BridgeAPIKey key;
    key.id = id(n);
    key.name = std::move(name);
    key.common.folderPath = std::move(folder);
    key.common.isCliEnabled = cliEnabled;
    key.common.scrapeMachineId = std::move(machine);
    return key;
}

// Two keys of one name in two folders, one of them in a folder below the
// other's, as a person files copies of a key.
BridgeListPayload vault() {
    BridgeListPayload list;
    // Keys 1 to 3 share a name, key 5 has no CLI access, key 6 carries another machine's id and
    // key 7 has no folder. Tests refer to these numbers, so a new key needs an unused one.
    list.apiKeys = {apiKey(1, "API_TOKEN", "Shared"),   apiKey(2, "API_TOKEN", "Shared/Old"),
                    apiKey(3, "API_TOKEN", "Work"),     apiKey(4, "Stripe", "Work/Shop"),
                    apiKey(5, "Hidden", "Work", false), apiKey(6, "Scraped", "Work", true, "other-machine"),
                    apiKey(7, "Loose", std::nullopt)};
    BridgePassword password;
    password.id = id(8);
    // Named like key 4 but filed right in `Work`, so a lookup that ignored the kind would find the
    // wrong item.
    password.name = "Stripe";
    password.common.folderPath = "Work";
    list.passwords = {password};
    return list;
}

TEST(ListedItemLookup, AFolderPicksOneItemOfANameOrTheMessageNamesTheFolders) {
    const auto list = vault();
    // With `found` set, that id is expected and `message` is not looked at; otherwise `message` is
    // a part of the returned text. `stripe` in `Work` gives key 4: no key there has that exact
    // name, and `Stripe` in `Work/Shop` matches once letter case is ignored.
    const struct {
        std::string name;
        std::optional<std::string> folder;
        std::optional<int> found;
        std::string message;
    } cases[] = {
        // Right in the folder wins over the copy below it.
        {"API_TOKEN", "Shared", 1, ""},
        {"API_TOKEN", " Shared/ ", 1, ""},
        {"API_TOKEN", "Work", 3, ""},
        // Below the folder, and letter case where no exact name is.
        {"stripe", "Work", 4, ""},
        {"Loose", "/", 7, ""},
        {"Loose", std::nullopt, 7, ""},
        {"API_TOKEN", "/", std::nullopt,
         "No API key with CLI access named \"API_TOKEN\" is at the top level of the vault."},
        {"Hidden", "Work", std::nullopt, "No API key with CLI access named \"Hidden\""},
        {"API_TOKEN", "Nowhere", std::nullopt, "is in the vault folder Nowhere or below it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.folder.value_or("(none)"));
        const Found found = findListedItem(list, VaultItemType::apiKey, c.name, c.folder);
        if (c.found) {
            ASSERT_TRUE(std::holds_alternative<ListedItem>(found)) << std::get<std::string>(found);
            EXPECT_EQ(std::get<ListedItem>(found).id, id(*c.found));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(found));
            EXPECT_NE(std::get<std::string>(found).find(c.message), std::string::npos)
                << std::get<std::string>(found);
        }
    }
    // Naming the subfolder reaches the copy that a lookup in `Shared` passes over.
    EXPECT_EQ(std::get<ListedItem>(findListedItem(list, VaultItemType::apiKey, "API_TOKEN", "Shared/Old")).id,
              id(2));
    // Two folders below the scope, neither right in it: both are named.
    BridgeListPayload copies;
    copies.apiKeys = {apiKey(1, "API_TOKEN", "Team/A"), apiKey(2, "API_TOKEN", "Team/B")};
    const Found either = findListedItem(copies, VaultItemType::apiKey, "API_TOKEN", "Team");
    ASSERT_TRUE(std::holds_alternative<std::string>(either));
    EXPECT_EQ(std::get<std::string>(either),
              "2 API keys are named \"API_TOKEN\" (in Team/A, Team/B): give the "
              "folder of the one you mean, or its ID as quorvel list api-keys "
              "shows it.");
    // The kind is the one asked for.
    EXPECT_EQ(std::get<ListedItem>(findListedItem(list, VaultItemType::password, "Stripe", "Work")).id,
              id(8));
}

// A name alone that is several items across the vault: their count and
// folders, each folder once; one item, none, or items without CLI access
// are no shared name.
TEST(ListedItemLookup, ANameAloneThatIsSeveralItemsNamesTheirFolders) {
    // Key 9 differs from `API_TOKEN` only in letter case, 10 is a second `Hidden` without CLI
    // access, and 11 and 12 share both name and folder.
    auto list = vault();
    list.apiKeys.push_back(apiKey(9, "api_token", "Home"));
    list.apiKeys.push_back(apiKey(10, "Hidden", "Home", false));
    list.apiKeys.push_back(apiKey(11, "Twice", "Work"));
    list.apiKeys.push_back(apiKey(12, "Twice", "Work"));
    // `API_TOKEN` counts keys 1, 2 and 3 and leaves 9 out. `Api_Token` matches none exactly, so
    // all four count, and `Home` comes first although key 9 was added last: the folders are
    // sorted.
    const struct {
        std::string name;
        std::optional<std::string> message;
    } cases[] = {
        {"API_TOKEN",
         "3 API keys are named 'API_TOKEN' (in Shared, Shared/Old, Work): name the folder of the "
         "one you mean, as in api-key:API_TOKEN --folder <folder>, or its ID."},
        // Letter case counts only where no name is exact.
        {"Api_Token", "4 API keys are named 'Api_Token' (in Home, Shared, Shared/Old, Work)"},
        {"Twice", "2 API keys are named 'Twice' (in Work)"},
        {"Loose", std::nullopt},
        {"Hidden", std::nullopt},
        {"Nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = sharedNameMessage(list, VaultItemType::apiKey, c.name);
        // Stops on a mismatch, so the expected message is dereferenced below only when there is
        // one.
        ASSERT_EQ(message.has_value(), c.message.has_value()) << message.value_or("");
        if (message) {
            EXPECT_TRUE(message->starts_with(*c.message)) << *message;
        }
    }
    EXPECT_FALSE(sharedNameMessage(list, VaultItemType::password, "API_TOKEN")) << "the kind asked for only";
}

TEST(ListedItemLookup, AFoldersItemsAreThoseOfThisComputerUnlessAllAreAskedFor) {
    const auto list = vault();
    const auto ids = [&](bool allMachines) {
        std::vector<platform::Uuid> found;
        for (const auto& item :
             listedItemsInFolder(list, VaultItemType::apiKey, "Work", allMachines, "this")) {
            found.push_back(item.id);
        }
        return found;
    };
    // Key 4 lies in `Work/Shop`, so folders below count too. Key 5 is in neither result, as it has
    // no CLI access. The comparison includes the order.
    EXPECT_EQ(ids(false), (std::vector{id(3), id(4)}));
    EXPECT_EQ(ids(true), (std::vector{id(3), id(4), id(6)}));
    // `/` means the top level alone, where only key 7 lies.
    EXPECT_EQ(listedItemsInFolder(list, VaultItemType::apiKey, "/", false, "this").size(), 1u);
}

} // namespace
} // namespace quorvel::cli::ListedItemLookupTests_tests
