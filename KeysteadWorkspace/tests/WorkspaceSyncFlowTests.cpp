/*
 * Drives the workspace sync wizard through its whole life and checks what each step leaves behind:
 * opened gives a loading wizard, planCompleted fills its plan, startApply and prepareApply turn
 * the chosen rows into a run with a selection file, and applyCompleted closes the wizard. The
 * first two tests work on plans and rows built in memory by row and planOf. One later test gets
 * its plan from the real command-line tool, while the others set the plan by hand and pass
 * callbacks in place of the vault. Results of an apply are made with succeeded, so the tool itself
 * runs only to plan.
 */
#include "KeysteadWorkspace/Flows/WorkspaceSyncFlow.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceChildEnvironment.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::WorkspaceSyncFlowTests_tests {

namespace flow = WorkspaceSyncFlow;
using A = WorkspaceSyncAction;
using S = WorkspaceSyncStatus;
using platform::SecretBytes;
using testing::freshWorkspaceFolder;
using testing::readText;
using testing::writeText;

// The id also becomes the item name and the stem of the variable name, so "db" gives db_KEY, which
// is the name the expected messages contain. Leaving action at none lets planOf put in the default
// for the row's status and type.
WorkspaceSyncRowPayload row(std::string id, S status, std::string type, bool selected = true,
                            A action = A::none) {
    WorkspaceSyncRowPayload payload;
    payload.id = id;
    payload.envName = id + "_KEY";
    payload.itemName = id;
    payload.itemType = std::move(type);
    payload.folderPath = "Workspaces/shop";
    payload.status = status;
    payload.selected = selected;
    payload.action = action;
    return payload;
}

// Each plan passes through applyingDefaultActions, so a test sees rows as they stand after
// defaults are filled in, not as row built them.
WorkspaceSyncPlanPayload planOf(std::vector<WorkspaceSyncRowPayload> rows) {
    WorkspaceSyncPlanPayload plan;
    plan.workspace = {"shop", "/p/shop", "Workspaces/shop"};
    plan.rows = std::move(rows);
    return plan.applyingDefaultActions();
}

// The id must belong to a row of the plan, because the search result is dereferenced without a
// check for the end. The reference points into plan.rows and is good only while that vector is
// left as it is.
const WorkspaceSyncRowPayload& find(const WorkspaceSyncPlanPayload& plan, std::string_view id) {
    return *std::ranges::find(plan.rows, id, &WorkspaceSyncRowPayload::id);
}

WorkspaceCommandOutcome succeeded(std::string output) {
    return {std::move(output), std::nullopt, {}};
}

// Puts "workspace" in front of the words, since the argument lists made by the flow begin at
// "sync". The call blocks until the tool is done.
WorkspaceCommandOutcome runTool(const std::vector<std::string>& words, const std::filesystem::path& root) {
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return WorkspaceCommandRunner::runSynchronously(
        QUORVEL_TOOL, arguments, root,
        WorkspaceCommandRunner::processEnvironment(WorkspaceChildEnvironment::currentProcessEnvironment(),
                                                   std::getenv("HOME")));
}

