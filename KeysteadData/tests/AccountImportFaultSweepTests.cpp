/*
 * Checks that an overwriting import interrupted by one failing keychain call leaves each account
 * wholly as it was or wholly as imported. The test stores two accounts, snapshots the keychain
 * items, and records what a new process finds before and after an undisturbed import. The sweep
 * then restores the snapshot, repeats the import with the failure placed at another call, and
 * compares the result with those two views. Reading goes through a fresh account stack, so nothing
 * the importing stack holds in memory can stand in for data that was not stored.
 */
#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Files/Json.hpp"

#include "AccountTestSupport.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::Uuid;
using Policy = AccountImportConflictPolicy;
namespace json = platform::json;

// The record (as JSON) and the secret of each account a new process finds,
// by identifier, and its folders.
struct SeenAccounts {
    std::map<std::string, std::string> accounts;
    std::vector<std::string> folders;
};

// The span borrows the string's bytes, so the text must stay alive and unchanged for as long as
// the span is read.
std::span<const std::uint8_t> textSpan(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string exportItem(const std::string& id, const std::string& issuer, const std::string& account,
                       const std::string& secret, int period, const std::string& folder = "") {
    json::Json item = {{"primary", id},    {"issuer", issuer}, {"account", account},
                       {"secret", secret}, {"period", period}, {"added", "2024-01-02T03:04:05Z"}};
    if (!folder.empty()) {
        item["folderPath"] = folder;
    }
    return json::dump(item);
}

// Uppercase matters here: seenByANewProcess() keys its map by uppercaseString(), so a lowercase
// identifier would never be found in it.
const std::string kStored = "0F8FAD5B-D9CB-469F-A165-708677289501";
const std::string kOther = "0F8FAD5B-D9CB-469F-A165-708677289502";
const std::string kNew = "0F8FAD5B-D9CB-469F-A165-708677289510";
const std::string kLater = "0F8FAD5B-D9CB-469F-A165-708677289511";
const std::string kSkipped = "0F8FAD5B-D9CB-469F-A165-708677289512";

class AccountImportFaultSweep : public KeychainFixture {
protected:
    SeenAccounts seenByANewProcess() {
        AccountStack stack(keychain_, reconciler_, clock_);
        const auto stored = stack.metadata.loadAccountMetadata();
        stack.repository.load();
        SeenAccounts seen;
        seen.folders = stack.repository.folders();
        EXPECT_EQ(stack.repository.accounts().size(), stored.size());
        for (const auto& record : stack.repository.accounts()) {
            // Record and secret form one text so that a single comparison covers both: a new
            // record beside an old secret matches neither the earlier view nor the later one.
            std::string text = json::dump(record.toJson(DateCoding::iso8601));
            try {
                text += " / " + std::string(stack.keychainStore.readSecret(record.id()).view());
            } catch (const KeychainError& error) {
                ADD_FAILURE() << "a listed account lost its secret: " << error.description();
            }
            EXPECT_TRUE(seen.accounts.emplace(record.id().uppercaseString(), text).second);
        }
        return seen;
    }

    static std::int64_t import(AccountStack& stack, const std::string& document) {
        return stack.repository.importAccounts(textSpan(document), Policy::overwriteExisting);
    }

    KeychainItemsSnapshot snapshot_{platform::paths::applicationSupportDirectory()};
};

TEST_F(AccountImportFaultSweep, AnImportStoresEachAccountWhollyOrNotAtAll) {
    {
        AccountStack stack(keychain_, reconciler_, clock_);
        ASSERT_EQ(import(stack, R"({"items": [)" +
                                    exportItem(kStored, "GitHub", "me", "c3RvcmVk", 30, "Work") + ", " +
                                    exportItem(kOther, "Bank", "you", "b3RoZXI=", 30) + "]}"),
                  2);
    }
    snapshot_.save();
    // Overwrites one stored account, adds two in a new folder and skips one
    // whose issuer and label are stored already.
    const std::string document = R"({"items": [)" +
                                 exportItem(kStored, "GitHub", "me", "bmV3IHNlY3JldA==", 60) + ", " +
                                 exportItem(kNew, "New", "new", "YWRkZWQ=", 30, "Imported") + ", " +
                                 exportItem(kLater, "Later", "later", "bGF0ZXI=", 30, "Imported") + ", " +
                                 exportItem(kSkipped, "bank", "YOU", "c2tpcHBlZA==", 30) + "]}";
    const auto before = seenByANewProcess();
    std::int64_t imported = 0;
    {
        AccountStack stack(keychain_, reconciler_, clock_);
        imported = import(stack, document);
    }
    ASSERT_EQ(imported, 3);
    const auto after = seenByANewProcess();

    sweepEveryKeychainCall([&](std::size_t passing) {
        // Restoring comes before the stack is built, so that each pass imports into the same two
        // stored accounts.
        snapshot_.restore();
        AccountStack stack(keychain_, reconciler_, clock_);
        ArmedKeychainFault fault(*faults_, passing, false);
        std::optional<std::int64_t> count;
        try {
            count = import(stack, document);
        } catch (const KeychainError& error) {
            EXPECT_TRUE(error.isUnknown(platform::errSecIO)) << error.description();
        } catch (const MetadataLoadError& error) {
            EXPECT_EQ(error.status(), platform::errSecIO) << error.description();
        }
        // Disarmed before the keychain is read again, so that a fault the import did not reach
        // cannot hit the reads that check it.
        const bool fired = fault.disarm();

        const auto seen = seenByANewProcess();
        // After an import that threw, count is empty and equals no number, so this check applies
        // only when all 3 accounts were reported.
        if (count == imported) {
            EXPECT_EQ(seen.accounts, after.accounts) << "the import reported every account stored";
        }
        for (const auto& id : {kStored, kOther, kNew, kLater, kSkipped}) {
            // Absence counts as a state: kNew may be missing or complete, while kSkipped, which
            // neither view holds, has to stay missing.
            const auto state = [&](const SeenAccounts& accounts) -> std::optional<std::string> {
                const auto found = accounts.accounts.find(id);
                return found == accounts.accounts.end() ? std::nullopt : std::optional(found->second);
            };
            EXPECT_TRUE(state(seen) == state(before) || state(seen) == state(after))
                << id << " is " << state(seen).value_or("gone");
        }
        if (count) {
            std::int64_t stored = 0;
            // Only accounts in their final form count. If kStored was overwritten and kNew added
            // but kLater failed, the import must return 2; kStored still holding its old secret
            // would not count.
            for (const auto& id : {kStored, kNew, kLater}) {
                stored += seen.accounts.contains(id) && seen.accounts.at(id) == after.accounts.at(id) ? 1 : 0;
            }
            EXPECT_EQ(*count, stored) << "the count is what the import stored";
        }
        // The folder list is compared as a whole and apart from the accounts, so either list is
        // accepted whichever accounts were stored.
        EXPECT_TRUE(seen.folders == before.folders || seen.folders == after.folders);
        return fired;
    });
}

} // namespace
} // namespace quorvel
