/*
 * Runs the workspace commands in-process against a small project written to a temporary folder,
 * with the bridge and the launched command replaced by lambdas. A test sets up files, vault items
 * or a refusal, passes words to the fixture, and then reads the captured streams, requests and
 * run. Those captures are cleared at the start of each call, while project files, vault contents
 * and the chosen environment carry over to later calls within a test, so the order of calls
 * matters. The last suite checks argument parsing alone, with no project or vault.
 */
#include "QuorvelMCPCLI/WorkspaceRunCommands.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Text/Text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quorvel::cli::WorkspaceRunCommandsTests_tests {
namespace {

namespace fs = std::filesystem;
using Mode = WorkspaceMetadataMode;

// Takes 0 to 99. The last group of the literal holds ten zeros and the number fills the remaining
// two places, so 4 ends in "04". A third digit would make the group too long, and the parse result
// is dereferenced without a check.
platform::Uuid id(int n) {
    return *platform::Uuid::parse("00000000-0000-0000-0000-0000000000" + std::string(n < 10 ? "0" : "") +
                                  std::to_string(n));
}

// Output streams do not create folders, so the parents come first. The stream is a temporary that
// closes at the end of its statement, which puts the text on disk before a command reads it.
void writeText(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// DB_USER is bound here rather than in an env file, so the tests cover both sources of a variable
// and can tell them apart by the file name printed beside each.
constexpr std::string_view projectFile = R"({
  "schemaVersion": 2,
  "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
  "managedEnvFiles": [".env", "apps/web/.env"],
  "envBindings": [{"name": "DB_USER", "reference": "quorvel://password/db/username?folder=Workspaces%2Fshop"}]
})";
// PORT is a plain value among references: it must not turn up in what a run resolves or a dry run
// lists. The folder's slash is written %2F because it sits in a query value.
constexpr std::string_view envText =
    "PORT=3000\n"
    "STRIPE_SECRET_KEY=quorvel://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fshop\n"
    "DB_PASSWORD=quorvel://password/db/password?folder=Workspaces%2Fshop\n";
// Counts for a run started in apps/web but not for one started at the root, which is why the same
// project gives three variables in one place and four in the other.
constexpr std::string_view webEnvText =
    "SENTRY_TOKEN=quorvel://api-key/sentry/key?folder=Workspaces%2Fshop\n";

struct Asked {
    Mode mode;
    std::string command;
    std::vector<WorkspaceMetadataReference> references;
};

