/*
 * Runs the command line tool the way it is used, by typing lines into a shell or starting it below
 * a python3 parent, and checks what it prints as well as what it leaves on disk. A test starts the
 * bridge first, and what one command files in the vault is there for the next, so the steps within
 * a test cannot be reordered freely. The project tests each work in a fresh shop folder and pass
 * output through `expectNoValue`, so a secret that leaks into a plan, a status or a preview fails
 * them. Where a command has to receive a secret, the child itself tests the variable and prints a
 * word only if it fits.
 */
#include "AgentProcessTree.hpp"
#include "TerminalSessionSupport.hpp"
#include "TestSupport/Workspace/ShopProject.hpp"

#include "QuorvelCLI/ExecCommand.hpp"

#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"
#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::InstalledWorkspaceToolWalkTests_tests {

using testing::PersonsShell;
using testing::TerminalSessions;
namespace shop = testing::shop_project;
namespace fs = std::filesystem;

// Single quotes keep spaces and dollar signs in the path from the shell. The path itself must hold
// no single quote, which would end the quoting early; `shellQuoted` serves the item names, folders
// and references further down.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A fresh project folder holding the shop's three env files.
fs::path freshShop(std::string_view label) {
    // Numbers the folders across the tests of one process, so two calls with the same label never
    // share one. It starts at 0 in each process, which is why a folder of the same name may be
    // left from an earlier run.
    static std::atomic<int> counter{0};
    // `canonical` resolves links in the temporary directory's path, so the root compares equal as
    // text with a path reported by a process working in it. The last part is "shop" whatever the
    // label, and the tests expect the workspace and its vault folder under that name.
    const fs::path root = fs::canonical(platform::paths::temporaryDirectory()) /
                          ("quorvel-installed-" + std::string(label) + "-" + std::to_string(counter++)) /
                          "shop";
    // Clears what an earlier run left under the same number; on a path that does not exist it does
    // nothing.
    fs::remove_all(root);
    fs::create_directories(root);
    shop::writeFiles(root);
    return root;
}

// The line a command the person would type with the generator's placeholder
// filled in: a command that says "ran" when the variable holds the value.
std::string filledIn(std::string command, const std::string& variable, const std::string& value) {
    // A command without the placeholder comes back unchanged, so callers can pass any generated
    // command through here, one that lists or prints included. Only the first placeholder is
    // replaced.
    const std::string placeholder = "<command>";
    if (const auto at = command.find(placeholder); at != std::string::npos) {
        // With API_TOKEN and tok-work, `-- <command>` becomes `-- sh -c 'test "$API_TOKEN" =
        // "tok-work" && echo ran'`. The single quotes leave the variable to the inner sh, which
        // sees what the tool put into its environment; the typing shell would expand it too early.
        // The value stands inside both kinds of quotes, so it must hold no quote, dollar sign,
        // backquote or backslash.
        command.replace(at, placeholder.size(),
                        "sh -c 'test \"$" + variable + "\" = \"" + value + "\" && echo ran'");
    }
    return command;
}

