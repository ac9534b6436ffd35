#include "KeysteadCore/Vault/VaultItemNameMatcher.hpp"
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"
#include "WorkspaceTestFolders.hpp"

#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::readText;
using testing::writeText;

// Valid on its own and also a base for longer files: tests drop the last character and append more
// keys, so the text must end in its closing brace with nothing after it.
constexpr std::string_view minimal =
    R"({"schemaVersion": 1, "workspace": {"name": "Shop", "quorvelFolder": "Work/Shop"}, "managedEnvFiles": [".env"]})";

// Decoding and validity are two separate results. A wrong shape gives no config, while a
// well-shaped file with bad values decodes and then fails isValid: schemaVersion 4 decodes but is
// not valid, and a missing schemaVersion does not decode.
TEST(WorkspaceConfigFileDecoding, ATableOfFiles) {
    struct Case {
        std::string text;
        bool decodes;
        bool valid;
    };
    // Replaces the closing brace by a comma, the tail and a new brace, so a tail of "guard": null
    // becomes the fourth top-level key of the minimal file.
    const auto with = [](std::string_view tail) {
        std::string text(minimal);
        text.pop_back();
        return text + ", " + std::string(tail) + "}";
    };
    // Versions 1 to 3 are valid and 0 and 4 are not. Two bindings that share the name A do not
    // make a file invalid. A null guard counts as absent, but a guard object without a boolean
    // autoTabs fails the decode. Unknown keys such as "future" are tolerated, whereas a known key
    // with the wrong element type, like the 3 among the agent rules, is not.
    const std::vector<Case> cases{
        {std::string(minimal), true, true},
        {R"({"schemaVersion": 2, "workspace": {"name": "Shop", "quorvelFolder": "F"}, "managedEnvFiles": [],
            "envBindings": [{"name": "A", "reference": "quorvel://password/a"}, {"name": "A", "reference": "quorvel://password/b"}]})",
         true, true},
        {R"({"schemaVersion": 3, "workspace": {"name": "S", "quorvelFolder": "F"}, "managedEnvFiles": []})",
         true, true},
        {R"({"schemaVersion": 4, "workspace": {"name": "S", "quorvelFolder": "F"}, "managedEnvFiles": []})",
         true, false},
        {R"({"schemaVersion": 0, "workspace": {"name": "S", "quorvelFolder": "F"}, "managedEnvFiles": []})",
         true, false},
        {R"({"workspace": {"name": "S", "quorvelFolder": "F"}, "managedEnvFiles": []})", false, false},
        {R"({"schemaVersion": 1, "workspace": {"name": "   ", "quorvelFolder": "F"}, "managedEnvFiles": []})",
         true, false},
        {R"({"schemaVersion": 1, "workspace": {"name": "  S", "quorvelFolder": " "}, "managedEnvFiles": []})",
         true, false},
        {with(R"("guard": null)"), true, true},
        {with(R"("guard": true)"), false, false},
        {with(R"("guard": {})"), false, false},
        {with(R"("guard": {"autoTabs": "yes"})"), false, false},
        {with(R"("envBindings": [{"name": "A"}])"), false, false},
        {with(R"("envFileEnvironments": {".env": "prod"})"), false, false},
        {with(R"("agents": {"rules": ["codex", 3]})"), false, false},
        {with(R"("mcpUpstreams": [{"x": 1}], "future": {"deep": [1, 2]})"), true, true},
        {"[1, 2]", false, false},
        {"{not json", false, false},
    };
    for (const auto& each : cases) {
        const auto config = WorkspaceConfigFile::decode(each.text);
        EXPECT_EQ(config.has_value(), each.decodes) << each.text;
        // Validity has meaning just for a decoded config, so the valid column is ignored in rows
        // whose decodes is false.
        if (config) {
            EXPECT_EQ(config->isValid(), each.valid) << each.text;
        }
    }
    // An unknown key inside guard does not disturb the decode. With guard null, auto guard reads
    // as enabled, so it is on unless the file says otherwise.
    const auto guarded = WorkspaceConfigFile::decode(with(R"("guard": {"autoTabs": false, "other": 1})"));
    ASSERT_TRUE(guarded);
    EXPECT_FALSE(guarded->autoGuardEnabled());
    EXPECT_TRUE(WorkspaceConfigFile::decode(with(R"("guard": null)"))->autoGuardEnabled());
    const auto spaced = WorkspaceConfigFile::decode(
        R"({"schemaVersion": 1, "workspace": {"name": "  Shop", "quorvelFolder": "F"}, "managedEnvFiles": []})");
    // The blank check on the name must not change what is stored: the leading spaces survive the
    // decode.
    EXPECT_EQ(spaced->workspace.name, "  Shop");
}