// A small project with an env file at its root and one in a folder below,
// and the vault side of the workspace metadata request as the bridge
// answers it: the referenced items with CLI access, by name and folder or
// by ID, or the folder's passwords and API keys.
class WorkspaceRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test programs running side by side apart, and the counter does the
        // same for tests within one process.
        static std::atomic<int> counter{0};
        // The temporary directory may be reached through a symbolic link. Resolving it first lets
        // the status test compare root_ with the printed root as text. The project sits one level
        // below the unique folder, so the parent is a place without a project file of its own.
        root_ = fs::canonical(platform::paths::temporaryDirectory()) /
                ("quorvel-workspace-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) /
                "shop";
        fs::remove_all(root_);
        writeText(root_ / ".quorvel/workspace.json", projectFile);
        writeText(root_ / ".env", envText);
        writeText(root_ / "apps/web/.env", webEnvText);
        workingDirectory_ = root_;
        // Keys 1 and 2 share a name and folder and differ only in their environments. A reference
        // by name therefore matches both, and the environment has to decide between them.
        key(1, "STRIPE_SECRET_KEY", {});
        key(2, "STRIPE_SECRET_KEY", {"staging"});
        key(3, "sentry", {});
        BridgePassword db;
        db.id = id(4);
        db.name = "db";
        db.common.folderPath = "Workspaces/shop";
        vault_.passwords.push_back(db);
    }

    void TearDown() override {
        // The chosen environment outlasts the command that set it, so it is dropped for this root
        // before the folder itself is removed.
        WorkspaceEnvironmentSelectionSnapshot::setActiveEnvironment(std::nullopt, root_);
        fs::remove_all(root_.parent_path());
    }

    // An empty list of environments makes an item that serves Default.
    void key(int n, std::string name, std::vector<std::string> environments) {
        BridgeAPIKey item;
        item.id = id(n);
        item.name = std::move(name);
        item.common.folderPath = "Workspaces/shop";
        item.common.environments = std::move(environments);
        vault_.apiKeys.push_back(std::move(item));
    }

    // Plays the vault's part. A returned string is a refusal and a list is an answer, which may be
    // empty when nothing matches.
    std::variant<BridgeListPayload, std::string> answer(const WorkspaceMetadataRequestPayload& body,
                                                        std::string_view command) {
        // Recorded before the refusal is considered, so a refused request can still be inspected.
        asked_.push_back({body.mode, std::string(command), body.references});
        if (refusal_) {
            return *refusal_;
        }
        const auto wanted = [&](WorkspaceMetadataItemType type, const platform::Uuid& itemID,
                                const std::string& name, const std::optional<std::string>& folder) {
            // Listing environments sends no references, so items are picked by folder prefix
            // instead. An item without a folder is left out. The status command uses the same mode
            // but does name its references, hence the check on the command as well.
            if (body.mode == Mode::status && command == "workspace env list") {
                return folder && folder->starts_with(body.workspaceFolder);
            }
            // An item matches by type together with either its name and folder or its uppercase ID
            // in the name field. For STRIPE_SECRET_KEY in Workspaces/shop this lets through both
            // id(1) and id(2), leaving the choice of environment to the code under test.
            return std::ranges::any_of(body.references, [&](const WorkspaceMetadataReference& reference) {
                return reference.itemType == type &&
                       ((reference.itemName == name && reference.folderPath == folder) ||
                        reference.itemName == itemID.uppercaseString());
            });
        };
        BridgeListPayload answered;
        // Walking the vault rather than the references answers an item once even if several
        // references name it, as DB_USER and DB_PASSWORD both do with db.
        for (const auto& item : vault_.passwords) {
            if (wanted(WorkspaceMetadataItemType::password, item.id, item.name, item.common.folderPath)) {
                answered.passwords.push_back(item);
            }
        }
        for (const auto& item : vault_.apiKeys) {
            if (wanted(WorkspaceMetadataItemType::apiKey, item.id, item.name, item.common.folderPath)) {
                answered.apiKeys.push_back(item);
            }
        }
        return answered;
    }

    // Takes the words after "workspace" and follows the command's path: parse, find the project,
    // run. A failure in the first two steps returns before the bridge is asked. Captures describe
    // the latest call alone, so a test must read them before calling again.
    int workspace(const std::vector<std::string>& words) {
        out_.str("");
        err_.str("");
        // Without this, a refused run could appear to have executed what an earlier call left
        // behind.
        executed_.reset();
        asked_.clear();
        const auto parsed = parseWorkspaceRunArguments(words);
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            err_ << error->message;
            return ExitStatus::usage;
        }
        const auto found = findWorkspaceProject(workingDirectory_, platform::paths::homeDirectory());
        if (const auto* why = std::get_if<std::string>(&found)) {
            err_ << *why;
            return ExitStatus::failure;
        }
        return runWorkspaceEnvironmentCommand(
            std::get<WorkspaceRunArguments>(parsed), std::get<WorkspaceProject>(found),
            [this](const WorkspaceMetadataRequestPayload& body, std::string_view command) {
                return answer(body, command);
            },
            [this](const ExecArguments& run) {
                executed_ = run;
                // Stands for the launched command's own exit status. Getting 7 back shows that the
                // run reached this point and that the status was passed on unchanged.
                return 7;
            },
            platform::paths::homeDirectory(), out_, err_);
    }

    // What the command would get, each variable with the ID it is read by.
    std::map<std::string, std::string> given() const {
        // Needs a call that reached the launch: executed_ is dereferenced without a check, so
        // tests confirm the run's status first.
        std::map<std::string, std::string> variables;
        // References and variables run in parallel, the variable at an index naming the reference
        // at the same index. The checked access throws if there are fewer variables than
        // references.
        for (std::size_t index = 0; index < executed_->references.size(); ++index) {
            const auto& variable = executed_->variables.at(index);
            const auto& reference = executed_->references[index];
            // By this point a name and folder must have been resolved to one item's ID, so no
            // folder may be left to search.
            EXPECT_FALSE(reference.isFolderScoped);
            // DB_USER becomes "password:", the ID of db and ":username", while DB_PASSWORD has no
            // suffix. That tells apart two variables read from the same item.
            variables[*variable.name] =
                reference.type + ":" + reference.query + (variable.username ? ":username" : "");
        }
        return variables;
    }

    fs::path root_;
    // Where the search for a project begins. Tests move it to show which env files apply and which
    // project is found.
    fs::path workingDirectory_;
    BridgeListPayload vault_;
    // While set, it is the reply to each request, whatever was asked.
    std::optional<std::string> refusal_;
    std::vector<Asked> asked_;
    // Stays empty when nothing was launched, which is how tests prove that a refusal or a dry run
    // started no command.
    std::optional<ExecArguments> executed_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(WorkspaceRun, RunGivesTheCommandEachBoundItemByItsIDAsExecReadsIt) {
    EXPECT_EQ(workspace({"run", "--", "sh", "-c", "true"}), 7) << err_.str();
    ASSERT_TRUE(executed_);
    EXPECT_EQ(executed_->command, (std::vector<std::string>{"sh", "-c", "true"}));
    // Both database variables come from this one item and differ in the field they read.
    const std::string db = "password:" + id(4).uppercaseString();
    EXPECT_EQ(given(), (std::map<std::string, std::string>{
                           {"DB_PASSWORD", db},
                           {"DB_USER", db + ":username"},
                           {"STRIPE_SECRET_KEY", "api-key:" + id(1).uppercaseString()}}));
    // The bridge was asked once, as the workspace's run, for each item once.
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].mode, Mode::validate);
    EXPECT_EQ(asked_[0].command, "workspace run");
    EXPECT_EQ(asked_[0].references.size(), 3u);

    // Below apps/web, that folder's env file counts too.
    workingDirectory_ = root_ / "apps/web";
    EXPECT_EQ(workspace({"run", "--", "true"}), 7) << err_.str();
    EXPECT_EQ(given().at("SENTRY_TOKEN"), "api-key:" + id(3).uppercaseString());
    EXPECT_EQ(given().size(), 4u);
}

