/*
 * Checks how VaultMetadataStore decodes, normalises, orders, merges and hides folder paths. The
 * first tests call the store's static functions on plain values. Those built on VaultFolderTest
 * write through store_, or plant raw text in the local or legacy copy, and then read the result
 * back. Within such a test the stored data carries over from one step to the next, so the order of
 * the calls matters.
 */
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::SecretBytes;
namespace json = platform::json;
using Store = VaultMetadataStore;
using Paths = std::vector<std::string>;

VaultFolderState state(VaultItemType type, std::string path, Date at, bool isDeleted) {
    return {type, std::move(path), at, isDeleted};
}

std::string statesJson(const std::vector<VaultFolderState>& states) {
    return Store::encodeList(states);
}

class VaultFolderTest : public VaultStoreFixture {};

TEST(VaultFolderDecoding, EitherFormDecodesAndAnythingElseDoesNot) {
    // An empty optional means the text is refused, while an empty map means it was decoded and
    // named no folder. A plain array of paths, which gives no kind for them, belongs to the second
    // group.
    const struct {
        const char* name;
        const char* text;
        std::optional<VaultFolderMap> expected;
    } cases[] = {
        {"object with duplicates, blanks and an unknown kind",
         R"({"password":[" Work / Clients ","Work/Clients",""],"Password":["x"],"notes":["y"]})",
         VaultFolderMap{{VaultItemType::password, {"Work/Clients"}}}},
        {"kind whose list normalises away", R"({"sshKey":["/", " "]})", VaultFolderMap{}},
        {"plain array of paths", R"(["Work","Home"])", VaultFolderMap{}},
        {"string", R"("Work")", std::nullopt},
        {"object with a non-text path", R"({"password":[1]})", std::nullopt},
        {"not JSON", "{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Store::decodeFolderMap(c.text), c.expected);
    }
}

TEST(VaultFolderVisibility, DeletionsCoverTheFolderAndItsSubtreeUntilRestored) {
    const std::vector<VaultFolderState> deleted = {state(VaultItemType::password, "Work", kT0, true)};
    // Keeps the deletion of Work at kT0 and adds a state that restores only its child, so the two
    // dates decide what happens to Work/Clients.
    const auto restoredAt = [&](Date at) {
        auto states = deleted;
        states.push_back(state(VaultItemType::password, "Work/Clients", at, false));
        return states;
    };
    // A deletion reaches down by whole path components: Work covers Work/Clients but not Workshop.
    // A restore must be later than the deletion to win, so kT0 + 1s shows the child again and kT0
    // does not. In the last row both states of Work carry kT0, and the folder is hidden.
    const struct {
        const char* name;
        std::string path;
        std::vector<VaultFolderState> states;
        bool visible;
    } cases[] = {
        {"the deleted folder", "Work", deleted, false},
        {"a folder below it", "Work/Clients", deleted, false},
        {"a sibling sharing its prefix", "Workshop", deleted, true},
        {"a folder with no states", "Home", {}, true},
        {"restored a second later", "Work/Clients", restoredAt(kT0 + 1s), true},
        {"restored at the same instant", "Work/Clients", restoredAt(kT0), false},
        {"the deleted one beside a restored child", "Work", restoredAt(kT0 + 1s), false},
        {"own deletion after an earlier restore",
         "Work",
         {state(VaultItemType::password, "Work", kT0, false),
          state(VaultItemType::password, "Work", kT0, true)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Store::isFolderVisible(c.path, c.states), c.visible);
    }

    const VaultFolderMap folders{{VaultItemType::password, {"Work", "Work/Clients", "Workshop"}},
                                 {VaultItemType::apiKey, {"Work"}}};
    EXPECT_EQ(Store::applyFolderStates(folders, deleted),
              (VaultFolderMap{{VaultItemType::password, {"Workshop"}}, {VaultItemType::apiKey, {"Work"}}}))
        << "states of one kind never hide another kind's folders";
}

TEST(VaultFolderStateOrder, KindsByRawTextThenPaths) {
    std::vector<VaultFolderState> states = {
        state(VaultItemType::sshKey, "a", kT0, false),      state(VaultItemType::password, "b", kT0, false),
        state(VaultItemType::secureNote, "a", kT0, false),  state(VaultItemType::apiKey, "z", kT0, false),
        state(VaultItemType::certificate, "a", kT0, false), state(VaultItemType::password, "A", kT0, false)};
    // Paths are compared only within one kind, which is why the apiKey path z still comes first.
    // The kinds go by their text, so secureNote stands before sshKey.
    std::ranges::stable_sort(states, &Store::folderStateOrder);
    std::vector<std::string> order;
    for (const auto& s : states) {
        order.push_back(std::string(rawValue(s.type)) + ":" + s.path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"apiKey:z", "certificate:a", "password:A", "password:b",
                                               "secureNote:a", "sshKey:a"}));
}

TEST_F(VaultFolderTest, LoadUnitesCopiesAppliesStatesAndWritesNothing) {
    store_.saveFolderStates({state(VaultItemType::password, "Old", kT0, true)});
    EXPECT_EQ(store_.loadFolders(), VaultFolderMap{}) << "no folder data: no folders, states or not";

    plantLocal(Store::kFoldersKey, R"({"password":["Local","Old/Sub"]})");
    // The password folders of both copies are joined, giving Legacy and Local. The stored deletion
    // of Old hides Old/Sub among the passwords but leaves the apiKey folder Old alone, since a
    // state counts only for its own kind.
    plantLegacy(Store::kFoldersKey, R"({"password":["Legacy"],"apiKey":["Old"]})");
    EXPECT_EQ(store_.loadFolders(), (VaultFolderMap{{VaultItemType::password, {"Legacy", "Local"}},
                                                    {VaultItemType::apiKey, {"Old"}}}));
    // Old/Sub is still in the local text: the union and the hiding shape what the load returns and
    // are not written back.
    EXPECT_EQ(local(Store::kFoldersKey), R"({"password":["Local","Old/Sub"]})");

    // The legacy entry is taken out before another is planted under the same key. The local copy
    // still decodes, so this shows that one unreadable copy is enough to fail the load.
    keychain_.remove(
        rawQuery(platform::KeychainPartition::synchronizable, kLegacyService, Store::kFoldersKey));
    plantLegacy(Store::kFoldersKey, R"("Work")");
    try {
        store_.loadFolders();
        FAIL() << "expected decodeFailed";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error, MetadataLoadError::decodeFailed("Unable to decode vault folders"));
    }
}

