/*
 * Runs the setup that follows a kept workspace against a scripted tool, so no process is started.
 * A test queues answers, calls start and then serve: each completion runs inside serve and may
 * start the next run, until the chain hands its Result to the callback. The scripted tool must
 * therefore outlive the chain. Two further tests check the wording of the message alone and, on
 * real folders, which records' projects still need setup.
 */
#include "KeysteadWorkspace/Flows/KeptWorkspaceSetup.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace kept = KeptWorkspaceSetup;
using Type = WorkspaceVaultReferenceIndex::ItemType;

// A run that ended well: output and no error.
WorkspaceCommandOutcome printed(std::string output) {
    return {std::move(output), std::nullopt, {}};
}

// An error and no output. Its text appears in none of the messages expected below, which give a
// fixed reason for each step.
WorkspaceCommandOutcome failed() {
    return {std::nullopt, WorkspaceCommandRunnerError::commandFailed("quorvel: no", 1), {}};
}

// The tool's side: each run is recorded and answered in turn, later, as
// the runner answers on the main thread once the run has ended.
struct ScriptedTool {
    std::vector<std::vector<std::string>> ran;
    // Functions of the arguments, so that an answer can look at the files a command names at the
    // moment it is served. There must be one for every run the chain makes, because run takes the
    // front without asking whether there is one.
    std::deque<std::function<WorkspaceCommandOutcome(const std::vector<std::string>&)>> answers;
    std::deque<std::function<void()>> pending;

    // Both functions are called after this returns: run holds this object by pointer, and index
    // hands out the same object each time, which may be null.
    kept::Dependencies dependencies(std::shared_ptr<const WorkspaceVaultReferenceIndex> index) {
        return {.run =
                    [this](std::vector<std::string> arguments,
                           std::function<void(const WorkspaceCommandOutcome&)> completion) {
                        // The answer is taken when the run starts but called only in serve, so
                        // answers pair with runs in the order they were started.
                        ran.push_back(arguments);
                        auto answer = answers.front();
                        answers.pop_front();
                        pending.push_back([answer, arguments, completion] { completion(answer(arguments)); });
                    },
                .index = [index] { return index; }};
    }