// One project goes through its whole round: keys filed, init, sync of a later key, reset. The
// stored keys must come before the init, which has to keep their values, and the later key after
// it, so that the sync has exactly one thing to do.
TEST_F(TerminalSessions, TheInstalledToolSetsAProjectUpSyncsANewKeyAndPutsItBack) {
    // A fatal assertion inside a helper only leaves the helper; the wrapper ends the test as well,
    // so nothing runs on without a bridge.
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const fs::path root = freshShop("workspace");
    PersonsShell shell(tools_);
    // Put before each project command, so none depends on the directory an earlier line left the
    // shell in.
    const std::string here = "cd " + quoted(root) + " && ";
    ASSERT_EQ(shell.type(here + std::string(shop::gitStart)).status, 0);
    // `printf %s` writes no newline, so the stored value is exactly the text between the quotes,
    // and the comparison after the init can expect it without a line end.
    for (const auto& [kind, name, value] : shop::storedKeys) {
        const auto added = shell.type("printf %s '" + value + "' | quorvel add " + kind + " " + name +
                                      " --folder Workspaces/shop");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    const auto planned = shell.type(here + "quorvel workspace init --plan-json");
    ASSERT_EQ(planned.status, 0) << planned.output;
    shop::expectNoValue(planned.output);
    const auto init = shell.type(here + "quorvel workspace init");
    ASSERT_EQ(init.status, 0) << init.output << bridge_->output();
    shop::expectNoValue(init.output);
    // The 10 agrees with the 10 replaced lines git counts further down; a change to the shop's env
    // files has to be carried into both numbers.
    EXPECT_NE(init.output.find("Moved 10 secrets into the vault folder Workspaces/shop."), std::string::npos)
        << init.output;
    EXPECT_NE(init.output.find("2 were already in the vault folder and kept the stored value."),
              std::string::npos);
    // The moved secrets are this computer's: the vault folder lists them
    // beside the two it held before.
    const auto listed = shell.type("quorvel list --folder Workspaces/shop");
    ASSERT_EQ(listed.status, 0) << listed.output << bridge_->output();
    // GITHUB_TOKEN and ADMIN_PASSWORD were in the folder before the init, as their vault-gh and
    // vault-admin values below show; the other names arrived with it.
    for (const char* name :
         {"GITHUB_TOKEN", "ADMIN_PASSWORD", "DATABASE_PASSWORD", "STRIPE_SECRET_KEY", "SESSION_SECRET"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << listed.output;
    }
    shop::expectNoValue(listed.output);

    // Only values changed, .env.example not at all, and each reference
    // resolves: the vault's two keep their own values.
    const auto diff = shell.type(here + "git --no-pager diff --stat --no-color");
    // As many insertions as deletions means lines were replaced and none added or dropped. A
    // touched .env.example would make it three files.
    EXPECT_NE(diff.output.find("2 files changed, 10 insertions(+), 10 deletions(-)"), std::string::npos)
        << diff.output;
    EXPECT_EQ(shop::readText(root / ".env.example"), shop::exampleText);
    // The search includes the two spaces before the comment and the newline after it, so rewriting
    // the value must leave the rest of its line as it was.
    EXPECT_NE(shop::readText(root / ".env").find("  # rotate monthly\n"), std::string::npos);
    const auto resolved = shell.type(
        here +
        "quorvel exec $(grep -hoE '^(export )?[A-Z_]+=quorvel://[^ ]+' .env .env.local | sed 's/^export //') "
        "-- sh -c "
        "'printf \"%s|%s|%s|%s\\n\" \"$DATABASE_PASSWORD\" \"$GITHUB_TOKEN\" \"$ADMIN_PASSWORD\" "
        "\"$WEBHOOK_SECRET\"'");
    EXPECT_NE(resolved.output.find("s3cret-db-pass|vault-gh|vault-admin|whsec_123"), std::string::npos)
        << resolved.output << bridge_->output();

    // A key added later is the only one the sync plans, and applying it
    // moves just that value.
    shop::writeText(root / ".env", shop::readText(root / ".env") + std::string(shop::laterKeyLine));
    const auto sync = shell.type(here + "quorvel workspace sync --plan-json");
    ASSERT_EQ(sync.status, 0) << sync.output;
    shop::expectNoValue(sync.output);
    // Takes the text from the first opening brace to the last closing one, in case the shell's
    // output holds more than the JSON. With the braces at 5 and 20 the length is 20 - 5 + 1 = 16,
    // the closing one included. Without any brace `substr` throws and the test fails here.
    const auto json =
        sync.output.substr(sync.output.find('{'), sync.output.rfind('}') - sync.output.find('{') + 1);
    const auto plan = WorkspaceSyncPlanPayload::decode(json);
    // The plan also carries rows that are already settled. Only the others are collected, and
    // comparing the whole list makes a second unsettled row fail as much as a missing one.
    std::vector<std::string> changing;
    for (const auto& row : plan.rows) {
        if (!isSettled(row.status)) {
            changing.push_back(row.envName);
        }
    }
    EXPECT_EQ(changing, (std::vector<std::string>{"NEW_API_KEY"})) << json;
    const auto synced = shell.type(here + "quorvel workspace sync");
    ASSERT_EQ(synced.status, 0) << synced.output << bridge_->output();
    EXPECT_NE(shop::readText(root / ".env").find("NEW_API_KEY=quorvel://api-key/"), std::string::npos);

    // The reset's dry run shows the lines it would put back, their values
    // concealed.
    const auto preview = shell.type(here + "quorvel workspace reset --dry-run");
    ASSERT_EQ(preview.status, 0) << preview.output << bridge_->output();
    shop::expectNoValue(preview.output);
    EXPECT_NE(preview.output.find("  --- current " + (root / ".env").string() +
                                  "\n  +++ backup Quorvel Backups/quorvel_backup_.env_"),
              std::string::npos)
        << preview.output;
    EXPECT_NE(preview.output.find("\n  @@ restore preview (secret values redacted) @@\n"), std::string::npos)
        << preview.output;
    // The minus line is the reference that stands in the file now, the plus line what the backup
    // would put back; only the latter stands for a secret, so only it is concealed.
    EXPECT_NE(preview.output.find("\n  -DATABASE_PASSWORD=quorvel://"), std::string::npos) << preview.output;
    EXPECT_NE(preview.output.find("\n  +DATABASE_PASSWORD=<concealed by quorvel>"), std::string::npos)
        << preview.output;

    // Reset puts each file back byte for byte, the later key with it.
    const auto reset = shell.type(here + "quorvel workspace reset --yes");
    ASSERT_EQ(reset.status, 0) << reset.output << bridge_->output();
    shop::expectNoValue(reset.output);
    // The sync had turned the later key into a reference too, so the reset has to restore a line
    // that was not yet in the file at the init.
    EXPECT_EQ(shop::readText(root / ".env"), std::string(shop::envText) + std::string(shop::laterKeyLine));
    EXPECT_EQ(shop::readText(root / ".env.local"), shop::localText);
    EXPECT_FALSE(fs::exists(root / ".quorvel"));
}

// A person in a terminal: the project set up with the generator's own init,
// its status, a command run with its references resolved after one panel,
// and a dry run that names every variable without a value.
TEST_F(TerminalSessions, AProjectsCommandsRunWithItsReferencesResolved) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const fs::path root = freshShop("run");
    PersonsShell shell(tools_);
    const std::string here = "cd " + quoted(root) + " && ";
    ASSERT_EQ(shell.type(here + std::string(shop::gitStart)).status, 0);
    const auto workspace = QuorvelCommandScope::folder("Workspaces/shop");
    // The generated text is typed as it stands. Unlike the bare init of the test before, which
    // changed two files, this one is expected to leave .env.local alone.
    const auto init = generatedCommandText(QuorvelCommandItemType::workspace,
                                           QuorvelCommandAction::initWorkspace, workspace, false);
    const auto set = shell.type(here + init);
    ASSERT_EQ(set.status, 0) << init << "\n" << set.output << bridge_->output();
    shop::expectNoValue(set.output);
    EXPECT_EQ(shop::readText(root / ".env.local"), shop::localText) << "only .env is taken";

    const auto status = shell.type(here + "quorvel workspace status");
    ASSERT_EQ(status.status, 0) << status.output;
    // The newline closing "Env files     .env" matters: it fails the test if a further file is
    // listed after .env.
    for (const char* line :
         {"Workspace     shop\n", "Vault folder  Workspaces/shop\n", "Env files     .env\n",
          "Health        Ready\n", "  api-key   STRIPE_SECRET_KEY"}) {
        EXPECT_NE(status.output.find(line), std::string::npos) << line << "\n" << status.output;
    }
    shop::expectNoValue(status.output);

    // The init may have asked for approvals already, so the number is taken just before the run
    // and only its growth counts.
    const auto panels = approvalsAsked().size();
    const auto ran =
        shell.type(here + "quorvel workspace run -- sh -c 'test -n \"$STRIPE_SECRET_KEY\" && echo ok'");
    EXPECT_EQ(ran.status, 0) << ran.output << bridge_->output();
    EXPECT_NE(ran.output.find("ok\n"), std::string::npos) << ran.output;
    EXPECT_GT(approvalsAsked().size(), panels) << "the run was approved in a panel";

    const auto dry = shell.type(here + "quorvel workspace run --dry-run -- npm test");
    ASSERT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find("Workspace shop, vault folder Workspaces/shop, environment Default\n"),
              std::string::npos)
        << dry.output;
    EXPECT_NE(dry.output.find("STRIPE_SECRET_KEY  .env  quorvel://api-key/"), std::string::npos)
        << dry.output;
    shop::expectNoValue(dry.output);

    // The generator's other workspace commands, pasted as they stand.
    const auto run = filledIn(
        generatedCommandText(QuorvelCommandItemType::workspace, QuorvelCommandAction::run, workspace, false),
        "DATABASE_PASSWORD", "s3cret-db-pass");
    const auto generated = shell.type(here + run);
    EXPECT_NE(generated.output.find("ran\n"), std::string::npos) << run << "\n" << generated.output;
    // No env file was edited since the init, so this sync has nothing new to move and must still
    // succeed.
    const auto sync =
        generatedCommandText(QuorvelCommandItemType::workspace, QuorvelCommandAction::sync, workspace, false);
    EXPECT_EQ(shell.type(here + sync).status, 0) << sync;

    // A kept environment the workspace does not know is refused; Default
    // is always there.
    const auto environments = shell.type(here + "quorvel workspace env list");
    EXPECT_NE(environments.output.find("* Default\n"), std::string::npos) << environments.output;
    EXPECT_NE(shell.type(here + "quorvel workspace env use prod").status, 0);
    EXPECT_EQ(shell.type(here + "quorvel workspace env use Default").status, 0);
    EXPECT_EQ(shell.type(here + "quorvel workspace env validate").status, 0);
}

