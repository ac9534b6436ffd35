/*
 * Drives the clipboard import panel's model through parsing, selecting and storing, with a vault
 * held in memory, and tests the two plans that rewrite a workspace's env file and its
 * workspace.json. A fixture wires the vault, a fixed clock and recording callbacks into each
 * panel; tests change the panel's state, call store and then read the vault, the saved references
 * and the messages. Panels from one fixture share its vault, so what one stores is a duplicate for
 * the next. The plans run on real temporary folders: make computes output and preview, and only
 * apply writes.
 */
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorvel::clipboard_import_panel_tests {
namespace {

using Entry = ClipboardSecretImportExistingItemIndex::Entry;
using Action = ClipboardSecretImportSaveAction;
using Kind = SecretTextImportKind;

// Gives the same instant on every call, so nothing the panel derives from the time changes between
// runs.
class FixedClock final : public platform::Clock {
public:
    platform::Date now() const override { return platform::dateFromSecondsSince1970(1'800'000'000.0); }
};

// The vault in memory, as the panel reads and writes it.
class MemoryVault final : public ClipboardSecretImportVault, public VaultItemSaving {
public:
    // One object plays both roles, so what is written through items() is what the next reload
    // lists.
    VaultItemSaving& items() override { return *this; }
    std::vector<PasswordItem> passwords;
    std::vector<APIKeyItem> apiKeys;
    std::vector<SecureNoteItem> notes;
    std::vector<std::string> folders;
    // Makes the three add methods that store something throw. Updates still succeed.
    bool failAdds = false;

    // Builds a fresh list from the current contents on each call: passwords, then API keys, then
    // notes. A list handed out earlier does not follow later changes to the vault.
    std::vector<Entry> reloadExistingItems() override {
        std::vector<Entry> entries;
        for (const auto& item : passwords) {
            entries.push_back(
                {Kind::password, item.name, item.common.folderPath, item.id(), item.common.environments});
        }
        for (const auto& item : apiKeys) {
            entries.push_back(
                {Kind::apiKey, item.name, item.common.folderPath, item.id(), item.common.environments});
        }
        for (const auto& item : notes) {
            entries.push_back(
                {Kind::secureNote, item.title, item.common.folderPath, item.id(), item.common.environments});
        }
        return entries;
    }
    std::vector<std::string> knownFolderPaths() override { return folders; }

    void addPassword(const PasswordItem& item) override { add(passwords, item); }
    void addAPIKey(const APIKeyItem& item) override { add(apiKeys, item); }
    // Certificates and SSH keys are accepted and dropped, and looking one up throws. No test here
    // stores either kind.
    void addCertificate(const CertificateItem&) override {}
    void addNote(const SecureNoteItem& item) override { add(notes, item); }
    void addSSHKey(const SSHKeyItem&) override {}
    PasswordItem password(const platform::Uuid& id) override { return find(passwords, id); }
    APIKeyItem apiKey(const platform::Uuid& id) override { return find(apiKeys, id); }
    CertificateItem certificate(const platform::Uuid&) override { throw std::runtime_error("none"); }
    SecureNoteItem note(const platform::Uuid& id) override { return find(notes, id); }
    SSHKeyItem sshKey(const platform::Uuid&) override { throw std::runtime_error("none"); }
    void updatePassword(const PasswordItem& item) override { replace(passwords, item); }
    void updateAPIKey(const APIKeyItem& item) override { replace(apiKeys, item); }
    void updateCertificate(const CertificateItem&) override {}
    void updateNote(const SecureNoteItem& item) override { replace(notes, item); }
    void updateSSHKey(const SSHKeyItem&) override {}

private:
    template <class Item>
    void add(std::vector<Item>& list, const Item& item) {
        // Throws before the list is touched, so a failed add leaves the vault as it was.
        // StoreCreatesUpdatesAndReports expects this text, word for word, in failedSaves.
        if (failAdds) {
            throw platform::LocalizedError(0, "The vault is full.");
        }
        list.push_back(item);
    }
    // Returns a copy. A caller's edits reach the vault only when the item comes back through an
    // update method, which finds its place by id.
    template <class Item>
    static Item find(const std::vector<Item>& list, const platform::Uuid& id) {
        for (const auto& item : list) {
            if (item.id() == id) {
                return item;
            }
        }
        throw std::runtime_error("The item is no longer in the vault.");
    }
    // Matches by id and not by name, so an item could be renamed by an update. An id that is not
    // in the list changes nothing and raises no error.
    template <class Item>
    static void replace(std::vector<Item>& list, const Item& item) {
        for (auto& each : list) {
            if (each.id() == item.id()) {
                each = item;
            }
        }
    }
};

// Seeds an existing item with a random id and a known old secret, so a test can tell an update
// from an untouched item by its value. The CLI flag is left at its default, which the store test
// expects to be on.
APIKeyItem apiKey(std::string name, std::optional<std::string> folder,
                  std::vector<std::string> environments = {}) {
    return APIKeyItem(platform::Uuid::random(),
                      {.name = std::move(name),
                       .key = platform::SecretBytes(std::string_view("old-secret")),
                       .common = {.folderPath = std::move(folder), .environments = std::move(environments)}});
}

// The callbacks hold this fixture's address, so it must outlive its panels and stay where it is.
// Tests declare it before any panel, and locals are destroyed in reverse order. "saved" gets one
// entry for each onSaved call, holding the flag it was given, and "copied" the texts sent to the
// clipboard.
struct Fixture {
    MemoryVault vault;
    FixedClock clock;
    std::vector<bool> saved;
    std::vector<std::string> copied;

    std::unique_ptr<ClipboardSecretImportPanelModel>
    panel(std::string_view text, std::vector<ClipboardSecretImportWorkspaceContext> contexts = {},
          std::optional<std::string> preferred = std::nullopt) {
        auto model = std::make_unique<ClipboardSecretImportPanelModel>(
            ClipboardSecretImportPanelModel::Inputs{
                .sourceText = platform::SecretBytes(text),
                .preferredFolderPath = std::move(preferred),
                .workspaceContexts = std::move(contexts),
                .onCancel = {},
                .onSaved = [this](bool clear) { saved.push_back(clear); },
                .copyText = [this](const std::string& value) { copied.push_back(value); }},
            vault, clock);
        // Loads the vault's items before the test sees the panel, because the starting selection
        // depends on duplicates. Vault contents and folders therefore have to be set before
        // panel() is called.
        model->loadExistingItems();
        return model;
    }
};

// A workspace folder of the test home.
std::filesystem::path workspaceRoot(const std::string& name) {
    // The random part keeps runs, and tests running side by side, out of each other's folders. The
    // .quorvel folder is made here because write() does not create missing folders. Each test
    // removes its root at the end.
    const auto root = std::filesystem::temp_directory_path() /
                      ("clipboard-" + name + "-" + platform::Uuid::random().uppercaseString());
    std::filesystem::create_directories(root / ".quorvel");
    return root;
}

// Replaces the whole file. The unnamed stream closes with the statement, so a read on the next
// line sees the full text.
void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The marker keeps a file that could not be read distinct from an empty one in a failed
// comparison.
std::string read(const std::filesystem::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("<missing>");
}

TEST(ClipboardSecretImportPanel, ParseFailuresShowTheirMessagesAndOfferNothing) {
    Fixture fixture;
    // Exactly the maximum is accepted and one byte more is refused, so the limit is inclusive.
    // Failures print the text's size instead of the huge text itself.
    const std::string limit(SecretTextImportParser::maximumInputBytes, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> message;
    };
    for (const auto& [text, message] : std::vector<Case>{{"  \n\t\n ", "Clipboard is empty."},
                                                         {limit + "a", "Clipboard text is too large."},
                                                         {limit, std::nullopt}}) {
        auto panel = fixture.panel(text);
        EXPECT_EQ(panel->parseMessage(), message) << text.size();
        if (message) {
            EXPECT_TRUE(panel->candidates().empty());
            EXPECT_TRUE(panel->selectedCandidateIndexes.empty());
            EXPECT_FALSE(panel->canStore());
        }
    }
}

// Nothing from a project's files is chosen for the person: the panel starts
// storing for this task only, and the one workspace there is comes with its
// folder and env file as the person turns the workspace on.
TEST(ClipboardSecretImportPanel, StartsInNoWorkspaceAndTheOneTurnedOnBringsItsEnvFile) {
    // The env file lists staging before prod, while the tags are expected as prod, staging: they
    // come out in sorted order and not in the file's. The vault has no folders, which is why the
    // panel says it will create the workspace's.
    Fixture fixture;
    ClipboardSecretImportWorkspaceContext context{.root = "/home/ada/app",
                                                  .name = "app",
                                                  .folderPath = "Workspaces/app",
                                                  .envFiles = {".env", ".env.prod"},
                                                  .envFileEnvironments = {{".env", {"staging", "prod"}}},
                                                  .activeEnvironment = "dev",
                                                  .availableEnvironments = {"dev", "prod", "staging"}};
    auto panel = fixture.panel("A=1\nB=2\n", {context});
    EXPECT_FALSE(panel->saveToWorkspace);
    EXPECT_EQ(panel->folderPath, "");
    EXPECT_FALSE(panel->selectedWorkspaceEnvFile);
    EXPECT_EQ(panel->selectedWorkspaceContext(), nullptr);
    EXPECT_TRUE(panel->environmentTagsForSave().empty());
    // With a single context there is nothing to pick, so this one call selects it, takes over its
    // folder and chooses the first of its env files.
    panel->setSaveToWorkspace(true);
    EXPECT_TRUE(panel->saveToWorkspace);
    EXPECT_EQ(panel->folderPath, "Workspaces/app");
    EXPECT_EQ(panel->selectedWorkspaceEnvFile, ".env");
    EXPECT_EQ(panel->environmentTagsForSave(), (std::vector<std::string>{"prod", "staging"}));
    EXPECT_TRUE(panel->willCreateWorkspaceFolder());
    EXPECT_EQ(panel->folderMenuTitle(), "Workspaces / app");
    EXPECT_EQ(panel->selectionCountText(), "2 of 2 selected");

    // With the env file patch off, the file's environments no longer apply and the active one is
    // used instead.
    panel->setWorkspaceEnvPatchEnabled(false);
    EXPECT_EQ(panel->environmentTagsForSave(), std::vector<std::string>{"dev"}) << "the active environment";
    EXPECT_EQ(menuTitles(panel->environmentMenuContent()),
              (std::vector<std::string>{"Default environment", "—", "All", "dev", "prod", "staging", "—",
                                        "New environment\u2026"}));
    // "All" covers the picks made before it. Taking it away does not bring them back: the panel
    // falls to the default environment.
    panel->toggleEnvironment("prod");
    panel->toggleEnvironment("All");
    EXPECT_EQ(panel->environmentMenuTitle(), "All");
    panel->toggleEnvironment("All");
    EXPECT_EQ(panel->environmentMenuTitle(), "Default environment");

    panel->setSaveToWorkspace(false);
    EXPECT_EQ(panel->folderPath, "") << "no plain folder to move to";
    EXPECT_TRUE(panel->environmentTagsForSave().empty());

    auto plain = fixture.panel("A=1");
    EXPECT_FALSE(plain->saveToWorkspace);
    EXPECT_EQ(plain->folderMenuTitle(), "None");
    EXPECT_EQ(menuTitles(plain->folderMenuContent()), (std::vector<std::string>{"None", "New folder\u2026"}));
}

// Among several workspaces none is taken for the person: storing waits
// until they pick one.
TEST(ClipboardSecretImportPanel, AmongSeveralWorkspacesThePersonPicksOne) {
    Fixture fixture;
    // Both contexts share one folder path and differ in root and name, so the choice has to be
    // made by root.
    const auto context = [](std::string root, std::string name) {
        return ClipboardSecretImportWorkspaceContext{.root = std::move(root),
                                                     .name = std::move(name),
                                                     .folderPath = "Workspaces/app",
                                                     .envFiles = {},
                                                     .envFileEnvironments = {},
                                                     .activeEnvironment = std::nullopt,
                                                     .availableEnvironments = {}};
    };
    auto panel = fixture.panel(
        "A=1\n", {context("/home/ada/evil", "\u202eevil\u202c"), context("/home/ada/app", "app")});
    EXPECT_FALSE(panel->saveToWorkspace);
    // Leaves the panel between two states: saving to a workspace is on, but none is selected.
    // store() then sets a message and saves nothing, even when called without asking canStore()
    // first.
    panel->setSaveToWorkspace(true);
    EXPECT_EQ(panel->selectedWorkspaceContext(), nullptr);
    EXPECT_FALSE(panel->canStore());
    panel->store();
    EXPECT_EQ(panel->errorMessage, "Choose a workspace.");
    EXPECT_TRUE(panel->savedReferences.empty());
    panel->selectWorkspace("/home/ada/app");
    ASSERT_NE(panel->selectedWorkspaceContext(), nullptr);
    EXPECT_EQ(panel->selectedWorkspaceContext()->name, "app");
    EXPECT_EQ(panel->folderPath, "Workspaces/app");
}

TEST(ClipboardSecretImportPanel, DuplicatesDecideSelectionAndActions) {
    Fixture fixture;
    // The second and third items differ in case, a trailing space and the folder's trailing slash,
    // yet they count as the same name in the same folder. One clipboard line thus finds two
    // matches in the second half of the test.
    fixture.vault.apiKeys = {apiKey("DEPLOY_TOKEN", "Work"), apiKey("SHARED_TOKEN", "Work"),
                             apiKey("shared_token ", "Work/")};
    fixture.vault.folders = {"Work"};
    auto panel = fixture.panel("NEW_TOKEN=abcdefgh\ndeploy_token=abcdefgh\nOTHER_TOKEN=x\n", {}, " work/");
    ASSERT_EQ(panel->candidates().size(), 3u);
    EXPECT_EQ(panel->matches(1).size(), 1u) << "names and folders compare trimmed and case-insensitively";
    // A candidate that already exists starts unselected, so a plain store never overwrites it; the
    // two new ones start selected.
    EXPECT_EQ(panel->selectedCandidateIndexes, (std::set<std::size_t>{0, 2}));
    EXPECT_EQ(panel->effectiveSaveAction(1), Action::skip);
    // Selection and action follow each other. Selecting a candidate with one match turns skip into
    // an update, and setting skip takes it out of the selection again.
    panel->setCandidateSelected(1, true);
    EXPECT_EQ(panel->effectiveSaveAction(1), Action::updateExisting);
    panel->setSaveAction(1, Action::skip);
    EXPECT_FALSE(panel->selectedCandidateIndexes.contains(1));

    auto doubled = fixture.panel("NEW_TOKEN=abcdefgh\ndeploy_token=abcdefgh\nSHARED_TOKEN=x\n", {}, "Work");
    EXPECT_EQ(doubled->matches(2).size(), 2u);
    // Select all takes the new candidate and the one with a single match. The one with two matches
    // stays on skip, since there would be no telling which item to update, hence 2 of 3.
    doubled->selectAllCandidates();
    EXPECT_EQ(doubled->selectionCountText(), "2 of 3 selected");
    EXPECT_EQ(doubled->saveActionsByCandidateIndex.at(1), Action::updateExisting);
    EXPECT_EQ(doubled->saveActionsByCandidateIndex.at(2), Action::skip);
    doubled->setCandidateSelected(2, true);
    EXPECT_FALSE(doubled->selectedCandidateIndexes.contains(2)) << "two matches can never be selected";
    doubled->clearCandidateSelection();
    EXPECT_EQ(doubled->selectionCountText(), "0 of 3 selected");
    // Clearing only empties the selection here: a new candidate still has create as its action,
    // ready for when it is selected again.
    EXPECT_EQ(doubled->saveActionsByCandidateIndex.at(0), Action::create);
}

TEST(ClipboardSecretImportPanel, StoreCreatesUpdatesAndReports) {
    Fixture fixture;
    fixture.vault.apiKeys = {apiKey("openai_api_key", "Work")};
    fixture.vault.folders = {"Work"};
    auto panel = fixture.panel("OPENAI_API_KEY=sk-new-value\nSECOND_TOKEN=xyz\n", {}, "Work");
    ASSERT_EQ(panel->candidates().size(), 2u);
    // The first candidate matches the seeded item despite the difference in case, so it starts
    // unselected and has to be chosen. The second is new and already selected.
    panel->setCandidateSelected(0, true);
    panel->enableCLI = false;
    panel->store();
    ASSERT_EQ(panel->savedReferences.size(), 2u);
    // The reference has to use the vault's spelling to find the item, while the name keeps the
    // clipboard's, as that is the variable a project reads.
    EXPECT_EQ(panel->savedReferences[0].uri, "quorvel://api-key/openai_api_key/key?folder=Work")
        << "an updated item keeps its spelling and its reference names it";
    EXPECT_EQ(panel->savedReferences[0].name, "OPENAI_API_KEY");
    EXPECT_EQ(fixture.vault.apiKeys.size(), 2u) << "one updated, one created";
    EXPECT_EQ(fixture.vault.apiKeys[0].name, "openai_api_key");
    EXPECT_EQ(fixture.vault.apiKeys[0].key.view(), "sk-new-value");
    EXPECT_TRUE(fixture.vault.apiKeys[0].common.isCliEnabled) << "never switched off by an update";
    // One store calls onSaved once, however many items it saved. The flag says whether the
    // clipboard is to be cleared.
    EXPECT_EQ(fixture.saved, std::vector<bool>{true});
    EXPECT_EQ(panel->resultTitle(), "Stored 2 items in Quorvel");
    // Copies one name=reference line for each saved item, joined by newlines with none after the
    // last.
    panel->copyAllReferences();
    EXPECT_EQ(fixture.copied.back(), "OPENAI_API_KEY=quorvel://api-key/openai_api_key/key?folder=Work\n" +
                                         panel->savedReferences[1].name + "=" +
                                         panel->savedReferences[1].uri);

    // Text without a name can be stored only once the person supplies one; until then store() just
    // sets the message.
    auto bare = fixture.panel("just-a-bare-secret-value");
    EXPECT_FALSE(bare->canStore());
    bare->store();
    EXPECT_EQ(bare->errorMessage, "Enter a secret name.");
    // The outer blanks are trimmed and the inner one is encoded, giving OPENAI%20KEY. The slash in
    // the folder becomes %2F, so the folder stays one query value.
    bare->providedSecretName = " OPENAI KEY ";
    bare->providedSecretKind = Kind::apiKey;
    bare->folderPath = "Work/API";
    bare->store();
    ASSERT_EQ(bare->savedReferences.size(), 1u);
    EXPECT_EQ(bare->savedReferences[0].uri, "quorvel://api-key/OPENAI%20KEY/key?folder=Work%2FAPI");

    // The first panel left this key in Work, so the only candidate is a duplicate, starts
    // unselected and leaves store() nothing to do.
    auto skipped = fixture.panel("OPENAI_API_KEY=again", {}, "Work");
    skipped->store();
    EXPECT_EQ(skipped->errorMessage,
              "Select at least one new item or choose Update existing for duplicate items.");
    EXPECT_TRUE(skipped->savedReferences.empty());

    // Only adds fail, so the candidate has to be new to reach the error. The failure is kept per
    // item in failedSaves instead of escaping from store(). The two entries in "saved" come from
    // the first panel and the bare one.
    fixture.vault.failAdds = true;
    auto failing = fixture.panel("A_TOKEN=abcdefgh");
    failing->store();
    ASSERT_EQ(failing->failedSaves.size(), 1u);
    EXPECT_EQ(failing->failedSaves[0].message, "The vault is full.");
    EXPECT_EQ(failing->resultTitle(), "No items were stored");
    EXPECT_EQ(fixture.saved.size(), 2u) << "no clearing after a store that kept nothing";
}

TEST(ClipboardWorkspaceEnvPatchPlan, RowsAreReplacedByReferencesWithValuesConcealed) {
    const auto root = workspaceRoot("patch");
    // Two lines are meant to change: the exported FOO with blanks around its equals sign, and the
    // later empty FOO. The rest are near misses that must stay byte for byte: a tab after export,
    // another case, no equals sign, a leading digit, a hyphen. The last line has no newline and
    // must not gain one.
    const std::string original = "# comment\n  export FOO = secret # trailing\nexport\tFOO=x\nfoo=lower\n"
                                 "FOO\n1FOO=x\nMY-KEY=x\nFOO=\nBAR=keep";
    write(root / ".env", original);
    ::chmod((root / ".env").c_str(), 0640);
    const std::vector<ClipboardSecretImportSavedReference> saved = {{"FOO", "quorvel://api-key/FOO/key", {}}};
    // A leading "./" is accepted, and the path is kept as it was given.
    const auto plan = ClipboardWorkspaceEnvPatchPlan::make(root, "./.env", saved, {"FOO"});
    EXPECT_EQ(plan.envFileRelativePath, "./.env");
    // A rewritten row keeps "export" but loses its indentation, the blanks around the equals sign
    // and the trailing comment. Both FOO rows are replaced, not just the first.
    EXPECT_EQ(plan.output, "# comment\nexport FOO=quorvel://api-key/FOO/key\nexport\tFOO=x\nfoo=lower\n"
                           "FOO\n1FOO=x\nMY-KEY=x\nFOO=quorvel://api-key/FOO/key\nBAR=keep");
    // Each changed row gives a minus and a plus line. The old value is concealed even where it was
    // empty, so the preview does not tell the two apart.
    EXPECT_EQ(plan.preview, "-export FOO=<concealed by quorvel>\n+export FOO=quorvel://api-key/FOO/key\n"
                            "-FOO=<concealed by quorvel>\n+FOO=quorvel://api-key/FOO/key");
    EXPECT_EQ(plan.preview.find("secret"), std::string::npos);

    plan.apply();
    EXPECT_EQ(read(root / ".env"), plan.output);
    EXPECT_EQ(read(root / ".env.quorvel-backup"), original) << "the original is kept";
    // The mask leaves only the permission bits. A file that is not there counts as 0 and fails the
    // comparison. The backup holds the plain secrets, so its mode is owner-only whatever the
    // original had.
    EXPECT_EQ(platform::files::permissions(root / ".env").value_or(0) & 0777, 0640u) << "the mode stays";
    EXPECT_EQ(platform::files::permissions(root / ".env.quorvel-backup").value_or(0) & 0777, 0600u);

    // A file changed since the preview is not overwritten.
    const auto second = ClipboardWorkspaceEnvPatchPlan::make(root, ".env", saved, {"FOO"});
    write(root / ".env", "FOO=edited meanwhile\n");
    // The plan was made from the file as the first apply left it. The write in between makes that
    // text stale, so apply throws and the newer edit survives.
    EXPECT_THROW(second.apply(), ClipboardWorkspacePlanError);
    EXPECT_EQ(read(root / ".env"), "FOO=edited meanwhile\n");

    // Covers climbing out, an absolute path, blanks only, and a path that climbs out after first
    // going down. The message repeats the path exactly as given, blanks included.
    for (const std::string bad : {"../.env", "/etc/passwd", "  ", "a/../../x"}) {
        try {
            (void)ClipboardWorkspaceEnvPatchPlan::make(root, bad, saved, {"FOO"});
            ADD_FAILURE() << bad;
        } catch (const ClipboardWorkspacePlanError& error) {
            EXPECT_EQ(std::string(error.what()), "Env file path is not valid for workspace import: " + bad);
        }
    }
    // The name itself is a plain relative path, so this is refused only if the link's target is
    // looked at.
    std::filesystem::create_symlink("/etc/hostname", root / "linked.env");
    EXPECT_THROW((void)ClipboardWorkspaceEnvPatchPlan::make(root, "linked.env", saved, {"FOO"}),
                 ClipboardWorkspacePlanError)
        << "a link out of the workspace is refused";
    try {
        (void)ClipboardWorkspaceEnvPatchPlan::make(root, "missing.env", saved, {"FOO"});
        ADD_FAILURE();
    } catch (const ClipboardWorkspacePlanError& error) {
        EXPECT_EQ(std::string(error.what()), "Workspace env file not found: missing.env");
    }
    std::filesystem::remove_all(root);
}

TEST(ClipboardWorkspaceEnvBindingPlan, BindsValidNamesAndKeepsTheRestOfTheFile) {
    const auto root = workspaceRoot("bindings");
    // RESERVED is already set in an env file the config lists as managed, and the plan below is
    // expected to leave that name out.
    write(root / ".env", "export\tRESERVED=1\n");
    write(
        root / ".quorvel/workspace.json",
        R"({"schemaVersion":1,"managedEnvFiles":[".env"],"workspace":{"name":"app"},)"
        R"("envBindings":[{"name":"OPENAI_API_KEY","reference":"quorvel://api-key/old/key"},{"note":"mine"}]})");
    // Seven references go in and three are bound. A leading underscore and lower case are allowed;
    // a hyphen, a leading digit and a letter outside ASCII are not, since such names would not
    // work as shell variables.
    const std::vector<ClipboardSecretImportSavedReference> saved = {
        {"OPENAI_API_KEY", "quorvel://api-key/OPENAI_API_KEY/key", {}},
        {"_token", "quorvel://password/_token/password", {}},
        {"db2", "quorvel://password/db2/password", {}},
        {"api-key", "quorvel://api-key/api-key/key", {}},
        {"1PASSWORD", "quorvel://password/1PASSWORD/password", {}},
        {"RESERVED", "quorvel://api-key/RESERVED/key", {}},
        {"caf\u00e9", "quorvel://api-key/caf%C3%A9/key", {}}};
    const auto plan = ClipboardWorkspaceEnvBindingPlan::make(root, saved);
    // A tilde marks a binding whose reference is replaced and a plus a new one. Names that cannot
    // be bound do not appear at all.
    EXPECT_EQ(plan.preview,
              "~ OPENAI_API_KEY=quorvel://api-key/OPENAI_API_KEY/key\n"
              "+ _token=quorvel://password/_token/password\n+ db2=quorvel://password/db2/password");
    plan.apply();
    const auto written = platform::json::parse(read(root / ".quorvel/workspace.json"));
    const auto& bindings = written.at("envBindings");
    // Four are the note-only element and the three bound names. The unknown element now comes
    // first, so the replaced binding is found at index 1 and not at its old place 0.
    ASSERT_EQ(bindings.size(), 4u) << "the element of another form stays";
    EXPECT_EQ(bindings[1].at("name"), "OPENAI_API_KEY");
    EXPECT_EQ(bindings[1].at("reference"), "quorvel://api-key/OPENAI_API_KEY/key");
    EXPECT_EQ(written.at("workspace").at("name"), "app");
    // JSON allows a slash to be written as \/, which would make each reference hard to read in the
    // file, so the writer must leave it plain.
    EXPECT_EQ(read(root / ".quorvel/workspace.json").find("\\/"), std::string::npos);

    // Not an object, or not JSON at all: the person reads the same line,
    // never the parser's words.
    for (const char* unreadable : {"[1]", "{\"workspace\": "}) {
        write(root / ".quorvel/workspace.json", unreadable);
        try {
            (void)ClipboardWorkspaceEnvBindingPlan::make(root, saved);
            ADD_FAILURE() << unreadable;
        } catch (const ClipboardWorkspacePlanError& error) {
            EXPECT_EQ(std::string(error.what()), "Workspace config could not be read.") << unreadable;
        }
    }
    // A config that is missing gets a message of its own, apart from the one for a config that
    // cannot be parsed.
    std::filesystem::remove(root / ".quorvel/workspace.json");
    try {
        (void)ClipboardWorkspaceEnvBindingPlan::make(root, saved);
        ADD_FAILURE();
    } catch (const ClipboardWorkspacePlanError& error) {
        EXPECT_EQ(std::string(error.what()), "Workspace config not found: .quorvel/workspace.json");
    }
    std::filesystem::remove_all(root);
}

TEST(ClipboardSecretImportPanel, StoringIntoAWorkspacePlansBothChanges) {
    Fixture fixture;
    const auto root = workspaceRoot("store");
    // Both files must exist before store(), as the plans are made from them. This config has no
    // envBindings yet, unlike the one in the binding test.
    write(root / ".env", "ALPHA=one\nBETA=two\n");
    write(root / ".quorvel/workspace.json", R"({"schemaVersion":1,"workspace":{"name":"app"}})");
    fixture.vault.folders = {"Workspaces/app"};
    ClipboardSecretImportWorkspaceContext context{.root = root,
                                                  .name = "app",
                                                  .folderPath = "Workspaces/app",
                                                  .envFiles = {".env"},
                                                  .envFileEnvironments = {},
                                                  .activeEnvironment = std::nullopt,
                                                  .availableEnvironments = {}};
    auto panel = fixture.panel("ALPHA=one\nBETA=two\n", {context});
    // The sole workspace brings its folder and .env with it, so the panel can store without any
    // further choice.
    panel->setSaveToWorkspace(true);
    ASSERT_TRUE(panel->canStore());
    panel->store();
    ASSERT_EQ(panel->savedReferences.size(), 2u);
    // store() saves the items and prepares the two plans; the workspace's files change only
    // through the two apply calls below, each of which reports in its own message.
    ASSERT_TRUE(panel->workspaceEnvPatchPlan);
    ASSERT_TRUE(panel->workspaceEnvBindingPlan);
    panel->applyWorkspaceEnvPatch();
    EXPECT_EQ(panel->workspaceEnvPatchMessage, "Updated .env.");
    // Names such as ALPHA with short plain values are stored as passwords, so the references use
    // the password form. The folder's slash is encoded as %2F.
    EXPECT_EQ(read(root / ".env"), "ALPHA=quorvel://password/ALPHA/password?folder=Workspaces%2Fapp\n"
                                   "BETA=quorvel://password/BETA/password?folder=Workspaces%2Fapp\n");
    panel->applyWorkspaceEnvBindings();
    EXPECT_EQ(panel->workspaceEnvBindingMessage, "Updated .quorvel/workspace.json.");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace quorvel::clipboard_import_panel_tests