    void serve() {
        // Asks again after each call, since a completion may have queued the next run: the one
        // serve call carries the chain from the preview to its last binding.
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
};

// What the preview prints. The env file is selected here, so finding it unselected in the applied
// choice shows that the chain cleared it.
std::string planText(const std::string& root) {
    WorkspaceSetupPlanPayload plan;
    plan.workspace = {"spike", root, "Workspaces/spike"};
    WorkspaceSetupEnvFile env;
    env.relativePath = ".env";
    env.selected = true;
    plan.envFiles = {env};
    plan.agentRules = {{"claude", "Claude Code", "CLAUDE.md", true, true, "missing"}};
    return std::string(platform::json::canonicalJson(plan.toJson()));
}

// Made once for the process: the references and the index items below have to carry the same IDs
// for a binding to be matched with its item.
const platform::Uuid apiKey = platform::Uuid::random();
const platform::Uuid database = platform::Uuid::random();
const platform::Uuid shared = platform::Uuid::random();

// The order matters: the variables are bound in it, as runs 2, 3 and 4 of the full chain.
std::vector<WorkspaceRestoredEnvBinding> restored() {
    return {{"API_KEY", "quorvel://api-key/" + apiKey.uppercaseString() + "/key"},
            {"DB_PASSWORD", "quorvel://password/" + database.uppercaseString() + "/password"},
            {"SHARED_TOKEN", "quorvel://api-key/" + shared.uppercaseString() + "/key"}};
}

// A kept project is previewed, set up without touching its env files or
// agent rules, and gets back its bindings one by one; one that the tool does
// not confirm is named, the rest are bound, and a binding kept for one
// environment is told. The card then shows the project's next command.
TEST(KeptWorkspaceSetup, TheChainPreviewsAppliesAndBindsEachVariable) {
    // The apostrophe and the space make this a path that the card's command has to quote.
    const fs::path root = fs::temp_directory_path() / "kept-setup" / "it's spike";
    ScriptedTool tool;
    std::optional<fs::path> selection;
    std::string selected;
    // In order: the preview, the apply and one answer for each binding. A confirmation counts even
    // with spaces around it, while "Nothing added." comes from a run without an error and still
    // leaves DB_PASSWORD unbound.
    tool.answers = {
        [&](const auto&) { return printed(planText(root.string())); },
        [&](const std::vector<std::string>& arguments) {
            // Read while the apply is being answered, because the file is gone by the time serve
            // returns.
            selection = arguments.back();
            std::error_code error;
            selected = platform::files::readTextFile(*selection, error).value_or("");
            return printed("Wrote .quorvel/workspace.json\n");
        },
        [](const auto&) { return printed("  Added workspace env binding API_KEY.  \n"); },
        [](const auto&) { return printed("Nothing added.\n"); },
        [](const auto&) { return printed("Added workspace env binding SHARED_TOKEN.\n"); },
    };
    // Only API_KEY is told as tagged. SHARED_TOKEN carries "prod" too, but "All" beside it keeps
    // it out of that sentence, and DB_PASSWORD has no environment.
    const auto index =
        std::make_shared<const WorkspaceVaultReferenceIndex>(std::vector<WorkspaceVaultReferenceIndex::Item>{
            {Type::apiKey, apiKey, "API_KEY", "Workspaces/spike", {"staging"}, true, true},
            {Type::password, database, "DB_PASSWORD", "Workspaces/spike", {}, true, true},
            {Type::apiKey, shared, "SHARED_TOKEN", "Workspaces/spike", {"All", "prod"}, true, true}});
    std::optional<kept::Result> result;
    kept::start(root, "Workspaces/spike", restored(), tool.dependencies(index),
                [&](kept::Result ended) { result = std::move(ended); });
    EXPECT_FALSE(result) << "nothing ends before the tool has answered";
    tool.serve();

    // The second binding's missing confirmation does not stop the third: two runs for the setup
    // and three for the bindings.
    ASSERT_EQ(tool.ran.size(), 5U);
    EXPECT_EQ(tool.ran[0], (std::vector<std::string>{"workspace", "init", "--plan-json", "--local-preview",
                                                     "--folder", "Workspaces/spike"}));
    ASSERT_TRUE(selection);
    EXPECT_EQ(tool.ran[1],
              (std::vector<std::string>{"workspace", "init", "--apply-json", selection->string()}));
    EXPECT_TRUE(selection->filename().string().starts_with("quorvel-workspace-selection-"));
    EXPECT_FALSE(fs::exists(*selection)) << "the selection goes once applied";
    const auto choice = WorkspaceSetupSelectionPayload::decode(selected);
    EXPECT_EQ(choice.mode, WorkspaceSetupWizardMode::initWorkspace);
    // The choice still lists the plan's env file, only unselected, rather than leaving it out.
    ASSERT_EQ(choice.envFiles.size(), 1U);
    EXPECT_FALSE(choice.envFiles[0].selected);
    for (const auto& rule : choice.agentRules) {
        EXPECT_FALSE(rule.selected) << rule.id;
    }
    EXPECT_EQ(tool.ran[2],
              (std::vector<std::string>{"workspace", "env", "add", "API_KEY", restored()[0].reference}));
    EXPECT_EQ(tool.ran[4].at(3), "SHARED_TOKEN");

    ASSERT_TRUE(result);
    const std::string message =
        "Kept in Workspaces/spike and set up it's spike to use it. Bound API_KEY, SHARED_TOKEN. API_KEY "
        "(staging) is tagged for an environment, so workspace run skips it until you select that "
        "environment. Could not bind DB_PASSWORD. Add it with Add secret bindings.";
    EXPECT_EQ(result->statusMessage, message);
    ASSERT_TRUE(result->cardStatus);
    EXPECT_EQ(result->cardStatus->first, root.string());
    // Inside single quotes an apostrophe is written as '\'': close the quote, an escaped
    // apostrophe, open it again. So it's spike becomes it'\''s spike.
    EXPECT_EQ(result->cardStatus->second,
              (WorkspaceCardStatus{message, false,
                                   "cd '" + root.parent_path().string() +
                                       "/it'\\''s spike' && quorvel workspace run -- "}));
    EXPECT_EQ(result->setUpRoot, root);
}

// A preview or apply that fails ends the chain with why, and the secrets
// stay kept; nothing is bound.
TEST(KeptWorkspaceSetup, AFailedPreviewOrApplyEndsTheChainWithItsReason) {
    const fs::path root = "/work/spike";
    // The second case is a run that succeeds and prints valid JSON that is no plan; it ends the
    // chain with the same reason as a failed run.
    const struct {
        const char* name;
        std::deque<std::function<WorkspaceCommandOutcome(const std::vector<std::string>&)>> answers;
        const char* reason;
        std::size_t runs;
    } cases[] = {
        {"the preview fails", {[](const auto&) { return failed(); }}, "The setup preview failed.", 1},
        {"the preview is no plan",
         {[](const auto&) { return printed("{\"schemaVersion\": 1}"); }},
         "The setup preview failed.",
         1},
        {"the apply fails",
         {[&](const auto&) { return printed(planText(root.string())); },
          [](const auto&) { return failed(); }},
         "Setup failed.",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTool tool;
        tool.answers = c.answers;
        std::optional<kept::Result> result;
        // A null index is enough, as no case gets as far as a binding.
        kept::start(root, "Workspaces/spike", restored(), tool.dependencies(nullptr),
                    [&](kept::Result ended) { result = std::move(ended); });
        tool.serve();
        // The count shows that nothing more was started: one run when the preview fails, two when
        // the apply does.
        EXPECT_EQ(tool.ran.size(), c.runs);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->statusMessage, std::string("Kept in Workspaces/spike, but spike is not set up. ") +
                                             c.reason + " Set it up from Workspace Center.");
        // Without a setup there is no card to update and no root to report.
        EXPECT_FALSE(result->cardStatus);
        EXPECT_FALSE(result->setUpRoot);
    }
}

TEST(KeptWorkspaceSetup, TheMessageLeavesOutWhatIsEmptyAndCountsItsPronouns) {
    // None and two of each; the singular wording, "is tagged" and "skips it", is covered by the
    // full chain above.
    const struct {
        std::vector<std::string> bound;
        std::vector<kept::TaggedBinding> tagged;
        std::vector<std::string> failed;
        const char* message;
    } cases[] = {
        {{}, {}, {}, "Kept in Workspaces/x and set up x to use it."},
        {{"A", "B"},
         {{"A", {"prod"}}, {"B", {"qa", "staging"}}},
         {"C", "D"},
         "Kept in Workspaces/x and set up x to use it. Bound A, B. A (prod), B (qa, staging) are tagged for "
         "an "
         "environment, so workspace run skips them until you select that environment. Could not bind C, D. "
         "Add them with Add secret bindings."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept::keptProjectSetupMessage("Workspaces/x", "x", c.bound, c.tagged, c.failed), c.message);
    }
    // Without an index, nothing is told as tagged.
    EXPECT_TRUE(kept::environmentTaggedRestoredBindings(restored(), nullptr).empty());
}

// Gives each test a real folder, since the check for a needed setup looks at the disk. The process
// ID in its name keeps test processes that run at once apart.
class KeptWorkspaceStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = platform::paths::homeDirectory() / ("workspace-center-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Only a genuine record's project that has no project file is set up after
// a keep, and it gets back the bindings with valid names, each by its item
// alone: the item no longer lies in the record's folder.
TEST_F(KeptWorkspaceStepsTest, AKeptWorkspacesProjectIsSetUpOnlyWhereNothingIsYet) {
    const auto project = folder_ / "spike";
    fs::create_directories(project);
    auto record = TemporaryWorkspaceRecord::makeNew(project.string(), "claude-code", platform::Date{},
                                                    platform::Uuid::random());
    TemporaryWorkspaceBinding made;
    made.envName = "OPENAI_API_KEY";
    made.itemName = "OPENAI_API_KEY";
    made.itemID = platform::Uuid::random();
    made.folderPath = record.vaultFolder;
    // Differs from the first binding only in its variable name, so the name alone is why it is
    // dropped.
    TemporaryWorkspaceBinding lowercase = made;
    lowercase.envName = "not_a_variable";
    // The same item without its folder gives the expected reference, which has no query part.
    auto unplaced = made;
    unplaced.folderPath.reset();
    EXPECT_EQ(restoredEnvBindings({made, lowercase}),
              (std::vector<WorkspaceRestoredEnvBinding>{{"OPENAI_API_KEY", unplaced.referenceURI()}}));
    EXPECT_EQ(unplaced.referenceURI().find('?'), std::string::npos);

    EXPECT_TRUE(needsKeptWorkspaceSetup(record));
    // The root exists and has no project file, so only the vault folder, which does not belong to
    // this root and ID, can turn it down.
    auto forged = record;
    forged.vaultFolder = "Clients/Acme";
    EXPECT_FALSE(needsKeptWorkspaceSetup(forged));
    auto gone = record;
    gone.repoRoot = (folder_ / "gone").string();
    // Made anew for the changed root; otherwise the record would be refused for its vault folder
    // and not for the missing project.
    gone.vaultFolder = TemporaryWorkspacePolicy::vaultFolder(gone.repoRoot, gone.id);
    EXPECT_FALSE(needsKeptWorkspaceSetup(gone));
    fs::create_directories(project / ".quorvel");
    // The temporary stream closes at the end of this statement, so the file is written before the
    // check. An empty object will do, and the record that needed setup above now does not.
    std::ofstream(project / ".quorvel" / "workspace.json") << "{}\n";
    EXPECT_FALSE(needsKeptWorkspaceSetup(record)) << "already set up";
}

} // namespace
} // namespace quorvel