// A project set up with the tool is this computer's, as one the app's
// wizard set up: it is among the known roots the Workspace Center and the
// MCP manager's portal list, not a vault folder "Not linked here".
TEST_F(TerminalSessions, AProjectSetUpWithTheToolIsLinkedHere) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const fs::path root = freshShop("linked");
    PersonsShell shell(tools_);
    const std::string here = "cd " + quoted(root) + " && ";
    ASSERT_EQ(shell.type(here + std::string(shop::gitStart)).status, 0);
    const auto preview = shell.type(here + "quorvel workspace init --plan-json");
    ASSERT_EQ(preview.status, 0) << preview.output;
    // The test opens the store in its own process, beside the tool's, and so sees what the tool
    // has written there.
    WorkspaceKnownRootsStore store;
    // Counts this root instead of expecting an empty store, which may hold roots of other
    // projects.
    EXPECT_EQ(std::ranges::count(store.load(), root.string()), 0) << "a preview links nothing";

    const auto init = shell.type(here + "quorvel workspace init --yes");
    ASSERT_EQ(init.status, 0) << init.output << bridge_->output();
    // Loaded again, since the init has written since the first look. The root just set up is
    // expected at the front, and the check for an empty list comes first because `front` on an
    // empty vector is undefined.
    const auto known = store.load();
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.front(), root.string());
    // What the app and the portal read: the defaults' roots with the store's.
    platform::UserDefaults defaults("com.quorvel.tests.linked");
    // Nothing here writes the root into these defaults, so finding it in the list shows that the
    // store's roots are merged in.
    const auto listed = loadKnownWorkspaceRoots(defaults, nullptr, &store);
    EXPECT_NE(std::ranges::find(listed, root.string()), listed.end());
}