// A folder's own value of a variable counts below it only where it applies
// to the environment: one of another environment leaves the root's value in
// force rather than taking the variable away.
TEST_F(WorkspaceRun, ANearerValueOfAnotherEnvironmentLeavesTheFartherOneInForce) {
    writeText(root_ / "apps/web/.env",
              std::string(webEnvText) +
                  "STRIPE_SECRET_KEY=quorvel://api-key/stripe-web/key?folder=Workspaces%2Fshop\n");
    // Tagged for staging alone, so the nearer value has nothing to offer a Default run.
    key(5, "stripe-web", {"staging"});
    workingDirectory_ = root_ / "apps/web";
    ASSERT_EQ(workspace({"run", "--", "true"}), 7) << err_.str();
    // The nearer line points to stripe-web, which does not serve Default, so the root's line
    // applies and gives id(1).
    EXPECT_EQ(given().at("STRIPE_SECRET_KEY"), "api-key:" + id(1).uppercaseString());
    ASSERT_EQ(workspace({"run", "--environment", "staging", "--", "true"}), 7) << err_.str();
    // In staging both lines have a match, id(2) at the root and id(5) here, and the nearer one
    // wins.
    EXPECT_EQ(given().at("STRIPE_SECRET_KEY"), "api-key:" + id(5).uppercaseString());
}

