/*
 * Runs a workspace plan, given as JSON text, through decoding, reconciling with the vault,
 * conflict search, table building and wizard edits, and checks the values, messages and exact text
 * that come out. Most tests start from a fresh decode of one literal plan, so edits in one test
 * never reach another. Malformed plans are made by replacing a piece of that literal, which ties
 * those tests to its spelling, spacing and order. Vault lookups go to a small in-memory index
 * passed by pointer, and a null pointer means that nothing is known about the vault. The selection
 * file test also changes the process environment and must put it back at its end.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSetupReview.hpp"
#include "KeysteadWorkspace/Flows/WorkspaceSetupSecretRow.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceResetPreviewSummary.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/PrivateTemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace quorvel::WorkspaceSetupPlanTests_tests {

namespace json = platform::json;
using Action = WorkspaceSetupSecretAction;
using Type = WorkspaceQuorvelReference::ItemType;
using Status = WorkspaceSetupSecretRow::Status;

// A plan as the tool prints it: two env files and one agent rule.
constexpr std::string_view planText = R"({
  "schemaVersion": 1, "mode": "init", "extraKey": true,
  "workspace": {"name": "shop", "root": "/home/u/shop", "quorvelFolder": "Workspaces/shop"},
  "envFiles": [
    {"id": "f1", "relativePath": ".env", "selected": true, "selectedByDefault": true, "quorvelReferenceCount": 0,
     "reviewItems": [
       {"id": "r1", "key": "DB_PASSWORD", "itemName": "DB_PASSWORD", "lineNumber": 1, "type": "password",
        "confidence": "high", "selected": true, "selectedByDefault": true, "action": "create", "hasConflict": false,
        "storePath": "Workspaces/shop/DB_PASSWORD", "replacementLine": "DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",
        "category": "password",
        "replacementLinesByCategory": ["password", "DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",
                                       "apiKey", "DB_PASSWORD=quorvel://api-key/DB_PASSWORD/key?folder=Workspaces/shop"]},
       {"id": "r2", "key": "STRIPE_KEY", "itemName": "STRIPE_KEY", "lineNumber": 2, "type": "token",
        "confidence": "low", "selected": true, "selectedByDefault": true, "action": "create", "hasConflict": false,
        "conflict": null, "storePath": "Workspaces/shop/STRIPE_KEY",
        "replacementLine": "STRIPE_KEY=quorvel://api-key/STRIPE_KEY/key?folder=Workspaces/shop",
        "environments": ["staging"]}
     ]},
    {"id": "f2", "relativePath": ".env.local", "selected": true, "selectedByDefault": true, "quorvelReferenceCount": 1,
     "suggestedEnvironment": "dev", "environmentSuggestionConfirmed": true,
     "reviewItems": [
       {"id": "r1", "key": "API_TOKEN", "itemName": "API_TOKEN", "lineNumber": 1, "type": "Token",
        "confidence": "high", "selected": true, "selectedByDefault": true, "action": "reuse", "hasConflict": false,
        "storePath": "Workspaces/shop/API_TOKEN", "replacementLine": "API_TOKEN=quorvel://password/API_TOKEN/password?folder=Workspaces/shop",
        "environmentOverride": ["prod"]}
     ]}
  ],
  "removedEnvFiles": [],
  "agentRules": [{"id": "codex", "label": "Codex", "targetPath": "AGENTS.md", "selected": false,
                  "selectedByDefault": true, "state": "not configured"}],
  "missingReferences": [],
  "unverifiedReferences": [
    {"relativePath": ".env.local", "itemType": "password", "item": "OLD", "folderPath": "Workspaces/shop",
     "displayLine": "OLD=quorvel://password/OLD"},
    {"relativePath": ".env.local", "itemType": "cert", "item": "TLS", "displayLine": "TLS=quorvel://cert/TLS"},
    {"relativePath": ".env.example", "itemType": "password", "item": "X", "displayLine": "X=..."}
  ]
})";

// Returns an independent value on every call, so tests may edit it freely. The throwing form of
// decode is used here: if the literal stops being a valid plan, each test that calls this fails at
// once with the path of the bad key.
WorkspaceSetupPlanPayload plan() {
    return WorkspaceSetupPlanPayload::decode(planText);
}

// Takes the text by value and changes only the first occurrence. For example, "action": "create"
// stands in both rows of .env, and just the DB_PASSWORD row is changed. The order of entries in
// the plan literal therefore decides which one a test spoils.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // Names the piece that was not found before the next line fails: with npos as position,
    // std::string::replace throws std::out_of_range. A respelled literal thus shows up as a clear
    // message instead of a case that silently tests the unchanged plan.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(WorkspaceSetupPlanPayload, DecodesTheToolsPlanAndWritesItBackUnchanged) {
    const WorkspaceSetupPlanPayload decoded = plan();
    EXPECT_EQ(decoded.workspace.quorvelFolder, "Workspaces/shop");
    ASSERT_EQ(decoded.envFiles.size(), 2u);
    // The reference points into the decoded plan, which is const and outlives it, so no edit can
    // move the row away.
    const auto& row = decoded.envFiles[0].reviewItems[0];
    // A fatal check, since the next line dereferences the optional and must not run when it is
    // unset.
    ASSERT_TRUE(row.replacementLinesByCategory);
    // The JSON holds a flat list in which category words and lines alternate: "password", line,
    // "apiKey", line. Its four elements become a map of two entries, and the fourth element is the
    // one found under apiKey.
    EXPECT_EQ(row.replacementLinesByCategory->at(VaultImportCategory::apiKey),
              "DB_PASSWORD=quorvel://api-key/DB_PASSWORD/key?folder=Workspaces/shop");
    // The second row spells out "conflict": null, while the first has no such key. Null must read
    // as unset and not as an empty text.
    EXPECT_FALSE(decoded.envFiles[0].reviewItems[1].conflict);
    // An absent list stays unset instead of becoming an empty one. The selection depends on the
    // difference: a list that is set but empty is a choice, an unset one lets later rules apply.
    EXPECT_FALSE(decoded.envFiles[0].selectedEnvironments);
    // The round trip compares decoded values, not text. The literal contains extraKey, which is
    // read without complaint but not written again, so its text could not match the output.
    EXPECT_EQ(WorkspaceSetupPlanPayload::decode(json::dump(decoded.toJson())), decoded);
}

TEST(WorkspaceSetupPlanPayload, RefusesTheWholePlanForAnyMalformedPart) {
    // A std::string copy is needed because the helper takes its text by value and a string_view
    // does not convert to std::string implicitly.
    const std::string text(planText);
    // Each entry breaks one thing: a required list left out, an enum word in the wrong case, an
    // unknown mode, a list of pairs with an odd count, an unknown category, a number given as
    // text, and text that is no JSON. The odd list keeps "password", "apiKey" and one line, so the
    // last element has no partner.
    const std::string cases[] = {
        replaced(text, R"("removedEnvFiles": [],)", ""),
        replaced(text, R"("action": "create")", R"("action": "Create")"),
        replaced(text, R"("mode": "init")", R"("mode": "setup")"),
        replaced(
            text,
            R"(["password", "DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",)",
            R"(["password",)"),
        replaced(text, R"("category": "password")", R"("category": "note")"),
        replaced(text, R"("lineNumber": 2)", R"("lineNumber": "2")"),
        "not json",
    };
    for (const std::string& malformed : cases) {
        // The output on failure is cut to 80 characters, as a whole plan would flood the log.
        // substr accepts a text shorter than that, such as the last case.
        EXPECT_FALSE(WorkspaceSetupPlanPayload::tryDecode(malformed)) << malformed.substr(0, 80);
    }
    // The replacement closes an object and opens a list under another key, so the text is still
    // well-formed JSON. The refusal must then come from the type of replacementLinesByCategory and
    // not from the parser.
    const std::string asObject = replaced(
        text, R"(["password", "DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",)",
        R"({"password": "x"}, "unused": [)");
    EXPECT_FALSE(WorkspaceSetupPlanPayload::tryDecode(asObject));
    // Here the category word and its line are removed together. The remaining two elements form
    // one complete pair, which is accepted, so a plan need not offer a line for each category.
    const std::string oneEntry = replaced(
        text, R"(["password", "DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",)",
        "[");
    const auto decoded = WorkspaceSetupPlanPayload::tryDecode(oneEntry);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->envFiles[0].reviewItems[0].replacementLinesByCategory->size(), 1u);
}

// Turns the exception into one comparable text, the path of the key followed by the reason. A text
// that decodes gives "read", so a fault that is wrongly accepted shows as a mismatch. Exceptions
// of other types pass through and fail the test.
std::string firstError(std::string_view text) {
    try {
        (void)WorkspaceSetupPlanPayload::decode(text);
    } catch (const json::JsonError& error) {
        return error.path() + ": " + error.reason();
    }
    return "read";
}

// The app and the tool of different versions read each other's documents:
// the text of a full and of a sparse plan and selection stays as it is.
TEST(WorkspaceSetupPlanPayload, FullAndSparseDocumentsKeepTheirText) {
    // The edits fill optional keys and lists that the literal leaves out or empty. The false
    // confirmation and the empty selectedEnvironments matter most: both are set values and have to
    // appear in the text, where an unset one would be left out.
    WorkspaceSetupPlanPayload full = plan();
    full.mode = WorkspaceSetupWizardMode::update;
    full.removedEnvFiles = {".env.old"};
    full.envFiles[0].selectedEnvironments = std::vector<std::string>{};
    full.envFiles[0].environmentSuggestionConfirmed = false;
    full.envFiles[0].reviewItems[1].conflict = "changed";
    full.envFiles[0].reviewItems[1].categoryOverride = VaultImportCategory::apiKey;
    full.envFiles[0].reviewItems[1].hasConflict = true;
    // This reference is the one without a folderPath, so the copy also checks that an unset folder
    // leaves its key out of the text.
    full.missingReferences = {full.unverifiedReferences[1]};
    // Keys are in alphabetical order at each level and unset optionals are absent: the first row
    // has category, the second only categoryOverride. The type "Token" keeps its capital, since it
    // is carried as text and not normalised. Lists keep the order of the plan.
    const std::string fullText =
        R"({"agentRules":[{"id":"codex","label":"Codex","selected":false,"selectedByDefault":true,)"
        R"("state":"not configured","targetPath":"AGENTS.md"}],)"
        R"("envFiles":[{"environmentSuggestionConfirmed":false,"id":"f1","quorvelReferenceCount":0,)"
        R"("relativePath":".env","reviewItems":[{"action":"create","category":"password",)"
        R"("confidence":"high","hasConflict":false,"id":"r1","itemName":"DB_PASSWORD","key":"DB_PASSWORD",)"
        R"("lineNumber":1,)"
        R"("replacementLine":"DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop",)"
        R"("replacementLinesByCategory":["password",)"
        R"("DB_PASSWORD=quorvel://password/DB_PASSWORD/password?folder=Workspaces/shop","apiKey",)"
        R"("DB_PASSWORD=quorvel://api-key/DB_PASSWORD/key?folder=Workspaces/shop"],"selected":true,)"
        R"("selectedByDefault":true,"storePath":"Workspaces/shop/DB_PASSWORD","type":"password"},)"
        R"({"action":"create","categoryOverride":"apiKey","confidence":"low","conflict":"changed",)"
        R"("environments":["staging"],"hasConflict":true,"id":"r2","itemName":"STRIPE_KEY",)"
        R"("key":"STRIPE_KEY","lineNumber":2,)"
        R"("replacementLine":"STRIPE_KEY=quorvel://api-key/STRIPE_KEY/key?folder=Workspaces/shop",)"
        R"("selected":true,"selectedByDefault":true,"storePath":"Workspaces/shop/STRIPE_KEY",)"
        R"("type":"token"}],"selected":true,"selectedByDefault":true,"selectedEnvironments":[]},)"
        R"({"environmentSuggestionConfirmed":true,"id":"f2","quorvelReferenceCount":1,)"
        R"("relativePath":".env.local","reviewItems":[{"action":"reuse","confidence":"high",)"
        R"("environmentOverride":["prod"],"hasConflict":false,"id":"r1","itemName":"API_TOKEN",)"
        R"("key":"API_TOKEN","lineNumber":1,)"
        R"("replacementLine":"API_TOKEN=quorvel://password/API_TOKEN/password?folder=Workspaces/shop",)"
        R"("selected":true,"selectedByDefault":true,"storePath":"Workspaces/shop/API_TOKEN",)"
        R"("type":"Token"}],"selected":true,"selectedByDefault":true,"suggestedEnvironment":"dev"}],)"
        R"("missingReferences":[{"displayLine":"TLS=quorvel://cert/TLS","item":"TLS","itemType":"cert",)"
        R"("relativePath":".env.local"}],"mode":"update","removedEnvFiles":[".env.old"],"schemaVersion":1,)"
        R"("unverifiedReferences":[{"displayLine":"OLD=quorvel://password/OLD",)"
        R"("folderPath":"Workspaces/shop","item":"OLD","itemType":"password","relativePath":".env.local"},)"
        R"({"displayLine":"TLS=quorvel://cert/TLS","item":"TLS","itemType":"cert",)"
        R"("relativePath":".env.local"},{"displayLine":"X=...","item":"X","itemType":"password",)"
        R"("relativePath":".env.example"}],"workspace":{"name":"shop","quorvelFolder":"Workspaces/shop",)"
        R"("root":"/home/u/shop"}})";
    // The text and the value are checked separately. Equal text alone would not show that the
    // reader restores the optionals, and an equal value alone would not notice a renamed or
    // reordered key.
    EXPECT_EQ(json::dump(full.toJson()), fullText);
    EXPECT_EQ(WorkspaceSetupPlanPayload::decode(fullText), full);

    // A default plan has schema version 1 and mode init. Its empty lists are still written as [],
    // which the reader needs: a plan without removedEnvFiles, for example, is refused as
    // malformed.
    constexpr std::string_view sparseText =
        R"({"agentRules":[],"envFiles":[],"missingReferences":[],"mode":"init","removedEnvFiles":[],)"
        R"("schemaVersion":1,"unverifiedReferences":[],"workspace":{"name":"","quorvelFolder":"","root":""}})";
    const WorkspaceSetupPlanPayload sparse;
    EXPECT_EQ(json::dump(sparse.toJson()), sparseText);
    EXPECT_EQ(WorkspaceSetupPlanPayload::decode(sparseText), sparse);

    // Built from the full plan, where .env has a chosen but empty list. That choice gives its
    // second row [] even though the tool proposed "staging" for it. In .env.local the confirmed
    // suggestion gives the file "dev", while its row keeps its own "prod".
    const WorkspaceSetupSelectionPayload selection(full, WorkspaceSetupWizardMode::update);
    // A category is written only where the row has an override. The first row has a detected
    // category but no override, so it carries none; the second row carries apiKey.
    const std::string selectionText =
        R"({"agentRules":[{"id":"codex","selected":false}],"envFiles":[{"environments":[],)"
        R"("relativePath":".env","secrets":[{"action":"create","id":"r1","selectedEnvironments":[]},)"
        R"({"action":"create","category":"apiKey","id":"r2","selectedEnvironments":[]}],"selected":true},)"
        R"({"environments":["dev"],"relativePath":".env.local","secrets":[{"action":"reuse","id":"r1",)"
        R"("selectedEnvironments":["prod"]}],"selected":true}],"mode":"update",)"
        R"("quorvelFolder":"Workspaces/shop","schemaVersion":1})";
    EXPECT_EQ(json::dump(selection.toJson()), selectionText);
    EXPECT_EQ(WorkspaceSetupSelectionPayload::decode(selectionText), selection);
    constexpr std::string_view sparseSelectionText =
        R"({"agentRules":[],"envFiles":[],"mode":"init","quorvelFolder":"","schemaVersion":1})";
    // The default selection also fixes which keys are always written: empty lists and an empty
    // folder appear, so both ends can tell an empty value from a missing key.
    EXPECT_EQ(json::dump(WorkspaceSetupSelectionPayload().toJson()), sparseSelectionText);
    EXPECT_EQ(WorkspaceSetupSelectionPayload::decode(sparseSelectionText), WorkspaceSetupSelectionPayload());

    // A bad value is reported by the first key read.
    const std::string text(planText);
    // The first four texts hold two bad values each, so the expected message also fixes the
    // reading order: schemaVersion before mode, key before lineNumber, category before
    // environments, envFiles before unverifiedReferences. A null label is reported as missing,
    // like an absent key. Positions in a path count elements of the JSON list: in
    // replacementLinesByCategory the second category word is element 2, not entry 1.
    const std::pair<std::string, std::string> faults[] = {
        {replaced(replaced(text, R"("mode": "init")", R"("mode": "setup")"), R"("schemaVersion": 1)",
                  R"("schemaVersion": "1")"),
         "schemaVersion: expected an integer"},
        {replaced(replaced(text, R"("lineNumber": 1)", R"("lineNumber": "1")"), R"("key": "DB_PASSWORD")",
                  R"("key": 5)"),
         "envFiles[0].reviewItems[0].key: expected a string"},
        {replaced(replaced(text, R"("category": "password")", R"("category": "note")"),
                  R"("environments": ["staging"])", R"("environments": "staging")"),
         "envFiles[0].reviewItems[0].category: unknown value \"note\""},
        {replaced(replaced(text, R"("quorvelReferenceCount": 1)", R"("quorvelReferenceCount": true)"),
                  R"("relativePath": ".env.example")", R"("relativePath": 1)"),
         "envFiles[1].quorvelReferenceCount: expected an integer"},
        {replaced(text, R"("workspace": {"name": "shop")", R"("workspace": {"name": 1)"),
         "workspace.name: expected a string"},
        {replaced(text, R"("label": "Codex")", R"("label": null)"), "agentRules[0].label: missing"},
        {replaced(text, R"("displayLine": "X=...")", R"("displayLine": [])"),
         "unverifiedReferences[2].displayLine: expected a string"},
        {replaced(text, R"("apiKey", "DB_PASSWORD)", R"("note", "DB_PASSWORD)"),
         "envFiles[0].reviewItems[0].replacementLinesByCategory[2]: unknown value \"note\""},
    };
    for (const auto& [bad, expected] : faults) {
        EXPECT_EQ(firstError(bad), expected);
    }
}

// Shows which source a row's environments come from. The row's own override wins, then the list
// chosen for the file; where neither is set, the tool's proposal for the row can apply. With
// nothing from any source the list is empty.
TEST(WorkspaceSetupSelectionPayload, TakesEachRowsEnvironmentsByTheFirstRuleThatApplies) {
    WorkspaceSetupPlanPayload edited = plan();
    // The edits are made before the selection is built, because the constructor derives its lists
    // from the plan as it stands at that moment.
    edited.envFiles[0].reviewItems[1].action = Action::skip;
    edited.envFiles[0].reviewItems[0].categoryOverride = VaultImportCategory::apiKey;
    const WorkspaceSetupSelectionPayload selection(edited, WorkspaceSetupWizardMode::update);
    EXPECT_EQ(selection.mode, WorkspaceSetupWizardMode::update);
    EXPECT_EQ(selection.quorvelFolder, "Workspaces/shop");
    ASSERT_EQ(selection.envFiles.size(), 2u);
    // The file .env has neither a chosen list nor a suggestion, so its list is empty. Its first
    // row has no environments of its own and ends up empty too.
    EXPECT_EQ(selection.envFiles[0].environments, std::vector<std::string>{});
    EXPECT_EQ(selection.envFiles[0].secrets[0].selectedEnvironments, std::vector<std::string>{});
    EXPECT_EQ(selection.envFiles[0].secrets[0].category, VaultImportCategory::apiKey);
    // A skipped row is still listed, with the tool's proposed environments.
    EXPECT_EQ(selection.envFiles[0].secrets[1].action, Action::skip);
    EXPECT_EQ(selection.envFiles[0].secrets[1].selectedEnvironments, std::vector<std::string>{"staging"});
    // No override is set on this row, so the selection leaves the category unset instead of
    // repeating what the tool detected.
    EXPECT_FALSE(selection.envFiles[0].secrets[1].category);
    EXPECT_EQ(selection.envFiles[1].environments, std::vector<std::string>{"dev"});
    // The row's override "prod" wins over "dev", which its file gets from the confirmed
    // suggestion.
    EXPECT_EQ(selection.envFiles[1].secrets[0].selectedEnvironments, std::vector<std::string>{"prod"});
    // The rule is selected by default but currently not selected. The selection must carry the
    // current state, false, and not the default.
    EXPECT_EQ(selection.agentRules, (std::vector<WorkspaceSetupAgentRuleSelection>{{"codex", false}}));

    // Chosen but empty wins over a confirmed suggestion; a confirmation
    // without a suggestion confirms nothing.
    edited.envFiles[1].selectedEnvironments = std::vector<std::string>{};
    // The row's override has to go first, or it would hide what the row takes from its file. After
    // this the row follows the file's empty choice.
    edited.envFiles[1].reviewItems[0].environmentOverride.reset();
    edited.envFiles[0].environmentSuggestionConfirmed = true;
    const WorkspaceSetupSelectionPayload second(edited, WorkspaceSetupWizardMode::update);
    EXPECT_EQ(second.envFiles[1].environments, std::vector<std::string>{});
    EXPECT_EQ(second.envFiles[1].secrets[0].selectedEnvironments, std::vector<std::string>{});
    EXPECT_EQ(second.envFiles[0].environments, std::vector<std::string>{});

    const json::Json document = second.toJson();
    // An empty choice is written as an empty array, neither null nor left out, so it survives the
    // round trip checked below.
    EXPECT_TRUE(document["envFiles"][1]["environments"].is_array());
    // An unset category, in contrast, leaves no key at all.
    EXPECT_FALSE(document["envFiles"][0]["secrets"][1].contains("category"));
    EXPECT_EQ(WorkspaceSetupSelectionPayload::decode(json::dump(document)), second);

    // The input plan has selected files and rows with create and reuse. Turning all of them into
    // unselected files and skipped rows is thus a visible change, while the mode is still the
    // plan's own init.
    const auto configuration = WorkspaceSetupSelectionPayload::configurationOnly(plan());
    EXPECT_EQ(configuration.mode, WorkspaceSetupWizardMode::initWorkspace);
    for (const auto& file : configuration.envFiles) {
        EXPECT_FALSE(file.selected);
        for (const auto& secret : file.secrets) {
            EXPECT_EQ(secret.action, Action::skip);
        }
    }
}

// XDG_RUNTIME_DIR is pointed at a fresh folder so that the private temporary directory is created
// inside it and its path and permissions can be checked without touching the user's own runtime
// folder.
TEST(WorkspaceSelectionFile, IsPrivatePrettySortedAndGoneAfterItsRun) {
    const auto runtime = testing::freshWorkspaceFolder("runtime");
    const char* earlier = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable. An optional keeps "not set" apart from "set to an empty text".
    const std::optional<std::string> kept = earlier ? std::optional<std::string>(earlier) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Declared outside the block so that the path outlives the object that owns the file and can
    // be checked after its destruction.
    std::filesystem::path first;
    {
        // The returned object owns the file on disk: it exists as long as this variable does and
        // is removed when the block ends.
        auto file = WorkspaceSelectionFile::write(
            WorkspaceSelectionFile::setupPrefix,
            WorkspaceSetupSelectionPayload(plan(), WorkspaceSetupWizardMode::initWorkspace).toJson());
        first = file.path();
        EXPECT_EQ(first.parent_path(), runtime / "quorvel" / "tmp");
        EXPECT_TRUE(first.filename().string().starts_with("quorvel-workspace-selection-"));
        // The word struct is required here, because the function of the same name hides the type.
        struct stat info {};
        ASSERT_EQ(::stat(first.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permission bits. 0600 means that only
        // the owner may read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The folder needs the execute bit as well, since without it the owner could not open
        // files inside; hence 0700 and not 0600.
        ASSERT_EQ(::stat(first.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const std::string text = testing::readText(first);
        // A line break followed by two spaces proves the indented layout, as compact output would
        // have neither.
        EXPECT_NE(text.find("\n  \"agentRules\": ["), std::string::npos) << text;
        EXPECT_LT(text.find("\"agentRules\""), text.find("\"envFiles\""));
        // find returns the first occurrence. Agent rules hold just an id and a selected flag, so
        // both keys are met first inside the first env file, where "environments" sorts before
        // "relativePath".
        EXPECT_LT(text.find("\"environments\""), text.find("\"relativePath\""));
        // Slashes must be written as they are. An escaped form such as \/ would be valid JSON but
        // would not be found here.
        EXPECT_NE(text.find("\"Workspaces/shop\""), std::string::npos);
        // Both files exist at the same time at this point, so the second must get a path of its
        // own instead of replacing the first.
        auto second = WorkspaceSelectionFile::write(WorkspaceSelectionFile::syncPrefix, json::Json::object());
        EXPECT_NE(second.path(), first);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    // Another user's writable folder is refused, not written into.
    std::filesystem::permissions(runtime / "quorvel" / "tmp", std::filesystem::perms::all);
    EXPECT_THROW(platform::paths::privateTemporaryDirectory(), std::system_error);
    // A variable that was not set before is removed again, since leaving it set to an empty text
    // would be a different state for later tests in the same process.
    if (kept) {
        ::setenv("XDG_RUNTIME_DIR", kept->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// The four rows separate the two conditions for being sent: a and b are selected and have work to
// do, c is selected but its action is skip, and d has an action but is not selected. Only a and b
// reach the selection.
TEST(WorkspaceSyncPlanPayload, DecodesRowsAndSelectsOnlyTheChosenActions) {
    const std::string text = R"({"schemaVersion": 2,
      "workspace": {"name": "shop", "root": "/p", "quorvelFolder": "Workspaces/shop"},
      "rows": [
        {"id": "a", "envName": "A", "itemName": "A", "itemType": "password", "folderPath": "Workspaces/shop",
         "status": "missingLocally", "selected": true, "action": "create"},
        {"id": "b", "envName": "B", "itemName": "B", "itemType": "api-key", "folderPath": "Workspaces/shop",
         "status": "configMismatch", "selected": true, "action": "repairConfig", "sourceEnvironments": ["dev"]},
        {"id": "c", "envName": "C", "itemName": "C", "itemType": "note", "folderPath": "Workspaces/shop",
         "status": "satisfied", "selected": true, "action": "skip"},
        {"id": "d", "envName": "D", "itemName": "D", "itemType": "note", "folderPath": "Workspaces/shop",
         "status": "localExtra", "selected": false, "action": "addToConfig"}
      ]})";
    const auto sync = WorkspaceSyncPlanPayload::decode(text);
    ASSERT_EQ(sync.rows.size(), 4u);
    // The number is kept as read; version 2 is accepted here and not forced back to the 1 that the
    // setup plan uses.
    EXPECT_EQ(sync.schemaVersion, 2);
    // The key is absent in this row, so the optional stays unset.
    EXPECT_FALSE(sync.rows[0].expectedReference);
    // A satisfied row is settled and a locally missing one is not. This looks at the status alone,
    // whatever the action or the selected flag says.
    EXPECT_TRUE(isSettled(sync.rows[2].status));
    EXPECT_FALSE(isSettled(sync.rows[0].status));
    EXPECT_EQ(WorkspaceSyncSelectionPayload(sync).rows,
              (std::vector<WorkspaceSyncRowSelection>{{"a", WorkspaceSyncAction::create},
                                                      {"b", WorkspaceSyncAction::repairConfig}}));
    EXPECT_EQ(WorkspaceSyncPlanPayload::decode(json::dump(sync.toJson())), sync);
    // The first pair spans two lines and must match the line break and indentation of the text
    // above. Including the status makes it hit row c; folderPath on its own would be found in row
    // a first. The other two pairs show that status and action words are matched exactly,
    // including case.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {R"("folderPath": "Workspaces/shop",
         "status": "satisfied")",
              R"("status": "satisfied")"},
             {R"("status": "localExtra")", R"("status": "LocalExtra")"},
             {R"("action": "addToConfig")", R"("action": "add")"}}) {
        EXPECT_THROW(WorkspaceSyncPlanPayload::decode(replaced(text, from, to)), json::JsonError) << to;
    }
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro arguments at the comma inside them.
    EXPECT_EQ(
        (WorkspaceSyncApplyError{WorkspaceSyncApplyError::Kind::unsupportedInlineCreate, "note"})
            .description(),
        "Create replacement is only available for password or API key rows. Use the Action menu to choose "
        "Import encrypted bundle for note.");
}

// The preview is text meant for people, so the parser has to pick out known headings and row
// shapes and ignore what lies between them.
TEST(WorkspaceResetPreviewSummary, ReadsTheFourBlocksAndDropsTheRest) {
    // Mixes the shapes a block can hold: bullets, table rows with borders and a header, diff lines
    // and plain prose. The "Orphaned env files:" heading gives no section of its own but has to
    // end the agent rule block, as "- .env.old" would otherwise pass for a removed line of the
    // diff. The last heading has only a border below it and adds nothing.
    const std::string preview = "Workspace: shop\n"
                                "Remove workspace config: /p/.quorvel/workspace.json\n"
                                "Managed env files:\n"
                                "  - .env\n"
                                "  prose that is no row\n"
                                "+------+--------+\n"
                                "| Path | Change |\n"
                                "| .env.local | strip refs |\n"
                                "Agent rule artifacts:\n"
                                "--- a/AGENTS.md\n+++ b/AGENTS.md\n@@ -1,3 +1,0 @@\n-rules line\n"
                                "Orphaned env files:\n"
                                "- .env.old\n"
                                "Env file restore:\n"
                                "- DB_PASSWORD: restore from Quorvel scrape backup\n"
                                "- something else\n"
                                "| STRIPE_KEY \t| restore unavailable |\r\n"
                                "Managed env files:\n\n+-----+\n";
    const WorkspaceResetPreviewSummary summary(preview);
    ASSERT_EQ(summary.sections.size(), 4u);
    using Tint = WorkspaceResetPreviewSummary::Tint;
    // This block has no rows below its heading; the path after the colon on the same line becomes
    // its single row.
    EXPECT_EQ(summary.sections[0], (WorkspaceResetPreviewSummary::Section{"Workspace config",
                                                                          "remove workspace config",
                                                                          {"/p/.quorvel/workspace.json"},
                                                                          "doc.badge.gearshape",
                                                                          Tint::warning}));
    // Bullets and table rows land in one list. The two cells of a table row are joined with a
    // colon, so "| .env.local | strip refs |" becomes ".env.local: strip refs", while the header
    // and the border are dropped.
    EXPECT_EQ(summary.sections[1].rows, (std::vector<std::string>{".env", ".env.local: strip refs"}));
    // The diff headers starting with ---, +++ and @@ are dropped although the first also begins
    // with a minus. The removed line itself keeps its sign.
    EXPECT_EQ(summary.sections[2].rows, (std::vector<std::string>{"-rules line"}));
    // "- something else" is dropped because it describes no restore. The second row comes from a
    // table line with a tab and a carriage return, both trimmed away.
    EXPECT_EQ(summary.sections[3].rows,
              (std::vector<std::string>{"DB_PASSWORD: restore from Quorvel scrape backup",
                                        "STRIPE_KEY: restore unavailable"}));
    // One value that cannot be restored is enough to turn the whole section into a warning, even
    // though the other row has a backup.
    EXPECT_EQ(summary.sections[3].impact, "cannot restore every env value from the vault or a backup");
    EXPECT_EQ(summary.sections[3].systemImage, "exclamationmark.triangle.fill");
    EXPECT_EQ(summary.sections[3].tint, Tint::warning);
    EXPECT_TRUE(WorkspaceResetPreviewSummary("").sections.empty());
    // The counterpart of the mixed section above: with no unavailable row among them, the restore
    // rows give the success tint.
    EXPECT_EQ(WorkspaceResetPreviewSummary::tint("Env restore", {"A: restore from Quorvel scrape backup"}),
              Tint::success);
}

// The vault holds DB_PASSWORD in the workspace folder, CLI on, and
// API_TOKEN (prod) with command-line access off.
WorkspaceVaultReferenceIndex shopIndex(const platform::Uuid& dbID) {
    WorkspaceVaultReferenceIndex index;
    // Written in lower case with surrounding spaces on purpose. The plan's DB_PASSWORD still has
    // to find it, so lookups must ignore both case and outer spaces.
    index.addItem(Type::password, dbID, " db_password ", "Workspaces/shop", {}, true);
    index.addItem(Type::apiKey, platform::Uuid::random(), "API_TOKEN", "Workspaces/shop", {"prod"}, false);
    // Serves the reference checks: the plan's .env.local mentions a password of this name in the
    // same folder.
    index.addItem(Type::password, platform::Uuid::random(), "OLD", "Workspaces/shop", {}, true);
    return index;
}

// The id comes from outside the index so that a match can be compared with the exact item and not
// merely tested for presence.
TEST(WorkspaceSetupPlanEvaluation, ReconcilesActionsWithWhatTheVaultHolds) {
    const platform::Uuid dbID = platform::Uuid::random();
    const WorkspaceVaultReferenceIndex index = shopIndex(dbID);
    WorkspaceSetupPlanPayload reviewed = plan();
    // "Token" with a capital is no API key word; the row's override is.
    EXPECT_EQ(reviewed.envFiles[1].reviewItems[0].vaultItemType(), Type::password);
    reviewed.envFiles[1].reviewItems[0].categoryOverride = VaultImportCategory::apiKey;
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[1].vaultItemType(), Type::apiKey);

    // The file is passed along with the row, and the pointer to the index may also be null, as the
    // later parts of this test use it.
    const auto match = reviewed.vaultMatch(reviewed.envFiles[0].reviewItems[0], reviewed.envFiles[0], &index);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->id, dbID);
    // The second argument is the plan as it was before an edit. Null fits a plan that has just
    // been decoded and has no earlier state.
    reviewed.reconcileActions(&index, nullptr);
    const auto& db = reviewed.envFiles[0].reviewItems[0];
    EXPECT_EQ(db.action, Action::skip); // already in the vault: not created twice
    EXPECT_FALSE(db.selected);
    // STRIPE_KEY is not in the index, so nothing stands in the way of creating it.
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[1].action, Action::create);
    EXPECT_EQ(reviewed.envFiles[1].reviewItems[0].action, Action::skip); // CLI access off
    // Of the three rows two are skipped by now, DB_PASSWORD and API_TOKEN, which leaves
    // STRIPE_KEY.
    EXPECT_EQ(reviewed.includedSecretCount(), 1u);

    // Chosen Update stays; including a skipped row with a match updates it.
    WorkspaceSetupPlanPayload before = reviewed;
    reviewed.setSecretIncluded(true, 0, 0, &index);
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[0].action, Action::update);
    reviewed.reconcileActions(&index, &before);
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[0].action, Action::update);
    // There are two files, so index 5 is past the end, and -1 lies before the first row. Both
    // calls must return without touching memory outside the lists.
    reviewed.setSecretIncluded(true, 5, 0, &index); // out of range: unchanged
    reviewed.setSecretIncluded(true, 0, -1, &index);

    // Another folder: the row that was skipped only for its match comes
    // back as create; a row the user skipped without a match stays skipped.
    reviewed.setSecretIncluded(false, 0, 0, &index);
    reviewed.setSecretIncluded(false, 0, 1, &index);
    // Taken while the old folder is still set. Only the old plan can tell why a row was skipped:
    // in Workspaces/shop DB_PASSWORD has a match and STRIPE_KEY has none. Copying after the folder
    // change would lose that reason.
    before = reviewed;
    reviewed.workspace.quorvelFolder = "Workspaces/elsewhere";
    reviewed.reconcileActions(&index, &before);
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[0].action, Action::create);
    EXPECT_EQ(reviewed.envFiles[0].reviewItems[1].action, Action::skip);

    // Without an index every update and reuse falls back to create.
    WorkspaceSetupPlanPayload unindexed = plan();
    unindexed.reconcileActions(nullptr, nullptr);
    // The row starts as reuse. With no item known to reuse, creating it is the action that
    // remains.
    EXPECT_EQ(unindexed.envFiles[1].reviewItems[0].action, Action::create);

    // A skipped conflicting row is included as an update without a lookup.
    WorkspaceSetupPlanPayload conflicting = plan();
    // The conflict flag stands in for a match, so the result is an update and not a create even
    // though the index is null.
    conflicting.envFiles[0].reviewItems[1].hasConflict = true;
    conflicting.envFiles[0].reviewItems[1].action = Action::skip;
    conflicting.setSecretIncluded(true, 0, 1, nullptr);
    EXPECT_EQ(conflicting.envFiles[0].reviewItems[1].action, Action::update);
}

// The ids in the index are random because this test looks at which references are found and never
// at the item behind them.
TEST(WorkspaceSetupPlanEvaluation, ChecksUnverifiedReferencesAgainstTheIndex) {
    const WorkspaceVaultReferenceIndex index = shopIndex(platform::Uuid::random());
    WorkspaceSetupPlanPayload reviewed = plan();
    // Only the name is changed, so the reference still has a known type and folder and is missing
    // purely because no such item exists.
    reviewed.unverifiedReferences[0].item = "MISSING";
    const auto withIndex = reviewed.referenceIssues(&index);
    ASSERT_EQ(withIndex.missing.size(), 1u);
    EXPECT_EQ(withIndex.missing[0].item, "MISSING");
    // Two references remain unresolved in different ways: one is looked up and not found, the
    // other has a type that cannot be looked up. The third belongs to .env.example, which is not
    // among the plan's env files, and is listed in neither group.
    ASSERT_EQ(withIndex.unverified.size(), 1u);
    EXPECT_EQ(withIndex.unverified[0].itemType, "cert"); // not a known kind word
    // Lower case finds the item stored as OLD, so the reference check ignores case as the row
    // match does.
    reviewed.unverifiedReferences[0].item = "old";
    EXPECT_TRUE(reviewed.referenceIssues(&index).missing.empty());
    // Without an index: the two of the selected file, unchecked.
    EXPECT_EQ(reviewed.referenceIssues(nullptr).unverified.size(), 2u);
}

// Two files that both set SHARED, which setup would store as one item.
WorkspaceSetupPlanPayload sharedPlan() {
    // Starts from the full plan and strips whatever would keep the two rows apart, so that both
    // files write the same variable to the same item in the same environment.
    WorkspaceSetupPlanPayload shared = plan();
    for (auto& file : shared.envFiles) {
        file.selectedEnvironments.reset();
        // Without the confirmation the suggestion "dev" in .env.local no longer counts, and both
        // files fall back to having no environment. If it still applied, the files would not
        // overlap and no conflict would arise.
        file.environmentSuggestionConfirmed.reset();
        file.reviewItems.resize(1);
        auto& row = file.reviewItems[0];
        row.key = "SHARED";
        row.itemName = "Shared";
        row.type = "password";
        row.category.reset();
        row.categoryOverride.reset();
        // These lines were made for the old names and would contradict the new key and item name.
        row.replacementLinesByCategory.reset();
        row.environmentOverride.reset();
        row.environments.reset();
        row.action = Action::create;
        row.replacementLine = "SHARED=quorvel://password/Shared/password?folder=Workspaces/shop";
    }
    // Differs from "Shared" in case only, so finding the clash requires item names to be compared
    // without regard to case.
    shared.envFiles[1].reviewItems[0].itemName = "shared";
    return shared;
}

TEST(WorkspaceSetupPlanEvaluation, FindsVariablesThatWouldEndWithTwoValues) {
    // Stands in for the files on disk, keyed by relative path. Both variables have different
    // values in the two files; equal values would leave nothing to report.
    const std::map<std::string, std::string> contents{
        {".env", "SHARED=one\nPLAIN=a\n"},
        {".env.local", "SHARED=two\nPLAIN=b\n"},
    };
    WorkspaceSetupPlanPayload shared = sharedPlan();
    // Looks at the plan alone, without the file contents, which is why PLAIN does not appear here.
    EXPECT_EQ(shared.duplicateItemWrites(),
              (std::map<std::string, std::set<std::string>>{{"SHARED", {".env", ".env.local"}}}));
    const auto conflicts = shared.environmentConflicts(contents, nullptr);
    // Sorted by variable name, hence PLAIN first. It has no row in the plan and is found only by
    // reading the contents. SHARED conflicts for another reason: both rows would write one item,
    // which can hold a single value.
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].variableName, "PLAIN");
    EXPECT_TRUE(conflicts[0].involvesPlainValue);
    EXPECT_FALSE(conflicts[0].writesSameItem);
    EXPECT_EQ(conflicts[1].variableName, "SHARED");
    EXPECT_TRUE(conflicts[1].writesSameItem);
    EXPECT_EQ(conflicts[1].files, (std::vector<std::string>{".env", ".env.local"}));

    // Each file its own environment: nothing conflicts.
    shared.envFiles[0].selectedEnvironments = std::vector<std::string>{"dev"};
    shared.envFiles[1].selectedEnvironments = std::vector<std::string>{"prod"};
    EXPECT_TRUE(shared.environmentConflicts(contents, nullptr).empty());

    // Skipping one side leaves its plain value against the other's reference.
    WorkspaceSetupPlanPayload skipped = sharedPlan();
    skipped.envFiles[1].reviewItems[0].action = Action::skip;
    // These contents leave out PLAIN, so the one remaining conflict can only be about SHARED.
    const auto remaining =
        skipped.environmentConflicts({{".env", "SHARED=one\n"}, {".env.local", "SHARED=two\n"}}, nullptr);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_TRUE(remaining[0].involvesPlainValue);
    EXPECT_FALSE(remaining[0].writesSameItem);
    // Names the file whose row was skipped, so a message can point at the side that keeps its
    // plain value.
    EXPECT_EQ(remaining[0].skippedFiles, std::vector<std::string>{".env.local"});
    EXPECT_TRUE(WorkspaceSetupPlanPayload{}.environmentConflicts({}, nullptr).empty());
}

TEST(WorkspaceSetupSecretRow, BuildsTheTableFromThePlanAndTheFiles) {
    const WorkspaceVaultReferenceIndex index = shopIndex(platform::Uuid::random());
    WorkspaceSetupPlanPayload reviewed = plan();
    // Skipped but not removed: the row still belongs to the table, and its status now depends on
    // whether the vault has the item.
    reviewed.envFiles[0].reviewItems[0].action = Action::skip;
    // Only .env.local has contents, so both reference rows must come from it. A and B are plain
    // values that are not in the plan and get no row. OLD is in the index and GONE is not.
    const std::map<std::string, std::string> contents{
        {".env.local", "A=1\nB=2\nOLD=quorvel://password/OLD/password?folder=Workspaces/shop\n"
                       "GONE=quorvel://password/GONE/password\n"},
    };
    // Passed in by hand instead of being computed, so that the effect of a conflict on a row can
    // be tested on its own.
    const std::vector<WorkspaceSetupEnvironmentConflict> conflicts{
        {"API_TOKEN", {".env.local"}, false, true, {}}};
    const auto rows = WorkspaceSetupSecretRow::makeRows(reviewed, &index, conflicts, contents);
    // Two rows of .env, one of .env.local, then the two references read from the contents of
    // .env.local.
    ASSERT_EQ(rows.size(), 5u);
    // Both files have a row with id r1, so the file id is put in front to keep table ids unique.
    // The two are joined by a zero byte, which is why the length is given: 2 + 1 + 2 = 5. Without
    // it the string would stop after "f1".
    EXPECT_EQ(rows[0].id, std::string("f1\0r1", 5));
    EXPECT_EQ(rows[0].status, Status::inVault); // skipped, yet its item is in the vault
    EXPECT_EQ(rows[1].status, Status::new_);
    EXPECT_EQ(rows[1].environments, std::vector<std::string>{"staging"});
    EXPECT_EQ(rows[2].id, std::string("f2\0r1", 5));
    EXPECT_EQ(rows[2].status, Status::envFileConflict);
    // The row has an override of its own, "prod", and so does not follow its file.
    EXPECT_FALSE(rows[2].usesFileEnvironment);
    // The number is the position of the line counted from zero: OLD stands on the third line,
    // after A and B, and gets 2. The length is 2 + 1 + 11 = 14.
    EXPECT_EQ(rows[3].id, std::string("f2\0reference-2", 14));
    EXPECT_EQ(rows[3].status, Status::referenced);
    EXPECT_EQ(rows[3].type, "password");
    // A reference has no row in the plan and no override, so it takes the environment of its file,
    // here the confirmed "dev".
    EXPECT_EQ(rows[3].environments, std::vector<std::string>{"dev"});
    EXPECT_EQ(rows[4].status, Status::referenceNotFound);
    // There is no review item behind a reference, so the index is unset and must be checked before
    // a row is used to edit the plan.
    EXPECT_FALSE(rows[4].secretIndex);

    using Filter = WorkspaceSetupSecretFilter;
    EXPECT_EQ(matchCount(Filter::all, rows), 5u);
    // The conflicting row and the reference that was not found account for the two.
    EXPECT_EQ(matchCount(Filter::needsAttention, rows), 2u);
    EXPECT_EQ(matchCount(Filter::new_, rows), 1u);
    EXPECT_EQ(matchCount(Filter::inVault, rows), 1u);
    // The first row is counted here for its action and under inVault for its status, so the
    // filters overlap and their counts need not add up to the total.
    EXPECT_EQ(matchCount(Filter::skipped, rows), 1u);

    // A skipped row is not stored, so it shows no environment, while the help text says where it
    // would go once included.
    EXPECT_EQ(rows[0].fileEnvironmentLabel(), "None – stays in file");
    EXPECT_EQ(rows[0].fileEnvironmentHelp(), "Include this row to store it as Default environment");
    EXPECT_EQ(rows[1].fileEnvironmentLabel(), "staging");
    // The environment comes from the tool's proposal, yet the row counts as following its file
    // because no override is set.
    EXPECT_EQ(rows[1].fileEnvironmentHelp(), "Uses the file environment");
    EXPECT_EQ(rows[2].fileEnvironmentHelp(), "Overrides the file environment");

    // Without an index references count as found and nothing matches.
    const auto unindexed = WorkspaceSetupSecretRow::makeRows(reviewed, nullptr, {}, contents);
    // The same row was shown as in the vault above. Without an index that cannot be known, and
    // only the skip remains to be shown.
    EXPECT_EQ(unindexed[0].status, Status::skipped);
    EXPECT_EQ(unindexed[4].status, Status::referenced);
    reviewed.envFiles[0].selected = false;
    reviewed.envFiles[1].selected = false;
    // Conflicts and contents are still passed, so this shows that a file which is not selected
    // contributes nothing, not even its references.
    EXPECT_TRUE(WorkspaceSetupSecretRow::makeRows(reviewed, &index, conflicts, contents).empty());
}

TEST(WorkspaceSetupSecretRow, ExplainsConflictsNoRowShows) {
    const std::vector<WorkspaceSetupEnvironmentConflict> one{{"PLAIN", {".env"}, false, true, {}}};
    // With no rows given, nothing in the table can show the conflict, so it is returned unchanged.
    EXPECT_EQ(outsideTable(one, {}), one);
    // The flag tells whether all values are already listed. With false the message can still
    // suggest turning that on.
    EXPECT_EQ(
        outsideTableMessage(one, false),
        "PLAIN is not in the table because only detected secrets are listed. Give each file its own "
        "environment, or turn on Include all values to list it, then include it or choose Update or Reuse.");
    // The messages name variables and not files, so empty file lists are enough here.
    const std::vector<WorkspaceSetupEnvironmentConflict> two{{"A", {}, false, true, {}},
                                                             {"B", {}, false, true, {}}};
    // With all values already listed, switching that on cannot help, so the text has to give
    // another cause and other ways out.
    EXPECT_EQ(
        outsideTableMessage(two, true),
        "A, B come only from values setup does not change, such as existing quorvel:// references. Give each "
        "file its own environment, manage only one of these files, or edit them so the values match.");
    EXPECT_EQ(
        outsideTableMessage(two, false),
        "A, B are not in the table because only detected secrets are listed. Give each file its own "
        "environment, or turn on Include all values to list them, then include each or choose Update or "
        "Reuse.");
}

} // namespace quorvel::WorkspaceSetupPlanTests_tests

namespace quorvel::WorkspaceSetupPlanTests_tests {

// Covers the functions the wizard calls for edits. They are given the index each time, because an
// edit may change which vault item a row matches.
TEST(WorkspaceSetupReview, EditsGoThroughACopyReconciledWithTheVault) {
    namespace review = WorkspaceSetupReview;
    const platform::Uuid dbID = platform::Uuid::random();
    const WorkspaceVaultReferenceIndex index = shopIndex(dbID);
    // An empty wizard means that none is open. Reading then yields nothing, and editing must not
    // reach into a plan that does not exist.
    review::Wizard none;
    EXPECT_FALSE(review::planSecret(none, 0, 0));
    review::setSecretAction(none, &index, 0, 0, Action::update); // nothing open: nothing happens

    review::Wizard wizard = WorkspaceSetupWizardState{};
    wizard->plan = plan();
    // The plan is put into the state directly, so the first reconciling has to be done by hand
    // before edits can build on it.
    wizard->plan->reconcileActions(&index, nullptr);
    EXPECT_EQ(review::planSecret(wizard, 0, 0)->action, Action::skip); // in the vault already
    review::setSecretAction(wizard, &index, 0, 0, Action::update);
    // The reconciled skip had cleared the flag. Choosing an action sets it again, and choosing
    // skip clears it, so the two fields never disagree.
    EXPECT_TRUE(wizard->plan->envFiles[0].reviewItems[0].selected);
    EXPECT_EQ(review::planSecret(wizard, 0, 0)->action, Action::update);
    review::setSecretAction(wizard, &index, 0, 1, Action::skip);
    EXPECT_FALSE(wizard->plan->envFiles[0].reviewItems[1].selected);

    // The detected category chosen again is no override.
    review::setSecretCategory(wizard, &index, 0, 0, VaultImportCategory::apiKey);
    EXPECT_EQ(review::secretCategory(wizard, 0, 0), VaultImportCategory::apiKey);
    review::setSecretCategory(wizard, &index, 0, 0, VaultImportCategory::password);
    EXPECT_FALSE(wizard->plan->envFiles[0].reviewItems[0].categoryOverride);
    // As an API key it matched nothing and became a create, which the
    // password in the vault turns back into a skip.
    EXPECT_EQ(review::planSecret(wizard, 0, 0)->action, Action::skip);

    // "All" stores an empty override, unlike using the file's environment.
    const auto rows = WorkspaceSetupSecretRow::makeRows(*wizard->plan, &index, {}, {});
    // "All" wins over "dev" in the same list. The stored list is empty but set, which makes it an
    // override.
    review::setSelectedSecretEnvironments(wizard, &index, {rows[1]}, {"All", "dev"});
    EXPECT_EQ(wizard->plan->envFiles[0].reviewItems[1].environmentOverride, std::vector<std::string>{});
    review::useFileEnvironment(wizard, &index, {rows[1]});
    // Unset again, not empty, so the row goes back to following its file.
    EXPECT_FALSE(wizard->plan->envFiles[0].reviewItems[1].environmentOverride);
    // With true the list goes to the file and not to the row at position 0: the row's own "prod"
    // is still among the names listed next.
    review::setEnvironments(wizard, &index, 1, 0, true, {"staging"});
    EXPECT_EQ(review::environments(wizard, 1, 0, true), std::vector<std::string>{"staging"});
    // The names come in the order chosen for the file, suggested for the file, then set on its
    // rows.
    EXPECT_EQ(review::mentionedEnvironments(wizard->plan->envFiles[1]),
              (std::vector<std::string>{"staging", "dev", "prod"}));

    // Unmanaging the file the table is narrowed to lifts the narrowing.
    wizard->secretFileFilter = ".env.local";
    review::setEnvFileManaged(wizard, &index, 0, false);
    // The narrowing concerns the other file, so unmanaging .env leaves it alone.
    EXPECT_EQ(wizard->secretFileFilter, ".env.local");
    review::setEnvFileManaged(wizard, &index, 1, false);
    EXPECT_FALSE(wizard->secretFileFilter);
    EXPECT_FALSE(wizard->plan->envFiles[1].selected);
    review::setAgentRuleSelected(wizard, &index, 0, true);
    EXPECT_TRUE(wizard->plan->agentRules[0].selected);
    EXPECT_FALSE(review::setIncludesAllValues(wizard, false));
    EXPECT_TRUE(review::setIncludesAllValues(wizard, true));

    // The parent folder is added when it is missing and not doubled when it was typed, and outer
    // spaces are trimmed. All three spellings therefore give one folder.
    for (const std::string typed : {"Workspaces/billing", " billing ", "billing"}) {
        review::setVaultFolderName(wizard, typed);
        EXPECT_EQ(wizard->quorvelFolder, "Workspaces/billing") << typed;
    }
    // None of these holds a name below the parent folder. The result goes back to the plan's
    // folder and does not keep the "billing" typed last, so the vault folder is never left without
    // a name.
    for (const std::string typed : {"Workspaces", "  ", "Workspaces/"}) {
        review::setVaultFolderName(wizard, typed);
        EXPECT_EQ(wizard->quorvelFolder, "Workspaces/shop") << typed;
    }
    EXPECT_EQ(review::vaultFolderName(wizard), "shop");

    // While an apply runs a new index leaves the plan as it is.
    review::setSecretAction(wizard, &index, 0, 0, Action::update);
    const auto during = wizard->plan;
    wizard->isApplying = true;
    review::reevaluate(wizard, nullptr);
    EXPECT_EQ(wizard->plan, during);
    wizard->isApplying = false;
    // The same call as above, now with the flag cleared. The update becoming a create proves that
    // the flag alone held it back before.
    review::reevaluate(wizard, nullptr);
    EXPECT_EQ(wizard->plan->envFiles[0].reviewItems[0].action, Action::create);
}

} // namespace quorvel::WorkspaceSetupPlanTests_tests