// Every command of the generator's table for each kind a person adds with
// the tool, and every path the vault browser copies, pasted into a terminal.
TEST_F(TerminalSessions, EveryGeneratedCommandAndCopiedReferenceRunsAsPasted) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    PersonsShell shell(tools_);
    // `kind` is the word `quorvel add` takes, while `referenceKind` and `field` go into the copied
    // reference. `value` is what the commands must deliver in the end.
    struct Item {
        QuorvelCommandItemType type;
        std::string kind;
        std::string name;
        std::string folder;
        std::string value;
        std::string referenceKind;
        std::string field;
    };
    // The space in "Build Server" and the nested folder Work/Ops put the quoting to the test. Each
    // folder gets a single item, so a command for the whole folder can be held to the same name or
    // value as one for the item.
    const std::vector<Item> items = {
        {QuorvelCommandItemType::password, "password", "Build Server", "Work/Ops", "pw-build", "password",
         "password"},
        {QuorvelCommandItemType::apiKey, "api-key", "OPENAI_API_KEY", "Shared", "sk-open", "api-key", "key"},
        {QuorvelCommandItemType::note, "note", "memo", "Notes", "note-text", "note", "content"},
    };
    for (const auto& item : items) {
        const auto added = shell.type("printf %s '" + item.value + "' | quorvel add " + item.kind + " " +
                                      shellQuoted(item.name) + " --folder " + shellQuoted(item.folder));
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }
    for (const auto& item : items) {
        const std::string variable = cli::environmentVariableName(item.name);
        for (const auto& scope :
             {QuorvelCommandScope::item(item.name, item.folder), QuorvelCommandScope::folder(item.folder)}) {
            // The generator decides which actions a kind has in a scope. An exec must hand over
            // the value, a list must show the name, and whatever else it offers must print the
            // value; a new action that does not print it needs a branch of its own.
            for (const auto action : availableCommandActions(item.type, scope)) {
                const auto command =
                    filledIn(generatedCommandText(item.type, action, scope, false), variable, item.value);
                const auto typed = shell.type(command);
                EXPECT_EQ(typed.status, 0) << command << "\n" << typed.output << bridge_->output();
                if (action == QuorvelCommandAction::exec) {
                    EXPECT_NE(typed.output.find("ran\n"), std::string::npos) << command << "\n"
                                                                             << typed.output;
                } else if (action == QuorvelCommandAction::list) {
                    EXPECT_NE(typed.output.find(item.name), std::string::npos) << command << "\n"
                                                                               << typed.output;
                } else {
                    EXPECT_NE(typed.output.find(item.value), std::string::npos) << command << "\n"
                                                                                << typed.output;
                }
            }
        }
        // The copied path, as a reference and as an export line.
        const auto reference = vaultItemReferenceURI(item.referenceKind, item.name, item.field, item.folder);
        const auto byReference = shell.type(
            filledIn("quorvel exec " + shellQuoted(reference) + " -- <command>", variable, item.value));
        EXPECT_NE(byReference.output.find("ran\n"), std::string::npos) << reference << "\n"
                                                                       << byReference.output;
        const auto exported = vaultShellExportVariableName(item.name);
        // The typing shell expands the exported variable to the reference, so exec is given
        // `NAME=reference`. The child tests the same name against the secret, and would find the
        // bare reference there if exec had not resolved it.
        const auto line = "export " + exported + "='" + reference + "'";
        const auto byExport =
            shell.type(line + " && " +
                       filledIn("quorvel exec " + exported + "=\"$" + exported + "\" -- <command>", exported,
                                item.value));
        EXPECT_NE(byExport.output.find("ran\n"), std::string::npos) << line << "\n" << byExport.output;
    }
    // The kinds the tool adds none of list as generated.
    for (const auto type : {QuorvelCommandItemType::otp, QuorvelCommandItemType::sshKey}) {
        // No item of these kinds was added, so the list has nothing to show and must still exit
        // with 0.
        const auto command = generatedCommandText(type, QuorvelCommandAction::list,
                                                  QuorvelCommandScope::folder("Work"), false);
        EXPECT_EQ(shell.type(command).status, 0) << command;
    }

    // One name in two folders: refused with both folders named, and the
    // generated command, which gives the folder, reads the one it names.
    for (const auto& [folder, value] : {std::pair{"Shared", "tok-shared"}, std::pair{"Work", "tok-work"}}) {
        // Filed only after the loop above, because Shared then holds a second item and no longer
        // stands for one name and one value.
        ASSERT_EQ(shell
                      .type("printf %s " + std::string(value) + " | quorvel add api-key API_TOKEN --folder " +
                            folder)
                      .status,
                  0);
    }
    // `true` succeeds whenever it is started, so a status other than 0 comes from the tool's
    // refusal and not from the command.
    const auto shared = shell.type("quorvel exec api-key:API_TOKEN -- true");
    EXPECT_NE(shared.status, 0);
    EXPECT_NE(shared.output.find("2 API keys are named 'API_TOKEN' (in Shared, Work)"), std::string::npos)
        << shared.output;
    const auto picked =
        shell.type(filledIn(generatedCommandText(QuorvelCommandItemType::apiKey, QuorvelCommandAction::exec,
                                                 QuorvelCommandScope::item("API_TOKEN", "Work"), false),
                            "API_TOKEN", "tok-work"));
    // Shared holds tok-shared under the same name, so "ran" appears only if the folder in the
    // generated command was respected.
    EXPECT_NE(picked.output.find("ran\n"), std::string::npos) << picked.output;
    const auto got = shell.type("quorvel get api-key API_TOKEN --folder Shared");
    EXPECT_NE(got.output.find("tok-shared"), std::string::npos) << got.output;
}