TEST(WorkspaceSyncReview, RowsTakeTheActionsTheirStatusAndTypeAllow) {
    auto plan =
        planOf({row("pw", S::missingLocally, "password"), row("cert", S::missingLocally, "certificate"),
                row("off", S::missingLocally, "password", false), row("bad", S::configMismatch, "api-key"),
                row("ok", S::satisfied, "password", true), row("case", S::missingLocally, "Password")});
    // An unsettled selected row gets a default by type: create for a password, importEncrypted for
    // a certificate. The unselected row "off" stays at none.
    EXPECT_EQ(find(plan, "pw").action, A::create);
    EXPECT_EQ(find(plan, "cert").action, A::importEncrypted);
    EXPECT_EQ(find(plan, "off").action, A::none);
    EXPECT_EQ(find(plan, "case").action, A::importEncrypted) << "types are compared with their case";
    EXPECT_EQ(find(plan, "cert").availableActions(), (std::vector<A>{A::importEncrypted, A::skip}));

    // Unchecking skips; checking again gives the default, not the old action.
    plan.setRowAction("pw", A::importEncrypted);
    // The action set just before is importEncrypted, which differs from the default, so the create
    // expected after checking again shows that the old choice was dropped.
    plan.setRowSelected("pw", false);
    EXPECT_EQ(find(plan, "pw").action, A::skip);
    plan.setRowSelected("pw", true);
    EXPECT_EQ(find(plan, "pw").action, A::create);
    // Action and selection move together: skip unchecks the row, and a real action checks it
    // again.
    plan.setRowAction("bad", A::skip);
    EXPECT_FALSE(find(plan, "bad").selected);
    plan.setRowAction("bad", A::repairConfig);
    EXPECT_TRUE(find(plan, "bad").selected);
    // An action the row does not offer is ignored and the present one stays, so a certificate
    // keeps importEncrypted.
    plan.setRowAction("cert", A::create);
    EXPECT_EQ(find(plan, "cert").action, A::importEncrypted) << "create is not offered to a certificate";
    plan.setRowSelected("ok", false);
    EXPECT_TRUE(find(plan, "ok").selected) << "a settled row is read-only";

    // Bulk actions are those every selected unsettled row can take.
    EXPECT_EQ(plan.bulkActions(), (std::vector<A>{A::skip}));
    // With "bad" selected, its actions and those of "cert" share only skip. Once it is unchecked,
    // pw, cert and case remain, and they share importEncrypted and skip; create drops out because
    // cert and case do not offer it.
    plan.setRowSelected("bad", false);
    EXPECT_EQ(plan.bulkActions(), (std::vector<A>{A::importEncrypted, A::skip}));
    // The list depends on the rows' statuses and not on what is checked: "bad" is unchecked here,
    // yet configMismatch is still listed. The settled status of "ok" is left out.
    EXPECT_EQ(plan.selectableStatuses(), (std::vector<S>{S::missingLocally, S::configMismatch}));
    // Skipping the whole selection unchecks the unsettled rows but leaves "ok" checked. A settled
    // row does not count as something to apply, and with no unsettled row selected the bulk
    // actions are empty.
    plan.setSelectedAction(A::skip);
    EXPECT_FALSE(plan.hasUnsettledSelection());
    EXPECT_TRUE(find(plan, "ok").selected);
    EXPECT_TRUE(plan.hasNoActionableSelection());
    EXPECT_TRUE(plan.bulkActions().empty());
    // Selecting by status also gives a default action to a row that had none: "off" goes from none
    // to create.
    plan.selectRows(S::missingLocally);
    EXPECT_EQ(find(plan, "off").action, A::create);
    plan.clearSelection();
    EXPECT_TRUE(find(plan, "ok").selected);
    EXPECT_FALSE(plan.hasUnsettledSelection());

    // A plan that already carries create on a note is refused.
    const auto note = planOf({row("note", S::missingLocally, "note", true, A::create)});
    // Filling in defaults leaves an action that is already set, so create survives on a type that
    // cannot take it and has to be caught here and again by startApply.
    EXPECT_TRUE(note.hasUnavailableCreateSelection());
    flow::Wizard wizard = flow::opened("/p/shop", std::nullopt);
    // A wizard opens in the loading state. Clearing the flag and setting the plan by hand takes
    // the place of planCompleted.
    wizard->isLoading = false;
    wizard->plan = note;
    EXPECT_FALSE(flow::startApply(wizard));
    EXPECT_EQ(wizard->errorMessage, "Choose an available action before applying sync. Create is only "
                                    "available for password or API key rows.");
}

TEST(WorkspaceSyncReview, EditorTextsFollowTheRowsAction) {
    auto repair = row("db", S::configMismatch, "password", true, A::repairConfig);
    // The wording of a repair turns on whether the row has a source file: with one, the text
    // speaks of rewriting that file, without one, of repointing the secret binding.
    repair.sourceEnvFile = ".env";
    EXPECT_EQ(flow::actionEditorText(repair),
              "Rewrites db_KEY in .env to the Vault reference above, keeping the file's comments and "
              "formatting. No secret value is written.");
    repair.sourceEnvFile.reset();
    EXPECT_EQ(flow::actionEditorText(repair), "Repoints the db_KEY workspace secret binding at the Vault "
                                              "reference above. No secret value is written.");
    auto create = row("db", S::missingLocally, "password", true, A::create);
    // An empty list reads like a sentence with no environments, with no dangling "for". Two names
    // are joined by a comma.
    create.sourceEnvironments = std::vector<std::string>{};
    EXPECT_EQ(flow::actionEditorText(create),
              "Create a replacement secret. Quorvel will keep the existing workspace reference.");
    create.sourceEnvironments = std::vector<std::string>{"development", "staging"};
    EXPECT_EQ(flow::actionEditorText(create), "Create a replacement secret for development, staging. Quorvel "
                                              "will keep the existing workspace reference.");
    // An action without an editor text gives an empty result, not an empty string.
    EXPECT_FALSE(flow::actionEditorText(row("x", S::localExtra, "password", true, A::addToConfig)));
}