// An entry must be a relative path without a ".." part. The rule looks at the parts and not at
// where the path ends up: a/../b would come out as b inside the project and is still refused.
TEST(WorkspaceConfigFileDecoding, OnlyManagedEnvFilesInsideTheProjectAreUsable) {
    for (const auto& [entry, usable] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                                 {"/etc/passwd", false},
                                                                                 {"../x", false},
                                                                                 {"a/../b", false},
                                                                                 {"api/.env", true},
                                                                                 {".env", true}}) {
        EXPECT_EQ(WorkspaceConfigFile::isUsableManagedEnvFile(entry), usable) << entry;
    }
}

// The steps share one config path and replace what lies there, from no file through a plain file
// and links to a pipe.
TEST(WorkspaceConfigFileReading, LargeLinkedAndSpecialFiles) {
    const auto root = freshWorkspaceFolder("project");
    const auto outside = freshWorkspaceFolder("outside");
    std::error_code error;

    // A missing file must be told apart from a refused one, so the error code is part of the
    // contract.
    EXPECT_FALSE(readWorkspaceConfigBytes(root, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    std::string padded(minimal);
    // Pads with spaces to exactly sizeLimit bytes, which shows that the limit itself is still
    // accepted. JSON allows trailing whitespace, so the padded text also decodes.
    padded.append(WorkspaceConfigFile::sizeLimit - padded.size(), ' ');
    writeText(workspaceConfigPath(root), padded);
    auto bytes = readWorkspaceConfigBytes(root, error);
    ASSERT_TRUE(bytes) << error.message();
    EXPECT_TRUE(WorkspaceConfigFile::decode(*bytes));

    // One byte over the limit is refused as a whole rather than cut short.
    writeText(workspaceConfigPath(root), padded + " ");
    EXPECT_FALSE(readWorkspaceConfigBytes(root, error));
    EXPECT_EQ(error, std::errc::file_too_large);

    // A link that stays inside the project is read; one that leads out is not.
    writeText(root / "config/real.json", minimal);
    // create_symlink fails when the path is taken, so the old file has to go first. The relative
    // target is resolved from the folder that holds the link, not from the working folder.
    fs::remove(workspaceConfigPath(root));
    fs::create_symlink("../config/real.json", workspaceConfigPath(root));
    EXPECT_TRUE(readWorkspaceConfigBytes(root, error)) << error.message();
    writeText(outside / "elsewhere.json", minimal);
    fs::remove(workspaceConfigPath(root));
    fs::create_symlink(outside / "elsewhere.json", workspaceConfigPath(root));
    // The target exists and holds a good config, so the refusal comes from where the link leads
    // and not from the content.
    EXPECT_FALSE(readWorkspaceConfigBytes(root, error));
    EXPECT_EQ(error, std::errc::permission_denied);

    fs::remove(workspaceConfigPath(root));
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here.
    // The reader has to turn it down without waiting; if it waited, this test would hang instead
    // of failing.
    ASSERT_EQ(::mkfifo(workspaceConfigPath(root).c_str(), 0600), 0);
    EXPECT_FALSE(readWorkspaceConfigBytes(root, error));
}

TEST(WorkspaceAutoGuardRewrite, KeepsEveryOtherKeyAndFailsWithoutChange) {
    const auto root = freshWorkspaceFolder("guard");
    // With no config to change, the call throws and must not leave a new .quorvel folder behind.
    EXPECT_THROW(setWorkspaceAutoGuard(false, root), std::system_error);
    EXPECT_FALSE(fs::exists(root / ".quorvel"));

    // Valid JSON, but an array has no place for a guard key. The file must keep its exact text.
    writeText(workspaceConfigPath(root), "[1, 2]");
    EXPECT_THROW(setWorkspaceAutoGuard(false, root), std::system_error);
    EXPECT_EQ(readText(workspaceConfigPath(root)), "[1, 2]");

    std::string text(minimal);
    text.pop_back();
    // A guard of true would not decode, yet the rewrite replaces it with an object, so the setting
    // can be changed even when the old value has the wrong shape.
    writeText(workspaceConfigPath(root),
              text + R"(, "guard": true, "mcpUpstreams": [{"url": "https://a/b"}]})");
    setWorkspaceAutoGuard(false, root);
    auto written = platform::json::parse(readText(workspaceConfigPath(root)));
    EXPECT_EQ(platform::json::dump(written["guard"]), R"({"autoTabs":false})");
    // Searches the raw text, so it checks two things: the upstream entry survived, and its slashes
    // were not escaped as \/ on writing.
    EXPECT_NE(readText(workspaceConfigPath(root)).find("https://a/b"), std::string::npos);
    EXPECT_FALSE(WorkspaceConfigFile::decode(readText(workspaceConfigPath(root)))->autoGuardEnabled());

    // An existing guard object is merged into, not replaced: autoTabs flips to true and keep stays
    // 7.
    writeText(workspaceConfigPath(root), text + R"(, "guard": {"autoTabs": false, "keep": 7}})");
    setWorkspaceAutoGuard(true, root);
    written = platform::json::parse(readText(workspaceConfigPath(root)));
    EXPECT_EQ(platform::json::dump(written["guard"]), R"({"autoTabs":true,"keep":7})");

    // A .quorvel that is a link is never written through.
    const auto linked = freshWorkspaceFolder("linked");
    // The link leads to a folder with a good config, so a rewrite that followed it would succeed
    // and change the other project's file. Comparing that file before and after would show it.
    fs::create_symlink(root / ".quorvel", linked / ".quorvel");
    const std::string before = readText(workspaceConfigPath(root));
    EXPECT_THROW(setWorkspaceAutoGuard(false, linked), std::system_error);
    EXPECT_EQ(readText(workspaceConfigPath(root)), before);
}

TEST(WorkspaceQuorvelReferenceParsing, ATableOfReferences) {
    using Type = WorkspaceQuorvelReference::ItemType;
    struct Case {
        std::string text;
        std::optional<WorkspaceQuorvelReference> expected;
    };
    // Scheme and type ignore case, outer spaces are trimmed and percent codes are decoded. A plain
    // slash starts a field while %2F stays in the name, so a%2Fb gives the name "a/b" with no
    // field. Type and field spellings are strict: "cert" is a type and "certificate" is not, and
    // "Key" is refused for an API key. The folder parameter must be lower case, its first use
    // wins, an empty one counts as none, and spaces around its segments go, so " Ops / Keys "
    // becomes "Ops/Keys".
    const std::vector<Case> cases{
        {"  QUORVEL://API-KEY/Stripe%20Live  ",
         WorkspaceQuorvelReference{Type::apiKey, "Stripe Live", {}, {}}},
        {"quorvel://", {}},
        {"quorvel://password", {}},
        {"quorvel:///x", {}},
        {"quorvel://password/", {}},
        {"quorvel://certificate/web", {}},
        {"quorvel://cert/web/privateKey",
         WorkspaceQuorvelReference{Type::certificate, "web", "privateKey", {}}},
        {"quorvel://note/tasks/body", {}},
        {"quorvel://api-key/x/Key", {}},
        {"quorvel://password/x/", WorkspaceQuorvelReference{Type::password, "x", {}, {}}},
        {"quorvel://password/db/username/extra", {}},
        {"quorvel://ssh/deploy?FOLDER=Ops", WorkspaceQuorvelReference{Type::ssh, "deploy", {}, {}}},
        {"quorvel://ssh/deploy?x=1&folder=%20Ops%20/%20Keys%20&folder=Other",
         WorkspaceQuorvelReference{Type::ssh, "deploy", {}, "Ops/Keys"}},
        {"quorvel://ssh/deploy?folder=", WorkspaceQuorvelReference{Type::ssh, "deploy", {}, {}}},
        {"quorvel://ssh/deploy?folder", WorkspaceQuorvelReference{Type::ssh, "deploy", {}, {}}},
        {"quorvel://password/a%2Fb", WorkspaceQuorvelReference{Type::password, "a/b", {}, {}}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(WorkspaceQuorvelReference::parse(each.text), each.expected) << each.text;
    }
}

TEST(WorkspaceVaultReferenceIndexLookups, FoldersIdsSecretsAndEnvironments) {
    using Type = WorkspaceQuorvelReference::ItemType;
    const auto idA = platform::Uuid::random();
    const auto idB = platform::Uuid::random();
    const auto idGone = platform::Uuid::random();
    // The items differ so that a single property decides each lookup. Gone is the one whose last
    // flag is false, which keeps it out of contains and puts it among the missing secrets. Plan is
    // the one whose first flag is false, which keeps it from counting as a credential.
    const WorkspaceVaultReferenceIndex index({
        {Type::password, idA, "DB", "A", {"prod"}, true, true},
        {Type::password, idB, "DB", "B", {"staging"}, true, true},
        {Type::password, idGone, "Gone", "A", {}, true, false},
        {Type::apiKey, platform::Uuid::random(), "Stripe", "Work/App", {"All"}, true, true},
        {Type::note, platform::Uuid::random(), "Plan", "Workshop", {}, false, true},
    });
    // Dereferences the parse result without a check, so the texts passed in must be valid
    // references.
    const auto reference = [](std::string_view text) { return *WorkspaceQuorvelReference::parse(text); };

    EXPECT_TRUE(index.contains(reference("quorvel://password/db")));
    // Without a folder, a name spans folders and finds both DB items; adding ?folder=A leaves one.
    EXPECT_EQ(index.candidates(reference("quorvel://password/DB")).size(), 2u);
    EXPECT_EQ(index.candidates(reference("quorvel://password/DB?folder=A")).size(), 1u);
    // The environments of the matching items are merged: prod comes from the DB in A, staging from
    // the DB in B.
    EXPECT_EQ(index.environmentsForReferences({reference("quorvel://password/DB")}),
              (std::vector<std::string>{"prod", "staging"}));
    // An item's identifier can stand where the name goes.
    EXPECT_TRUE(index.contains(reference("quorvel://password/" + idA.lowercaseString())));
    EXPECT_FALSE(index.contains(reference("quorvel://password/Gone")));
    EXPECT_EQ(index.missingSecretCandidates().size(), 1u);
    // A folder in a reference has to match in full, so Work does not find an item in Work/App. The
    // folder queries below do count subfolders.
    EXPECT_FALSE(index.contains(reference("quorvel://api-key/Stripe?folder=Work")));
    EXPECT_TRUE(index.contains(reference("quorvel://api-key/Stripe?folder=Work/App")));
    EXPECT_TRUE(index.hasItemsInFolder("Work"));
    // Folders are compared by whole segments. Wor is a text prefix of both Work/App and Workshop,
    // but a parent of neither.
    EXPECT_FALSE(index.hasItemsInFolder("Wor"));
    EXPECT_TRUE(index.hasItemsInFolder("Workshop"));
    EXPECT_FALSE(index.hasCredentialsInFolder("Workshop"));
    // "All" matches from either side: Stripe is stored under All and is found for prod, and the DB
    // in B is stored under staging and is found when All is asked for. The DB in A has prod alone,
    // so staging misses it.
    EXPECT_TRUE(index.hasCredentialNamed("Stripe", "Work", {"prod"}));
    EXPECT_FALSE(index.hasCredentialNamed("DB", "A", {"staging"}));
    EXPECT_TRUE(index.hasCredentialNamed("DB", "B", {"All"}));
    // Work/App lies under Work, but its single environment is All, which is not reported as a
    // name.
    EXPECT_EQ(index.environmentsInFolder("Work"), std::vector<std::string>{});
    // Stripe is the one bindable item under Work, and the two DB items are the ones elsewhere.
    // With no workspace folder nothing belongs to it, so the three together count as other
    // folders. Gone and Plan appear in neither scope.
    EXPECT_EQ(
        index.bindableCandidatesForPicker(WorkspaceVaultReferenceIndex::PickerScope::thisWorkspace, "Work")
            .size(),
        1u);
    EXPECT_EQ(
        index.bindableCandidatesForPicker(WorkspaceVaultReferenceIndex::PickerScope::otherFolders, "Work")
            .size(),
        2u);
    EXPECT_EQ(index
                  .bindableCandidatesForPicker(WorkspaceVaultReferenceIndex::PickerScope::otherFolders,
                                               std::nullopt)
                  .size(),
              3u);
}

// A reference that names no folder is looked up by its name's tiers; what
// it finds must be what the vault's matcher finds comparing every item.
TEST(WorkspaceVaultReferenceIndexLookups, ANameAloneFindsWhatTheMatcherFinds) {
    using Type = WorkspaceQuorvelReference::ItemType;
    const auto idOther = platform::Uuid::random();
    // The names differ in the ways a lookup key could get wrong: letter case, a composed against a
    // combining accent, sharp s against ss, and outer spaces. The last item shares its name with
    // an API key but is a password, so a lookup that forgot the type would return it.
    const std::vector<WorkspaceVaultReferenceIndex::Item> items{
        {Type::apiKey, platform::Uuid::random(), "Stripe", "A", {}, true, true},
        {Type::apiKey, platform::Uuid::random(), "stripe", "B", {}, true, true},
        {Type::apiKey, platform::Uuid::random(), "STRIPE", std::nullopt, {}, true, true},
        {Type::apiKey, platform::Uuid::random(), "Caf\u00e9", "A", {}, true, true},
        {Type::apiKey, platform::Uuid::random(), "Cafe\u0301", "B", {}, true, true},
        {Type::apiKey, platform::Uuid::random(), "Stra\u00dfe", "A", {}, true, true},
        {Type::apiKey, platform::Uuid::random(), " padded ", "A", {}, true, true},
        {Type::password, idOther, "Stripe", "A", {}, true, true},
    };
    const WorkspaceVaultReferenceIndex index(items);
    // The matcher is called below without a type, so the list it compares is narrowed to API keys
    // first. Otherwise the password named Stripe would end up in the expected result.
    std::vector<WorkspaceVaultReferenceIndex::Candidate> apiKeys;
    for (const auto& candidate : index.allCandidates()) {
        if (candidate.itemType == Type::apiKey) {
            apiKeys.push_back(candidate);
        }
    }
    // Compares identifiers as ordered lists, so the order of the matches is checked as well as
    // their content.
    const auto ids = [](const std::vector<WorkspaceVaultReferenceIndex::Candidate>& found) {
        std::vector<platform::Uuid> out;
        for (const auto& candidate : found) {
            out.push_back(candidate.id);
        }
        return out;
    };
    for (const std::string& query : std::vector<std::string>{
             "Stripe", "stripe", "sTrIpE", "Caf\u00e9", "CAFE\u0301", "strasse", "STRASSE", "padded",
             "nothing", apiKeys[4].id.lowercaseString(), idOther.uppercaseString()}) {
        WorkspaceQuorvelReference reference;
        reference.itemType = Type::apiKey;
        reference.query = query;
        const auto expected =
            VaultItemNameMatcher::matchingItems(query, apiKeys, &WorkspaceVaultReferenceIndex::Candidate::id,
                                                &WorkspaceVaultReferenceIndex::Candidate::name);
        EXPECT_EQ(ids(index.candidates(reference)), ids(expected)) << query;
    }
    // The matcher's tiers hold: the exact name wins over names that differ
    // only in case; an identifier of another kind's item finds nothing.
    WorkspaceQuorvelReference stripe{Type::apiKey, "stripe", std::nullopt, std::nullopt};
    // "stripe" equals one stored name exactly and stops there. "sTrIpE" equals none, so the search
    // moves on to ignoring case and finds Stripe, stripe and STRIPE.
    EXPECT_EQ(index.candidates(stripe).size(), 1u);
    stripe.query = "sTrIpE";
    EXPECT_EQ(index.candidates(stripe).size(), 3u);
    stripe.query = idOther.uppercaseString();
    EXPECT_TRUE(index.candidates(stripe).empty());
}

TEST(WorkspaceEnvironmentSelectionStore, WritesReadsAndRefusesWhatItCannotRead) {
    namespace S = WorkspaceEnvironmentSelectionSnapshot;
    const auto folder = freshWorkspaceFolder("selection");
    // Nothing here creates the parent folder, so the first write has to make it, and the mode
    // checks below cover it too.
    const auto store = folder / "dot-quorvel" / "workspace-environments.json";
    const auto root = freshWorkspaceFolder("shop");
    const auto link = folder / "shop-link";
    fs::create_symlink(root, link);

    S::setActiveEnvironment("  prod  ", root, store);
    // A trailing slash and a link must lead to the same entry as the plain root, or one project
    // would have several selections.
    EXPECT_EQ(S::activeEnvironment(fs::path(root.string() + "/"), store), "prod");
    EXPECT_EQ(S::activeEnvironment(link, store), "prod");
    struct stat status {};
    ASSERT_EQ(::stat(store.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: the file is for its owner
    // alone, and so is its folder.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Looks for a backslash followed by a slash: this store writes its paths with escaped slashes.
    EXPECT_NE(readText(store).find("\\/"), std::string::npos);
    // ALL in capitals is stored in the one spelling "All". It is written through the link and read
    // through the root, so writing resolves links too.
    S::setActiveEnvironment("ALL", link, store);
    EXPECT_EQ(S::activeEnvironment(root, store), "All");
    // A blank name is an error, not a way to clear the selection. Clearing takes nullopt, as on
    // the next line.
    EXPECT_THROW(S::setActiveEnvironment("   ", root, store), S::SelectionStoreError);
    S::setActiveEnvironment(std::nullopt, root, store);
    EXPECT_EQ(S::activeEnvironment(root, store), std::nullopt);

    // Reading an unusable store quietly gives no selection, but writing to it throws and leaves
    // its text alone, so a newer or damaged file is not overwritten.
    for (const auto& [content, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"schemaVersion": 2, "activeEnvironmentByWorkspace": {}})",
              "Workspace environment selection schema 2 is not supported."},
             {"{", "The workspace environment selection store is corrupted."},
             {R"({"activeEnvironmentByWorkspace": {}})",
              "The workspace environment selection store is corrupted."}}) {
        writeText(store, content);
        EXPECT_EQ(S::activeEnvironment(root, store), std::nullopt);
        try {
            S::setActiveEnvironment("prod", root, store);
            // Reached just when the write did not throw.
            ADD_FAILURE() << content;
        } catch (const S::SelectionStoreError& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_EQ(readText(store), content);
    }
    // An empty file counts as a store with nothing in it, not as a corrupted one, so the next
    // write succeeds.
    writeText(store, "");
    EXPECT_EQ(S::activeEnvironment(root, store), std::nullopt);
    S::setActiveEnvironment("staging", root, store);
    EXPECT_EQ(S::activeEnvironment(root, store), "staging");
}

TEST(WorkspaceKnownRootsLists, DefaultsMergedWithTheStoreAndMirrored) {
    const auto folder = freshWorkspaceFolder("known-roots");
    platform::UserDefaults defaults("workspace-tests", folder / "defaults");
    WorkspaceKnownRootsStore store(folder / "support");

    // Entries are trimmed, blanks dropped and repeats removed with the first kept, so the four
    // entries leave two.
    EXPECT_EQ(decodeWorkspacePathList(R"(["  /a ", "/a", "", "/b"])"),
              (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(decodeWorkspacePathList("not json"), std::vector<std::string>{});
    // Text that is no list counts as an empty one and is replaced, while adding a blank path hands
    // the old text back untouched, even when it is not a list.
    EXPECT_EQ(addingWorkspacePath("/a", "not json"), R"(["\/a"])");
    EXPECT_EQ(addingWorkspacePath("  ", "x"), "x");

    ASSERT_FALSE(defaults.set(workspaceKnownRootsKey, std::string(R"(["/a", "/b"])")));
    store.save({"/b", "/c"});
    // The defaults come first and the store adds what they lack: /a, /b joined with /b, /c gives
    // /a, /b, /c.
    EXPECT_EQ(loadKnownWorkspaceRoots(defaults, nullptr, &store),
              (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(loadKnownWorkspaceRoots(defaults), (std::vector<std::string>{"/a", "/b"}));

    // Without a store just the defaults are updated, so the store's /c does not slip into them.
    rememberKnownWorkspaceRoot("/a", defaults, nullptr);
    EXPECT_EQ(decodeWorkspacePathList(*defaults.value<std::string>(workspaceKnownRootsKey)),
              (std::vector<std::string>{"/a", "/b"}));
    // A remembered root goes to the front of the list, and with a store passed in it leads there
    // too.
    rememberKnownWorkspaceRoot("/c", defaults, &store);
    EXPECT_EQ(decodeWorkspacePathList(*defaults.value<std::string>(workspaceKnownRootsKey)),
              (std::vector<std::string>{"/c", "/a", "/b"}));
    EXPECT_EQ(store.load().front(), "/c");
    rememberKnownWorkspaceRoot("   ", defaults, nullptr);

    // Adding several roots appends the new ones in their order and leaves known ones where they
    // are. Paths are compared as text, so /x/ and /x both stay. The list still starting with /c
    // also shows that the blank path above was ignored.
    addKnownWorkspaceRoots({"/b", "/d", "/x/", "/x"}, defaults, &store);
    const auto text = *defaults.value<std::string>(workspaceKnownRootsKey);
    EXPECT_EQ(decodeWorkspacePathList(text), (std::vector<std::string>{"/c", "/a", "/b", "/d", "/x/", "/x"}));
    // With nothing new to add, the stored text must stay the same to the letter.
    addKnownWorkspaceRoots({"/b", "/d"}, defaults, &store);
    EXPECT_EQ(*defaults.value<std::string>(workspaceKnownRootsKey), text);

    const auto existing = freshWorkspaceFolder("exists");
    // A root has to be a folder, so this existing plain file is pruned just like a path that is
    // gone.
    writeText(folder / "plain-file", "x");
    ASSERT_FALSE(
        defaults.set(workspaceKnownRootsKey,
                     encodeWorkspacePathList({existing.string(), (folder / "plain-file").string()})));
    store.save({"/nowhere/at/all"});
    // Returns what was removed, from the defaults first and then from the store. The load that
    // follows shows that both lists were cleaned.
    EXPECT_EQ(pruneMissingKnownWorkspaceRoots(defaults, &store),
              (std::vector<std::string>{(folder / "plain-file").string(), "/nowhere/at/all"}));
    EXPECT_EQ(loadKnownWorkspaceRoots(defaults, nullptr, &store),
              std::vector<std::string>{existing.string()});
}

} // namespace
} // namespace quorvel