// A coding agent that follows the rule block: its first command is the
// workspace's status, then it runs a command through the workspace under
// the grant the person approves.
TEST_F(TerminalSessions, AnAgentFollowingTheRulesRunsItsFirstCommandsWithoutAnError) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const fs::path root = freshShop("agent");
    {
        // The person's shell lives only in this block: the project is set up and the shell gone
        // before the agent's first command.
        PersonsShell shell(tools_);
        const auto set = shell.type("cd " + quoted(root) + " && quorvel workspace init --yes");
        ASSERT_EQ(set.status, 0) << set.output << bridge_->output();
    }
    // No shell parses these words, so the working directory takes the place of the `cd`, and a
    // dollar sign in an argument reaches the child's own sh without outer quoting. Output and
    // errors come back apart, which is why failures here print `standardError`.
    const auto agent = [&](const std::vector<std::string>& arguments) {
        return testing::run({.executable = "/usr/bin/python3",
                             .arguments = testing::agentsWords(tools_, arguments),
                             .environment = testing::environmentWith(testing::agentsVariables),
                             .workingDirectory = root});
    };
    const auto status = agent({"workspace", "status"});
    EXPECT_EQ(status.termination.status, 0) << status.standardError << bridge_->output();
    EXPECT_NE(status.standardOutput.find("Workspace     shop\n"), std::string::npos) << status.standardOutput;
    const auto dry = agent({"workspace", "run", "--dry-run", "--", "npm", "test"});
    EXPECT_EQ(dry.termination.status, 0) << dry.standardError;
    // The variable is looked up by the sh the tool starts; "ok" is printed only if it is set and
    // not empty there.
    const auto ran =
        agent({"workspace", "run", "--", "sh", "-c", "test -n \"$STRIPE_SECRET_KEY\" && echo ok"});
    EXPECT_EQ(ran.termination.status, 0) << ran.standardError << bridge_->output();
    EXPECT_NE(ran.standardOutput.find("ok\n"), std::string::npos) << ran.standardOutput << ran.standardError;
}

} // namespace quorvel::InstalledWorkspaceToolWalkTests_tests