TEST(WorkspaceSyncFlow, TheToolPlansOnlyTheKeyAddedSinceTheSetup) {
    const auto root = freshWorkspaceFolder("shop");
    const std::string reference = "quorvel://password/" + platform::Uuid::random().uppercaseString() +
                                  "/password?folder=Workspaces%2Fshop";
    // Three kinds of line: a plain setting, a value that is already a vault reference, and a new
    // secret in plain text. Only the last should end up as a chosen row.
    writeText(root / ".env", "PORT=3000\nDB_PASSWORD=" + reference + "\nNEW_API_KEY=new-key-1\n");
    writeText(root / ".quorvel/workspace.json",
              R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
                  "managedEnvFiles": [".env"]})");

    // A folder of blanks counts as none, so the arguments carry no --folder.
    flow::Wizard wizard = flow::opened(root, std::string("  "));
    // A copy of the wizard's state is kept as the request, and planCompleted is given it beside
    // the live wizard to tell which opening the answer belongs to.
    const auto request = *wizard;
    EXPECT_EQ(flow::planArguments(request), (std::vector<std::string>{"sync", "--plan-json"}));
    const auto outcome = runTool(flow::planArguments(request), root);
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorDescription();
    EXPECT_EQ(outcome.output->find("new-key-1"), std::string::npos) << "a plan names no value";
    EXPECT_EQ(flow::planCompleted(wizard, request, outcome).statusMessage,
              "Workspace vault sync review ready.");
    ASSERT_TRUE(wizard->plan);
    std::vector<std::string> chosen;
    for (const auto& each : wizard->plan->rows) {
        // Settled rows can be selected too, so selection alone would not show what an apply would
        // change.
        if (each.selected && !isSettled(each.status)) {
            chosen.push_back(each.envName + " " + std::string(rawValue(each.action)));
        }
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"NEW_API_KEY moveExisting"}));
    // Without the vault the reference is not taken for granted.
    EXPECT_EQ(find(*wizard->plan, "reference:.env:DB_PASSWORD").status, S::unverified);

    const auto started = flow::startApply(wizard);
    ASSERT_TRUE(started);
    flow::Effects effects;
    // Empty inputs and an empty vault are enough here, because moveExisting is left to the tool
    // and reaches it through the selection file.
    auto run = flow::prepareApply(wizard, *started, {}, {}, effects);
    ASSERT_TRUE(run);
    const auto selection = platform::json::parse(readText(run->selection->path()));
    ASSERT_EQ(selection["rows"].size(), 1u);
    EXPECT_EQ(selection["rows"][0]["action"], "moveExisting");
    EXPECT_EQ(run->arguments.front(), "sync");
    EXPECT_EQ(run->arguments[1], "--apply-json");
    // The path is copied before the run is moved into applyCompleted, which removes the file.
    const auto file = run->selection->path();
    const auto done = flow::applyCompleted(wizard, std::move(*run), succeeded("Synced 1 row."));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(wizard);
    EXPECT_TRUE(done.clearInputs);
    EXPECT_EQ(done.cardStatus->second.message, "Workspace vault sync applied.");
}

// A failure of no shown type is worded for the person; its own words are
// for the log.
TEST(WorkspaceSyncFlow, AFailureOfNoShownTypeIsNotShownInItsOwnWords) {
    flow::Wizard wizard = flow::opened("/p/shop", std::nullopt);
    wizard->isLoading = false;
    wizard->plan = planOf({row("b", S::missingLocally, "api-key")});
    const flow::Vault vault{[](const WorkspaceSyncRowPayload&, const SecretBytes&) {
                                throw std::runtime_error("sqlite: disk I/O error at page 7");
                            },
                            [](const std::filesystem::path&, const SecretBytes&, const std::string&) {}};
    flow::Inputs inputs;
    // The row needs a value that is not blank, or the apply would stop before it reached the
    // callback that throws.
    inputs.secretValues["b"] = SecretBytes(std::string_view("value-b"));
    const auto started = flow::startApply(wizard);
    ASSERT_TRUE(started);
    flow::Effects effects;
    EXPECT_FALSE(flow::prepareApply(wizard, *started, inputs, vault, effects));
    ASSERT_TRUE(wizard->errorMessage);
    EXPECT_TRUE(wizard->errorMessage->starts_with(
        "Workspace vault sync could not start\nQuorvel could not prepare the selected changes.\nTry again."))
        << *wizard->errorMessage;
    EXPECT_EQ(wizard->errorMessage->find("disk I/O"), std::string::npos) << *wizard->errorMessage;
}