TEST_F(WorkspaceRun, TheEnvironmentPicksItsOwnItemsForARunOrFromNowOn) {
    // Reads the latest run at the time it is called, so it has to follow each run directly.
    const auto stripe = [&] { return given().at("STRIPE_SECRET_KEY"); };
    ASSERT_EQ(workspace({"run", "--environment", "staging", "--", "true"}), 7) << err_.str();
    EXPECT_EQ(stripe(), "api-key:" + id(2).uppercaseString());

    // Typed in capitals but kept as "staging": the name is matched without regard to case and
    // stored in the vault's spelling.
    ASSERT_EQ(workspace({"env", "use", "STAGING"}), ExitStatus::success) << err_.str();
    EXPECT_EQ(asked_.at(0).command, "workspace env use");
    EXPECT_EQ(WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(root_), "staging");
    ASSERT_EQ(workspace({"run", "--", "true"}), 7);
    EXPECT_EQ(stripe(), "api-key:" + id(2).uppercaseString());
    // Staging is still the kept choice here. Both this option and naming Default outright override
    // it for a single run.
    ASSERT_EQ(workspace({"run", "--default-only", "--", "true"}), 7);
    EXPECT_EQ(stripe(), "api-key:" + id(1).uppercaseString());
    ASSERT_EQ(workspace({"run", "--environment", "Default", "--", "true"}), 7);
    EXPECT_EQ(stripe(), "api-key:" + id(1).uppercaseString());

    ASSERT_EQ(workspace({"env", "list"}), ExitStatus::success) << err_.str();
    // The star is still on staging, so the two runs in Default did not change what was kept.
    EXPECT_NE(out_.str().find("  Default\n* staging\n"), std::string::npos) << out_.str();
    EXPECT_EQ(asked_.at(0).mode, Mode::status);
    EXPECT_EQ(asked_.at(0).command, "workspace env list");
    EXPECT_TRUE(asked_.at(0).references.empty());

    for (const auto& back :
         std::vector<std::vector<std::string>>{{"env", "use", "Default"}, {"env", "clear"}}) {
        // Staging is chosen again on each pass so that both ways back have something to undo.
        ASSERT_EQ(workspace({"env", "use", "staging"}), ExitStatus::success);
        ASSERT_EQ(workspace(back), ExitStatus::success) << err_.str();
        EXPECT_EQ(WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(root_), std::nullopt);
        EXPECT_NE(out_.str().find("uses Default from now on."), std::string::npos) << out_.str();
    }

    // An environment the workspace does not know is refused, naming those
    // it does; nothing runs and nothing is kept.
    EXPECT_EQ(workspace({"run", "--environment", "prod", "--", "true"}), ExitStatus::failure);
    EXPECT_FALSE(executed_);
    EXPECT_NE(err_.str().find("is tagged \"prod\"; its environments are staging."), std::string::npos)
        << err_.str();
    EXPECT_EQ(workspace({"env", "use", "prod"}), ExitStatus::failure);
    EXPECT_EQ(WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(root_), std::nullopt);
}