TEST_F(VaultFolderTest, SaveReplacesInNormalFormAndMergeDropsHiddenFolders) {
    // A kind whose paths all normalise to nothing is dropped together with its key, as is a kind
    // given no paths.
    store_.saveFolders({{VaultItemType::password, {"", " "}}, {VaultItemType::sshKey, {}}});
    EXPECT_EQ(local(Store::kFoldersKey), "{}");
    EXPECT_EQ(store_.loadFolders(), VaultFolderMap{});

    store_.saveFolders({{VaultItemType::password, {"b", " a // c "}}, {VaultItemType::secureNote, {"Gone"}}});
    store_.saveFolderStates({state(VaultItemType::secureNote, "Gone", kT0, true)});
    // b is in both lists and is kept once. New is placed after b, which a plain byte order would
    // not do. Gone was the only secureNote folder and is hidden, so the kind itself leaves the
    // stored text.
    store_.mergeFolders({{VaultItemType::password, {"b", "New"}}});
    EXPECT_EQ(json::parse(*local(Store::kFoldersKey)), json::parse(R"({"password":["a/c","b","New"]})"));
}

TEST_F(VaultFolderTest, StatesKeepTheNewestPerKindAndNormalisedPath) {
    // The path " / " normalises to nothing, so its state is not stored; the second path is stored
    // as Work/Clients.
    store_.saveFolderStates({state(VaultItemType::password, " / ", kT0, true),
                             state(VaultItemType::password, " Work // Clients ", kT0, true),
                             state(VaultItemType::password, "Home", kT0 + 5s, true)});
    EXPECT_EQ(store_.loadFolderStates(),
              (std::vector{state(VaultItemType::password, "Home", kT0 + 5s, true),
                           state(VaultItemType::password, "Work/Clients", kT0, true)}));

    store_.saveFolderStates({state(VaultItemType::password, "Work/Clients", kT0, false),
                             state(VaultItemType::password, "Home", kT0 + 4s, false)});
    EXPECT_EQ(store_.loadFolderStates(),
              (std::vector{state(VaultItemType::password, "Home", kT0 + 5s, true),
                           state(VaultItemType::password, "Work/Clients", kT0, false)}))
        << "an equal time replaces, an older one does not";

    // The legacy state for Work/Clients has the same date, kT0, as the local one but the opposite
    // flag. The local restore stands, so a tie between two copies is settled differently from a
    // tie between a stored state and a newly saved one, where the new one wins.
    plantLegacy(Store::kFolderStatesKey,
                statesJson({state(VaultItemType::password, "Work/Clients", kT0, true),
                            state(VaultItemType::apiKey, " x ", kT0, true)}));
    EXPECT_EQ(store_.loadFolderStates(),
              (std::vector{state(VaultItemType::apiKey, "x", kT0, true),
                           state(VaultItemType::password, "Home", kT0 + 5s, true),
                           state(VaultItemType::password, "Work/Clients", kT0, false)}))
        << "on a tie the copy read first stands";
}

TEST_F(VaultFolderTest, StateDatesWithFractionsAreRefused) {
    // One state with half a second in its date blocks more than the reading of states: saving
    // another state fails as well, because the stored list has to be read first.
    plantLocal(Store::kFolderStatesKey,
               R"([{"type":"password","path":"a","modifiedAt":"2024-01-10T08:00:00.5Z","isDeleted":true}])");
    EXPECT_THROW(store_.loadFolderStates(), MetadataLoadError);
    EXPECT_THROW(store_.saveFolderStates({state(VaultItemType::password, "b", kT0, false)}),
                 MetadataLoadError);
    // This folder list is well formed, so the failure comes from the states that loadFolders
    // applies to it.
    plantLocal(Store::kFoldersKey, R"({"password":["a"]})");
    EXPECT_THROW(store_.loadFolders(), MetadataLoadError);
}

} // namespace
} // namespace quorvel