TEST(WorkspaceSyncFlow, TheAppsOwnRowsReachTheVaultOnceAndAFailureKeepsWhatItWrote) {
    auto plan = planOf({row("a", S::missingLocally, "password"), row("b", S::missingLocally, "api-key"),
                        row("c", S::missingLocally, "certificate"), row("d", S::missingLocally, "note")});
    flow::Wizard wizard = flow::opened("/p/shop", std::string(" Workspaces/shop "));
    // A folder that is not blank is passed on exactly as given, with its outer spaces. The import
    // callback below expects the same text.
    EXPECT_EQ(flow::planArguments(*wizard),
              (std::vector<std::string>{"sync", "--folder", " Workspaces/shop ", "--plan-json"}));
    wizard->isLoading = false;
    wizard->plan = plan;
    std::vector<std::string> created;
    int imports = 0;
    flow::Vault vault{[&](const WorkspaceSyncRowPayload& each, const SecretBytes& value) {
                          // The refusal is thrown before the row is recorded, so created lists
                          // only the items the vault took. Its type, LocalizedError, is one whose
                          // own words are shown to the person.
                          if (each.id == "b") {
                              throw platform::LocalizedError(1, "The vault refused the item.");
                          }
                          created.push_back(each.id + "=" + std::string(value.view()));
                      },
                      [&](const std::filesystem::path&, const SecretBytes&, const std::string& folder) {
                          ++imports;
                          EXPECT_EQ(folder, " Workspaces/shop ");
                      }};
    flow::Inputs inputs;
    inputs.encryptedBundle = "/p/bundle.quorvel";

    // Wizard, inputs and vault are captured by reference, so each attempt sees what the test
    // changed since the last one. A failed attempt must leave isApplying false, or the next could
    // not start.
    const auto attempt = [&]() {
        flow::Effects effects;
        const auto started = flow::startApply(wizard);
        EXPECT_TRUE(started);
        auto run = flow::prepareApply(wizard, *started, inputs, vault, effects);
        EXPECT_EQ(wizard->isApplying, run.has_value());
        return std::pair{std::move(run), effects};
    };
    auto [noPassword, first] = attempt();
    EXPECT_FALSE(noPassword);
    EXPECT_NE(wizard->errorMessage->find("Fill the Bundle password field"), std::string::npos);
    EXPECT_EQ(first.statusMessage, "Workspace vault sync failed. See details for next steps.");

    inputs.bundlePassword = SecretBytes(std::string_view("bundle-pw"));
    // Outer white space is trimmed before the value is stored, giving "value-a". The value for "b"
    // is nothing but white space and counts as missing.
    inputs.secretValues["a"] = SecretBytes(std::string_view("  value-a\n"));
    inputs.secretValues["b"] = SecretBytes(std::string_view(" \n "));
    auto [blank, second] = attempt();
    EXPECT_FALSE(blank);
    EXPECT_NE(wizard->errorMessage->find("Enter b_KEY in the Secret value field"), std::string::npos);
    // The first row reached the vault and is not offered again.
    EXPECT_EQ(created, (std::vector<std::string>{"a=value-a"}));
    EXPECT_EQ(find(*wizard->plan, "a").action, A::skip);
    EXPECT_FALSE(find(*wizard->plan, "a").selected);

    inputs.secretValues["b"] = SecretBytes(std::string_view("value-b"));
    auto [refused, third] = attempt();
    EXPECT_FALSE(refused);
    EXPECT_NE(wizard->errorMessage->find("The vault refused the item."), std::string::npos);
    // The row the vault keeps refusing is skipped, so the fourth attempt can go through.
    wizard->plan->setRowAction("b", A::skip);
    auto [run, fourth] = attempt();
    ASSERT_TRUE(run);
    // Four attempts give three imports: the first lacks the password, and the others import once
    // each although "c" and "d" both ask for it. The second and third count too, so the import
    // comes before the failure at "b".
    EXPECT_EQ(imports, 3) << "the bundle is imported once an apply";
    EXPECT_EQ(created, (std::vector<std::string>{"a=value-a"}));
    // Rows the app has carried out itself and skipped rows are not handed to the tool, so none is
    // left in the file.
    EXPECT_EQ(platform::json::parse(readText(run->selection->path()))["rows"].size(), 0u);

    // A result for an earlier opening is dropped, its file removed.
    const auto file = run->selection->path();
    // Both openings have the same path, so the path alone does not make a result belong to a
    // wizard. The reopened one stays loading and gets no effects.
    flow::Wizard reopened = flow::opened("/p/shop", std::nullopt);
    EXPECT_EQ(flow::applyCompleted(reopened, std::move(*run), succeeded("")), flow::Effects{});
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(reopened->isLoading);

    // Output that is no plan keeps the earlier plan and shows the output.
    const auto request = *wizard;
    // The run was finished against the other wizard, so this one still counts as applying until
    // the flag is cleared by hand.
    wizard->isApplying = false;
    flow::prepareRefresh(wizard);
    flow::planCompleted(wizard, request, succeeded("not json"));
    EXPECT_EQ(wizard->resultOutput, "not json");
    EXPECT_TRUE(wizard->plan);
    EXPECT_NE(wizard->errorMessage->find("Could not read workspace sync review"), std::string::npos);
}

} // namespace quorvel::WorkspaceSyncFlowTests_tests