TEST_F(WorkspaceRun, ADryRunPrintsNamesSourcesAndReferencesAndRunsNothing) {
    ASSERT_EQ(workspace({"run", "--dry-run", "--", "npm", "test"}), ExitStatus::success) << err_.str();
    EXPECT_FALSE(executed_);
    const std::string printed = out_.str();
    EXPECT_NE(printed.find("Workspace shop, vault folder Workspaces/shop, environment Default\n"),
              std::string::npos)
        << printed;
    // Names are padded to the longest, STRIPE_SECRET_KEY with 17 characters, and sources to
    // .quorvel/workspace.json with 23, each followed by two spaces. DB_USER, with 7, therefore has
    // 12 spaces after it.
    for (const char* line : {"DB_USER            .quorvel/workspace.json  "
                             "quorvel://password/db/username?folder=Workspaces%2Fshop\n",
                             "STRIPE_SECRET_KEY  .env                     "
                             "quorvel://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fshop\n",
                             "DB_PASSWORD        .env                     "
                             "quorvel://password/db/password?folder=Workspaces%2Fshop\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    }
    // The reference is shown as written in the file, not the ID it resolved to.
    EXPECT_EQ(printed.find(id(1).uppercaseString()), std::string::npos);
    EXPECT_EQ(printed.find("PORT"), std::string::npos);
}

TEST_F(WorkspaceRun, AVariableThatCannotBeResolvedStopsTheRunAndNamesIt) {
    // Removes db, which takes away both variables that read from it and leaves the Stripe key
    // resolvable.
    vault_.passwords.clear();
    // A dry run resolves variables just as a real one does, so it fails with the same messages
    // instead of printing a partial list.
    for (const bool dryRun : {false, true}) {
        EXPECT_EQ(workspace(dryRun ? std::vector<std::string>{"run", "--dry-run", "--", "true"}
                                   : std::vector<std::string>{"run", "--", "true"}),
                  ExitStatus::failure);
        EXPECT_FALSE(executed_);
        EXPECT_NE(err_.str().find("DB_PASSWORD (.env): Unresolved"), std::string::npos) << err_.str();
        EXPECT_NE(err_.str().find("DB_USER (.quorvel/workspace.json): Unresolved"), std::string::npos);
        // Variables that did resolve stay out of the error.
        EXPECT_EQ(err_.str().find("STRIPE_SECRET_KEY"), std::string::npos);
    }
    EXPECT_EQ(workspace({"env", "validate"}), ExitStatus::failure);
    // Validation writes its findings to standard output, unlike a run, which reports on standard
    // error.
    EXPECT_NE(out_.str().find("need attention"), std::string::npos) << out_.str();

    refusal_ = "Workspace metadata scope does not match the active workspace.";
    EXPECT_EQ(workspace({"run", "--", "true"}), ExitStatus::failure);
    EXPECT_FALSE(executed_);
    EXPECT_NE(err_.str().find(*refusal_), std::string::npos) << err_.str();
}

TEST_F(WorkspaceRun, StatusShowsTheWorkspaceItsHealthAndItemsAndWorksWithoutTheBridge) {
    ASSERT_EQ(workspace({"status"}), ExitStatus::success) << err_.str();
    EXPECT_EQ(asked_.at(0).mode, Mode::status);
    EXPECT_EQ(asked_.at(0).command, "workspace status");
    const std::string printed = out_.str();
    // The four references are three from the two env files and one from the binding: status
    // started at the root counts apps/web as well. The item names share a 17-character column plus
    // two spaces, so "db" is followed by 17 spaces.
    for (const std::string& line : std::vector<std::string>{
             "Workspace     shop\n", "Root          " + root_.string() + "\n",
             "Vault folder  Workspaces/shop\n", "Environment   Default\n",
             "Env files     .env, apps/web/.env\n", "Env bindings  DB_USER\n", "Health        Ready\n",
             "Details       4 quorvel:// refs\n", "  api-key   STRIPE_SECRET_KEY  Workspaces/shop  staging\n",
             "  password  db" + std::string(17, ' ') + "Workspaces/shop  Default\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    }
    ASSERT_EQ(workspace({"env", "validate"}), ExitStatus::success) << out_.str();
    EXPECT_EQ(asked_.at(0).command, "workspace env validate");

    refusal_ = "The Quorvel bridge is not reachable.";
    // What is known from disk is still worth showing, so a refusal takes the place of the vault
    // items and leaves the exit status at success.
    ASSERT_EQ(workspace({"status"}), ExitStatus::success);
    EXPECT_NE(out_.str().find("Vault items   not checked: The Quorvel bridge is not reachable."),
              std::string::npos)
        << out_.str();
}

// A project's files are anyone's: no name from them sends a control, a
// bidirectional override or an invisible mark to the terminal, and each is
// shown as the app shows it.
TEST_F(WorkspaceRun, NamesFromTheProjectReachTheTerminalWithTheirMarksShown) {
    // Holds a bell, an escape that would begin a colour sequence, a right-to-left override and a
    // zero-width space, the last two as UTF-8 bytes.
    const std::string hostile = "sh\aop\x1b[31m\xe2\x80\xae\xe2\x80\x8b";
    // Each mark becomes its code point in braces. The "[31m" stays as it is, being harmless text
    // once the escape before it is gone.
    const std::string shown = "sh\\u{0007}op\\u{001B}[31m\\u{202E}\\u{200B}";
    // The file's JSON carries them escaped.
    const std::string escaped = R"(sh\u0007op\u001b[31m\u202e\u200b)";
    // The same text serves as workspace name and as environment of the env file, so it reaches the
    // output of both status and the environment commands.
    writeText(root_ / ".quorvel/workspace.json", R"({"schemaVersion": 2,
        "workspace": {"name": ")" + escaped + R"(", "quorvelFolder": "Workspaces/shop"},
        "managedEnvFiles": [".env"], "envFileEnvironments": {".env": [")" +
                                                     escaped + R"("]}})");
    writeText(root_ / ".env",
              "STRIPE_SECRET_KEY=quorvel://api-key/STRIPE_SECRET_KEY/key?folder=Workspaces%2Fshop\n");
    const std::vector<std::vector<std::string>> commands = {{"status"},
                                                            {"env", "list"},
                                                            {"env", "validate"},
                                                            {"env", "use", hostile},
                                                            {"run", "--dry-run", "--", "true"}};
    for (const auto& words : commands) {
        SCOPED_TRACE(platform::text::joined(words, " "));
        (void)workspace(words);
        const std::string printed = out_.str() + err_.str();
        for (const std::string raw : {"\a", "\x1b", "\xe2\x80\xae", "\xe2\x80\x8b"}) {
            EXPECT_EQ(printed.find(raw), std::string::npos) << printed;
        }
        // Validation need not print the name, so for it only the absence of raw marks is checked.
        if (words.front() != "env" || words[1] != "validate") {
            EXPECT_NE(printed.find(shown), std::string::npos) << printed;
        }
    }
    ASSERT_EQ(workspace({"status"}), ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find("Workspace     " + shown + "\n"), std::string::npos) << out_.str();
}

TEST_F(WorkspaceRun, TheWorkspaceIsTheNearestProjectAboveAndItsFileMustBeReadable) {
    // This folder has no project file, so the search must climb one level to the root.
    workingDirectory_ = root_ / "apps";
    EXPECT_EQ(workspace({"status"}), ExitStatus::success) << err_.str();
    workingDirectory_ = root_.parent_path();
    EXPECT_EQ(workspace({"status"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No Quorvel workspace found in " + root_.parent_path().string()),
              std::string::npos);
    workingDirectory_ = root_;
    // Spaces amounting to 2 MiB exceed the 1 MiB limit. The size has to be the reported reason,
    // since a project file that is present but unreadable is not the same as having no project.
    writeText(root_ / ".quorvel/workspace.json", std::string(2 * 1024 * 1024, ' '));
    EXPECT_EQ(workspace({"status"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("is larger than 1 MiB"), std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().find("No Quorvel workspace found"), std::string::npos);
}

TEST(WorkspaceRunCommandLine, TakesTheOptionsBeforeTheCommandAndRefusesWhatItCannotRead) {
    using Action = WorkspaceRunArguments::Action;
    // Turns a usage error into an empty optional, so refusals can be tested with a plain truth
    // check.
    const auto arguments = [](const std::vector<std::string>& words) {
        const auto parsed = parseWorkspaceRunArguments(words);
        return std::holds_alternative<WorkspaceRunArguments>(parsed)
                   ? std::optional(std::get<WorkspaceRunArguments>(parsed))
                   : std::nullopt;
    };
    // Words after the bare dashes belong to the command. Its own --help must reach it and not set
    // the help flag of run.
    const auto run = arguments({"run", "--environment=staging", "--dry-run", "--", "env", "--help"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->environment, "staging");
    EXPECT_TRUE(run->dryRun);
    EXPECT_FALSE(run->help);
    EXPECT_EQ(run->command, (std::vector<std::string>{"env", "--help"}));
    // Without the dashes, the first word that is not an option starts the command.
    EXPECT_EQ(arguments({"run", "npm", "test"})->command, (std::vector<std::string>{"npm", "test"}));
    EXPECT_TRUE(arguments({"run", "--help"})->help);
    // Default is not kept as an environment name but becomes the flag that --default-only stands
    // for.
    EXPECT_EQ(arguments({"env", "use", "Default"})->defaultOnly, true);
    // A leading dash does not make this word an option, so an environment with such a name can be
    // chosen.
    EXPECT_EQ(arguments({"env", "use", "-dev"})->environment, "-dev");
    EXPECT_EQ(arguments({"env", "validate"})->action, Action::envValidate);
    EXPECT_EQ(arguments({"status"})->action, Action::status);
    // These cover a missing command, two options that contradict each other, an option without its
    // value, an unknown option, a missing name and surplus words.
    for (const auto& refused :
         std::vector<std::vector<std::string>>{{"run"},
                                               {"run", "--"},
                                               {"run", "--environment", "a", "--default-only", "--", "x"},
                                               {"run", "--environment"},
                                               {"run", "--copy", "--", "x"},
                                               {"env", "use"},
                                               {"env", "clear", "x"},
                                               {"status", "x"}}) {
        EXPECT_FALSE(arguments(refused)) << refused.back();
    }
    for (const auto action : {Action::run, Action::status, Action::envList}) {
        EXPECT_NE(workspaceRunHelp(action).find("Usage: quorvel workspace"), std::string::npos);
    }
    EXPECT_NE(workspaceRunHelp(Action::run).find("--dry-run"), std::string::npos);
}

} // namespace
} // namespace quorvel::cli::WorkspaceRunCommandsTests_tests
